// Plays an untrusted module image through the real player on the simulated chip for a bounded
// number of output frames, and checks on the way what must hold whatever the image holds:
// every frame the DAC receives lies within the mixers' level budget, and the channel records
// that the mixers read stay within their ranges. Shared by the hostile-module tests and the
// libFuzzer targets (which link the same zr_player archive), so both judge an image alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "stm32_zr_modplayer.h"
#include "support/chip_start.h"
#include "zr_chip.h"
#include "zr_sim.h"

namespace zr_hostile {

// The mixers' level budget: with volumes at most 64 and pannings within the engine's scale,
// each channel adds -128..127 to the output, so 14 channels cannot leave 256..3826 (a build
// with more channels: the wider range, within 0..4095), and a value outside it means a record
// went out of range.
inline constexpr uint16_t OUTPUT_MIN = 2048 - 128 * ZR_MAX_CHANNELS > 0 ? 2048 - 128 * ZR_MAX_CHANNELS : 0;
inline constexpr uint16_t OUTPUT_MAX = 2048 + 127 * ZR_MAX_CHANNELS < 4095 ? 2048 + 127 * ZR_MAX_CHANNELS : 4095;
static_assert(ZR_MAX_CHANNELS != 14 || (OUTPUT_MIN == 256 && OUTPUT_MAX == 3826));

// One second of output, rounded up to whole frames.
inline constexpr uint64_t FRAMES_PER_SECOND = 41016;

// What went wrong, if anything; the first fault found is kept.
enum class Fault : uint8_t {
    None,
    OutputOutOfRange,      // a DAC value outside 256..3826
    VolumeOutOfRange,      // Mixer.channelVolume above 64
    PanningOutOfRange,     // Mixer.channelPanning beyond the engine's scale
    SampleSlotOutOfRange,  // a sounding channel names a slot beyond the engine's headers
    ChannelCount,          // the loaded module claims no channel or more than ZR_MAX_CHANNELS
    SampleWindow,          // a sample's window wraps, leaves the image, or its loop leaves it (an XM
                           // voice: its sample or loop leaves the image)
    MixerFrameCount,       // a frame call did not append exactly one frame
    AcceptedUntagged,      // an engine accepted an image that carries neither engine's tag
};

inline const char* faultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::OutputOutOfRange: return "output out of range";
        case Fault::VolumeOutOfRange: return "channel volume above 64";
        case Fault::PanningOutOfRange: return "channel panning beyond the engine's scale";
        case Fault::SampleSlotOutOfRange: return "sounding channel names a sample slot beyond the headers";
        case Fault::ChannelCount: return "channel count outside 1..ZR_MAX_CHANNELS";
        case Fault::SampleWindow: return "a sample window wraps, leaves the image or holds its loop badly";
        case Fault::MixerFrameCount: return "a frame call did not append exactly one frame";
        case Fault::AcceptedUntagged: return "accepted an image without a MOD channel tag, SCRM or the packed XM id";
    }
    return "?";
}

struct PlayResult {
    MOD_FILE_t start = MODFILE_ERROR;
    uint8_t engine = MODPLAYER_ENGINE_NONE;  // engine that accepted the image
    uint64_t framesMixed = 0;
    uint64_t framesSent = 0;
    uint64_t ticks = 0;
    bool songEnded = false;  // the player stopped by itself
    Fault fault = Fault::None;
    uint16_t lowest = 0xFFFF;
    uint16_t highest = 0;
};

