// Facts about a module that its file states and the engines do not keep: the tracker that wrote
// it where the header says so, the MOD tag, and each sample's or instrument's name, length, loop
// and volume as stored. Read from the file bytes, every read inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zr_render.h"

namespace zr_tools {

struct SampleFacts {
    unsigned number = 0;  // 1-based, as trackers count them
    std::string name;
    uint32_t length = 0;  // sample values (not bytes)
    bool looped = false;
    uint32_t loopBegin = 0, loopEnd = 0;
    unsigned volume = 0;
    bool sixteenBit = false, stereo = false;
    bool adlib = false;  // an S3M AdLib instrument: no sample data
    // XM: an instrument's line (its samples follow as lines of their own), or one of its samples.
    bool xmInstrument = false, xmSample = false;
    std::string details;  // XM: the envelopes, fadeout and auto-vibrato, or the sample's pitch
};

struct ModuleFacts {
    std::string tracker;               // empty where the header does not say
    std::string tag;                   // MOD: the four tag bytes at 1080
    std::vector<SampleFacts> samples;  // slots with a name or data only
    // A file cut short: the samples (or S3M instruments) whose data, or whose header, run past the
    // file's end, and how many of their bytes are missing.
    unsigned samplesCut = 0;
    uint64_t bytesMissing = 0;
    bool headersMissing = false;  // some instrument headers are gone too: more bytes are missing
};

ModuleFacts moduleFacts(const uint8_t* bytes, size_t size, Engine engine);

// The "key: value" lines of zr_play --info after its "file:" line (size, format, tag or tracker,
// title, channels, orders, patterns, samples or instruments, frames, duration, end), then one
// line per sample or instrument. `renderer` has played `file` (whose bytes these are) once to its
// end; frames and duration are its output.
std::string infoLines(const ZR_MOD_File& file, const Renderer& renderer);

// One line saying that the file is cut short and what of it is missing, for a warning and for
// --info; empty for a whole file.
std::string cutShortText(const ModuleFacts& facts, Engine engine);

}  // namespace zr_tools
