#include "zr_facts.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "zr_host_audio.h"

namespace zr_tools {

namespace {

// A view that owns nothing; the image must outlive it. Reads past the end give 0, so the parsers
// need no length checks of their own.
struct Bytes {
    const uint8_t* data;
    size_t size;
    uint8_t at(size_t i) const { return i < size ? data[i] : 0; }
    uint32_t le16(size_t i) const { return at(i) | (at(i + 1) << 8); }
    // le16 returns uint32_t, so the shift by 16 is unsigned and cannot overflow an int.
    uint32_t le32(size_t i) const { return le16(i) | (le16(i + 2) << 16); }
    uint32_t be16(size_t i) const { return (at(i) << 8) | at(i + 1); }
    // Printable text of at most `n` bytes, ended by a 0 byte, without trailing spaces.
    std::string text(size_t i, size_t n) const {
        std::string out;
        for (size_t k = 0; k < n && at(i + k) != 0; ++k) {
            const uint8_t c = at(i + k);
            // Control and non-ASCII bytes become spaces, so a name cannot break the one-line
            // layout; those at the end are then trimmed.
            out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

constexpr unsigned MOD_SAMPLES = 31;

std::vector<SampleFacts> modSamples(const Bytes& b) {
    std::vector<SampleFacts> samples;
    for (unsigned n = 0; n < MOD_SAMPLES; ++n) {
        // The sample headers follow the 20-byte title, 30 bytes each: sample 1 at 20, sample 31 at
        // 920.
        const size_t h = 20 + 30 * n;
        SampleFacts s;
        s.number = n + 1;
        s.name = b.text(h, 22);
        // MOD counts lengths and loop points in 2-byte words; they are kept here in bytes.
        s.length = b.be16(h + 22) * 2;
        s.volume = b.at(h + 25);
        const uint32_t loopLength = b.be16(h + 28) * 2;
        // A loop of one word (2 bytes) is how MOD marks a sample without a loop.
        s.looped = loopLength > 2;
        s.loopBegin = b.be16(h + 26) * 2;
        s.loopEnd = s.loopBegin + loopLength;
        // A slot without data stays if it has a name. Numbers are those of the file, so the list
        // may have gaps.
        if (!s.name.empty() || s.length != 0) samples.push_back(s);
    }
    return samples;
}

// The samples whose data run past the end of the file: their stored lengths follow each other
// from the end of the patterns on.
void modCut(const Bytes& b, ModuleFacts& facts) {
    unsigned largest = 0;
    for (size_t i = 952; i < 952 + 128; ++i) largest = std::max<unsigned>(largest, b.at(i));
    const std::string tag = b.text(1080, 4);
    unsigned channels = 4;
    if (tag.size() == 4 && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') channels = tag[0] - '0';
    if (tag.size() == 4 && tag[2] == 'C' && tag[3] == 'H') channels = (tag[0] - '0') * 10 + (tag[1] - '0');
    uint64_t at = 1084 + static_cast<uint64_t>(largest + 1) * 256 * channels;
    for (unsigned n = 0; n < MOD_SAMPLES; ++n) {
        const uint64_t end = at + b.be16(20 + 30 * n + 22) * 2u;
        if (end > b.size && end > at) {
            ++facts.samplesCut;
            facts.bytesMissing += end - std::max<uint64_t>(at, b.size);
        }
        at = end;
    }
}

// The instruments whose header or sample data run past the end of the file.
void s3mCut(const Bytes& b, ModuleFacts& facts) {
    const uint32_t orders = b.le16(32);
    const uint32_t count = b.le16(34);
    for (uint32_t n = 0; n < count; ++n) {
        const uint64_t h = static_cast<uint64_t>(b.le16(96 + orders + 2 * n)) * 16;
        if (h == 0) continue;
        if (h + 80 > b.size) {
            ++facts.samplesCut;
            facts.bytesMissing += h + 80 - std::max<uint64_t>(h, b.size);
            facts.headersMissing = true;
            continue;
        }
        if (b.at(h) != 1) continue;  // no sample data (empty or AdLib)
        const uint64_t start = (static_cast<uint64_t>(b.at(h + 13)) << 20) + static_cast<uint64_t>(b.le16(h + 14)) * 16;
        const uint64_t end = start + static_cast<uint64_t>(b.le32(h + 16)) * ((b.at(h + 31) & 4) != 0 ? 2 : 1);
        if (end > b.size && end > start) {
            ++facts.samplesCut;
            facts.bytesMissing += end - std::max<uint64_t>(start, b.size);
        }
    }
}

std::vector<SampleFacts> s3mInstruments(const Bytes& b) {
    std::vector<SampleFacts> samples;
    const uint32_t orders = b.le16(32);
    const uint32_t count = b.le16(34);
    for (uint32_t n = 0; n < count; ++n) {
        // The pointer table follows the order list at 96 and counts in 16-byte units: with 4
        // orders, instrument 2's pointer is at 102, and a value of 0x20 there means byte 512.
        const size_t h = static_cast<size_t>(b.le16(96 + orders + 2 * n)) * 16;
        // Pointers beyond the image read as 0 and are skipped here too, as is a header that does
        // not fit whole.
        if (h == 0 || h + 80 > b.size) continue;
        SampleFacts s;
        s.number = n + 1;
        s.name = b.text(h + 48, 28);
        const uint8_t type = b.at(h);
        s.adlib = type >= 2;
        // Only type 1 holds sample data; in an AdLib instrument these bytes mean something else.
        if (type == 1) {
            const uint8_t flags = b.at(h + 31);
            s.length = b.le32(h + 16);
            s.looped = (flags & 1) != 0;
            s.loopBegin = b.le32(h + 20);
            s.loopEnd = b.le32(h + 24);
            s.stereo = (flags & 2) != 0;
            s.sixteenBit = (flags & 4) != 0;
        }
        s.volume = b.at(h + 28);
        if (!s.name.empty() || s.length != 0) samples.push_back(s);
    }
    return samples;
}

// One envelope's settings, "volume envelope 6 points, sustain 2, loop 1..3", or "" when off.
std::string xmEnvelope(const Bytes& b, size_t h, const char* what, size_t points, size_t sustain, size_t type) {
    const uint8_t flags = b.at(h + type);
    if ((flags & 1) == 0) return "";
    char text[96];
    int n = std::snprintf(text, sizeof text, ", %s envelope %u points", what, b.at(h + points));
    if ((flags & 2) != 0) n += std::snprintf(text + n, sizeof text - n, ", sustain %u", b.at(h + sustain));
    if ((flags & 4) != 0)
        std::snprintf(text + n, sizeof text - n, ", loop %u..%u", b.at(h + sustain + 1), b.at(h + sustain + 2));
    return text;
}

// The instruments of a packed XM image (zr_play packs an XM file), each followed by its samples:
// lengths and loops as played (8-bit values, a ping-pong loop written out), the file's 16-bit
// flag and ping-pong loop as stored there.
std::vector<SampleFacts> xmInstruments(const Bytes& b) {
    std::vector<SampleFacts> out;
    for (uint8_t i = 0; i < Xm.numberOfInstruments; ++i) {
        const size_t h = Xm.instrumentOffset[i];
        SampleFacts ins;
        ins.number = i + 1u;
        ins.xmInstrument = true;
        ins.name = b.text(h + 4, 22);
        char text[160];
        std::snprintf(
            text, sizeof text, "%u samples%s%s, fadeout %u", xm_sampleCount(i),
            xmEnvelope(b, h, "volume", XM_INS_VOL_POINTS, XM_INS_VOL_SUSTAIN, XM_INS_VOL_TYPE).c_str(),
            xmEnvelope(b, h, "panning", XM_INS_VOL_POINTS + 1, XM_INS_VOL_SUSTAIN + 3, XM_INS_VOL_TYPE + 1).c_str(),
            b.le16(h + XM_INS_FADEOUT));
        ins.details = text;
        if (b.at(h + XM_INS_VIB_TYPE + 2) != 0) {
            std::snprintf(text, sizeof text, ", auto-vibrato type %u sweep %u depth %u rate %u",
                          b.at(h + XM_INS_VIB_TYPE), b.at(h + XM_INS_VIB_TYPE + 1), b.at(h + XM_INS_VIB_TYPE + 2),
                          b.at(h + XM_INS_VIB_TYPE + 3));
            ins.details += text;
        }
        if (ins.name.empty() && xm_sampleCount(i) == 0) continue;
        out.push_back(ins);
        for (uint8_t s = 0; s < xm_sampleCount(i); ++s) {
            const size_t sh = h + XM_INSTRUMENT_HEADER_SIZE + XM_SAMPLE_HEADER_SIZE * s;
            SampleFacts smp;
            smp.number = s + 1u;
            smp.xmSample = true;
            smp.name = b.text(sh + XM_SMP_NAME, 22);
            smp.length = b.le32(sh + XM_SMP_LENGTH);
            smp.looped = b.le32(sh + XM_SMP_LOOP_LENGTH) != 0;
            smp.loopBegin = b.le32(sh + XM_SMP_LOOP_START);
            smp.loopEnd = smp.loopBegin + b.le32(sh + XM_SMP_LOOP_LENGTH);
            smp.volume = b.at(sh + XM_SMP_VOLUME);
            const uint8_t type = b.at(sh + XM_SMP_ORIGINAL_TYPE);
            smp.sixteenBit = (type & 0x10) != 0;
            std::snprintf(text, sizeof text, "%s, finetune %d, relative note %d, panning %u",
                          (type & 2) != 0 ? ", ping-pong" : "", static_cast<int8_t>(b.at(sh + XM_SMP_FINETUNE)),
                          static_cast<int8_t>(b.at(sh + XM_SMP_RELATIVE_NOTE)), b.at(sh + XM_SMP_PANNING));
            smp.details = text;
            out.push_back(smp);
        }
    }
    return out;
}

// The tracker an S3M header names in its "created with" word: the high nibble the program, the
// rest its version in binary-coded decimal.
std::string s3mTracker(uint32_t cwtv) {
    static constexpr const char* NAMES[] = {nullptr,          "Scream Tracker", "Imago Orpheus", "Impulse Tracker",
                                            "Schism Tracker", "OpenMPT",        "BeRoTracker",   "CreamTracker"};
    // For example, 0x1320 is program 1, version 3.20: "Scream Tracker 3.20".
    const unsigned program = cwtv >> 12;
    // An empty result makes infoLines leave the tracker line out.
    if (program == 0 || program >= std::size(NAMES)) return "";
    if (program == 4) return NAMES[program];  // Schism keeps a build date there, not a version
    char text[48];
    std::snprintf(text, sizeof text, "%s %x.%02x", NAMES[program], (cwtv >> 8) & 0xF, cwtv & 0xFF);
    return text;
}

// Declared apart from its definition because GCC takes the attribute only on a declaration; it has
// the compiler check arguments against the format.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    // One call adds at most 255 characters; a longer text is cut and loses its newline.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

void appendSample(std::string& out, const SampleFacts& s, bool isMod) {
    if (s.xmInstrument) {
        appendf(out, "instrument %u: %s, name \"%s\"\n", s.number, s.details.c_str(), s.name.c_str());
        return;
    }
    appendf(out, "%s %u: ", s.xmSample ? "  sample" : isMod ? "sample" : "instrument", s.number);
    if (s.adlib) {
        out += "AdLib, not played";
    } else {
        appendf(out, "length %" PRIu32, s.length);
        if (s.looped) {
            appendf(out, ", loop %" PRIu32 "..%" PRIu32, s.loopBegin, s.loopEnd);
        } else {
            out += ", no loop";
        }
        if (s.sixteenBit) out += ", 16-bit";
        if (s.stereo) out += ", stereo";
        out += s.details;
    }
    appendf(out, ", volume %u, name \"%s\"\n", s.volume, s.name.c_str());
}

}  // namespace

std::string infoLines(const ZR_MOD_File& file, const Renderer& renderer) {
    const uint64_t frames = renderer.framesOut();
    const ModuleInfo info = moduleInfo(file, renderer.engine());
    const ModuleFacts facts = moduleFacts(file.table, file.size, renderer.engine());
    const bool isMod = info.engine == Engine::Mod;
    std::string out;
    appendf(out, "size: %" PRIu32 " bytes\n", file.size);
    const bool isXm = info.engine == Engine::Xm;
    appendf(out, "format: %s\n", isMod ? "MOD" : isXm ? "XM" : "S3M");
    if (isMod) appendf(out, "tag: %s\n", facts.tag.c_str());
    // A MOD's header names no tracker (its tag says only how many channels); an S3M's does.
    if (!facts.tracker.empty()) appendf(out, "tracker: %s\n", facts.tracker.c_str());
    appendf(out, "title: %s\n", info.title.c_str());
    // The channels the file holds, and when this build plays fewer, how many and which build
    // plays them all.
    if (info.fileChannels > info.channels) {
        appendf(out, "channels: %u (%u played; build with -DZR_MAX_CHANNELS=%u to hear all)\n", info.fileChannels,
                info.channels, info.channelsNeeded);
    } else {
        appendf(out, "channels: %u\n", info.channels);
    }
    appendf(out, "orders: %u\n", info.orders);
    appendf(out, "patterns: %u\n", info.patterns);
    if (isXm) appendf(out, "frequency table: %s\n", info.linear ? "linear" : "Amiga");
    appendf(out, "%s: %u\n", isMod ? "samples" : "instruments", info.samples);
    if (!isMod) appendf(out, "16-bit samples: %u\n", info.samples16);
    const std::string cut = cutShortText(facts, info.engine);
    if (!cut.empty()) appendf(out, "cut short: %s\n", cut.c_str());
    appendf(out, "frames: %" PRIu64 "\n", frames);
    appendf(out, "duration: %.3f s\n", static_cast<double>(frames) / zr_host::CHIP_RATE_HZ);
    switch (renderer.end()) {
        case End::LoopsBack: {
            const auto target = *renderer.loopTarget();
            appendf(out, "end: comes back to order %u row %u\n", target.order, target.row);
            break;
        }
        case End::Runaway: out += "end: neither ends nor comes back within an hour (cut there)\n"; break;
        default: out += "end: song end\n"; break;
    }
    // Neither format has a song message of its own; trackers' users write it into the sample
    // names, which follow.
    for (const auto& s : facts.samples) appendSample(out, s, isMod);
    return out;
}

ModuleFacts moduleFacts(const uint8_t* bytes, size_t size, Engine engine) {
    const Bytes b{bytes, size};
    ModuleFacts facts;
    if (engine == Engine::Mod) {
        facts.tag = b.text(1080, 4);
        facts.samples = modSamples(b);
        modCut(b, facts);
    } else if (engine == Engine::S3m) {
        facts.tracker = s3mTracker(b.le16(40));
        facts.samples = s3mInstruments(b);
        s3mCut(b, facts);
    } else if (engine == Engine::Xm) {
        facts.tracker = b.text(38, 20);
        facts.samples = xmInstruments(b);
    }
    return facts;
}

std::string cutShortText(const ModuleFacts& facts, Engine engine) {
    if (facts.samplesCut == 0) return "";
    const char* what = engine == Engine::Mod ? "sample" : "instrument";
    std::string out;
    appendf(out, "%u %s%s past the end of the file (%s%" PRIu64 " bytes missing)", facts.samplesCut, what,
            facts.samplesCut == 1 ? " runs" : "s run", facts.headersMissing ? "at least " : "", facts.bytesMissing);
    return out;
}

}  // namespace zr_tools