// The MOD loader's channel count from the tag at offset 1080, 0 when the tag names none (the
// same rule as mod_loadHeader, 8-bit arithmetic included).
inline uint8_t modTagChannels(const uint8_t* tag) {
    if (tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') return static_cast<uint8_t>(tag[0] - 0x30);
    if (tag[2] == 'C' && tag[3] == 'H') return static_cast<uint8_t>((tag[0] - 0x30) * 10 + (tag[1] - 0x30));
    if (tag[0] == 'M' && tag[2] == 'K') return 4;
    return 0;
}

// Whether `engine` may accept the image at all: the MOD engine only an image long enough for
// the header whose tag gives 1..14 channels, the S3M engine only one with "SCRM" at offset 44,
// the XM engine only a packed image (its id at the start). An engine may still refuse an image
// it could take (a damaged one); it must never take one outside this.
inline bool engineMayAccept(uint8_t engine, const uint8_t* data, size_t size) {
    if (engine == MODPLAYER_ENGINE_XM)
        return size >= XM_ID_LENGTH && std::memcmp(data, XM_PACKED_ID, XM_ID_LENGTH) == 0;
    if (size <= 1083) return false;
    if (engine == MODPLAYER_ENGINE_MOD) {
        const uint8_t channels = modTagChannels(data + 1080);
        return channels >= 1 && channels <= ZR_MAX_CHANNELS;
    }
    if (engine == MODPLAYER_ENGINE_S3M) return std::memcmp(data + 44, "SCRM", 4) == 0;
    return false;
}

// Puts the engines' records and the mixer back to their power-up state (all zero), so that each
// image is judged on its own and not on what the image before it left behind.
inline void clearEngineRecords() {
    std::memset(&Mod, 0, sizeof Mod);
    std::memset(&Mod_player, 0, sizeof Mod_player);
    std::memset(&S3m, 0, sizeof S3m);
    std::memset(&S3m_player, 0, sizeof S3m_player);
    std::memset(&Mixer, 0, sizeof Mixer);
    ZR_XM_Reset();
}

// The XM engine mixes from voice records of its own: each sounding voice's sample and loop lie
// inside the image, and its gains within full volume (4096 a side).
inline void checkXmVoices(uint32_t imageSize, PlayResult& r) {
    if (Xm.playedChannels == 0 || Xm.playedChannels > ZR_MAX_CHANNELS) {
        r.fault = Fault::ChannelCount;
        return;
    }
    for (uint8_t c = 0; c < Xm.playedChannels && r.fault == Fault::None; ++c) {
        const XM_Voice_t& v = Xm_player.voice[c];
        if (v.gainLeft < 0 || v.gainLeft > 4096 || v.gainRight < 0 || v.gainRight > 4096) {
            r.fault = Fault::VolumeOutOfRange;
        } else if (v.length != 0 &&
                   (uint64_t{v.begin} + v.length > imageSize || uint64_t{v.loopStart} + v.loopLength > v.length)) {
            r.fault = Fault::SampleWindow;
        }
    }
}

// The channel records after a tick; an XM image's voices against `imageSize`.
inline void checkChannels(uint8_t engine, PlayResult& r, uint32_t imageSize = UINT32_MAX) {
    if (r.fault != Fault::None) return;
    if (engine == MODPLAYER_ENGINE_XM) {
        checkXmVoices(imageSize, r);
        return;
    }
    const bool isMod = engine == MODPLAYER_ENGINE_MOD;
    const uint8_t channels = isMod ? Mod.numberOfChannels : S3m.numberOfChannels;
    if (channels == 0 || channels > ZR_MAX_CHANNELS) {
        r.fault = Fault::ChannelCount;
        return;
    }
    const uint8_t panMax = isMod ? 128 : 15;
    const uint8_t slots = isMod ? MOD_NUMBER_OF_SAMPLES : S3M_MAX_INSTRUMENTS;
    for (uint8_t c = 0; c < channels; ++c) {
        if (Mixer.channelVolume[c] > 64) r.fault = Fault::VolumeOutOfRange;
        else if (Mixer.channelPanning[c] > panMax) r.fault = Fault::PanningOutOfRange;
        else if (Mixer.channelFrequency[c] != 0 && Mixer.channelSampleNumber[c] >= slots)
            r.fault = Fault::SampleSlotOutOfRange;
        if (r.fault != Fault::None) return;
    }
}

// The sample windows that the loader wrote for the engine's samples of non-zero length: the
// stored bytes begin + 1 .. end lie inside the image without wrapping, and a loop lies inside
// its window (sampleLoopEnd - sampleLoopLength >= sampleBegin, sampleLoopEnd <= sampleEnd).
// Returns the first slot that breaks this, or -1. The XM engine keeps no windows (its voices are
// checked each tick instead).
inline int badSampleWindow(uint8_t engine, uint32_t imageSize) {
    if (engine == MODPLAYER_ENGINE_XM) return -1;
    const bool isMod = engine == MODPLAYER_ENGINE_MOD;
    const unsigned slots =
        isMod ? MOD_NUMBER_OF_SAMPLES
              : (S3m.numberOfInstruments < S3M_MAX_INSTRUMENTS ? S3m.numberOfInstruments : S3M_MAX_INSTRUMENTS);
    for (unsigned s = 0; s < slots; ++s) {
        const uint32_t length = isMod ? Mod.samples[s].length : S3m.instruments[s].length;
        if (length == 0) continue;
        const uint32_t begin = Mixer.sampleBegin[s], end = Mixer.sampleEnd[s];
        // A 16-bit sample's positions count values: its last byte is the high byte of value `end`.
        const bool sixteenBit = !isMod && S3m.instruments[s].sixteenBit;
        const uint64_t lastByte = sixteenBit ? 2ull * end + 1 : end;
        if (end != begin + length || end < begin || lastByte >= imageSize) return static_cast<int>(s);
        const uint32_t loop = Mixer.sampleLoopLength[s];
        if (loop != 0 && (Mixer.sampleLoopEnd[s] > end || Mixer.sampleLoopEnd[s] < begin + loop))
            return static_cast<int>(s);
    }
    return -1;
}

// Starts `file` with ZR_Modplayer_PlaySingle (or PlayLoop) and, when an engine accepts it, runs
// ZR_Modplayer_PlayDo for up to `maxFrames` mixed frames, the ring being drained by simulated
// TIM7 updates through the real interrupt handler and DAC driver. A run that reaches the bound
// goes on to the end of the tick it is in (the player's tick countdown cannot be reset from
// outside), so every run leaves the countdown at 0 and the next image starts as after power-up.
// The player is left stopped. With `fresh` the engines' records start from their power-up state;
// without it they keep what the image before left, as on the chip.
inline PlayResult playBounded(ZR_MOD_File* file, uint64_t maxFrames, bool loop = false, bool fresh = true) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Stop();
    if (fresh) clearEngineRecords();
    PlayResult r;
    r.start = loop ? ZR_Modplayer_PlayLoop(file) : ZR_Modplayer_PlaySingle(file);
    if (r.start != MODFILE_OK) return r;
    r.engine = MODPLAYER.mod_filetype;
    if (!engineMayAccept(r.engine, file->table, file->size)) r.fault = Fault::AcceptedUntagged;
    else if (badSampleWindow(r.engine, file->size) >= 0) r.fault = Fault::SampleWindow;
    const auto samplesPerTick = [engine = r.engine] {
        if (engine == MODPLAYER_ENGINE_XM) return ZR_XM_SamplesPerTick();
        return engine == MODPLAYER_ENGINE_MOD ? Mod_player.samplesPerTick : S3m_player.samplesPerTick;
    };

    auto sendOne = [&] {
        if (!zr_sim::tim7Update()) return;
        r.framesSent++;
        for (uint16_t v : {zr_sim::dacOutput1(), zr_sim::dacOutput2()}) {
            if (v < r.lowest) r.lowest = v;
            if (v > r.highest) r.highest = v;
            if ((v < OUTPUT_MIN || v > OUTPUT_MAX) && r.fault == Fault::None) r.fault = Fault::OutputOutOfRange;
        }
    };

    uint16_t framesLeftInTick = 0;  // mirror of the player's countdown
    while (modplayer_status == MODPLAYER_PLAY) {
        if (ZR_Ring_IsFull()) {
            sendOne();
            continue;
        }
        const bool tickStarts = framesLeftInTick == 0;
        if (tickStarts && r.framesMixed >= maxFrames) break;
        const uint16_t writeBefore = SoundBuffer.writePos;
        const MODPLAYER_STATUS_t status = ZR_Modplayer_PlayDo();
        if (tickStarts) {
            if (status == MODPLAYER_STOP) {
                r.songEnded = true;
                break;
            }
            r.ticks++;
            framesLeftInTick = samplesPerTick();
            checkChannels(r.engine, r, file->size);
        }
        if (SoundBuffer.writePos != static_cast<uint16_t>((writeBefore + 1) % ZR_RING_SIZE) && r.fault == Fault::None)
            r.fault = Fault::MixerFrameCount;
        r.framesMixed++;
        framesLeftInTick--;
    }
    ZR_Modplayer_Stop();
    while (ZR_Ring_LoadWritePos() != ZR_Ring_LoadReadPos()) sendOne();
    return r;
}

// The DAC's first `frames` frames (left << 16 | right) of `file` played once from power-on (the
// whole player reset), made by ZR_Modplayer_PlayDo or by ZR_Modplayer_Fill, which must make the
// very same ones; fewer where the song ends first, none where no engine takes the file. The
// player is left stopped.
inline std::vector<uint32_t> dacFrames(ZR_MOD_File* file, uint64_t frames, bool fill) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Reset();
    ZR_Modplayer_Init();
    std::vector<uint32_t> out;
    if (ZR_Modplayer_PlaySingle(file) != MODFILE_OK) return out;
    const auto drain = [&] {
        while (out.size() < frames && ZR_Ring_LoadWritePos() != ZR_Ring_LoadReadPos() && zr_sim::tim7Update())
            out.push_back(uint32_t{zr_sim::dacOutput1()} << 16 | zr_sim::dacOutput2());
    };
    while (out.size() < frames && modplayer_status == MODPLAYER_PLAY) {
        if (fill) {
            ZR_Modplayer_Fill();
        } else {
            while (!ZR_Ring_IsFull() && modplayer_status == MODPLAYER_PLAY) ZR_Modplayer_PlayDo();
        }
        drain();
    }
    drain();
    ZR_Modplayer_Stop();
    return out;
}

}  // namespace zr_hostile
