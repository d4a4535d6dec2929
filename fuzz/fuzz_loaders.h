// Checks shared by the loader and pattern-decoder fuzz targets: what a loaded module must
// satisfy before its sequencer and mixer may run, whatever bytes it came from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hostile_play.h"

namespace zr_fuzz {

[[noreturn]] inline void fail(const char* what, unsigned a = 0, unsigned b = 0) {
    std::fprintf(stderr, "zr fuzz: %s (%u, %u)\n", what, a, b);
    std::abort();
}

// The sample windows of the loaded module (see zr_hostile::badSampleWindow).
inline void checkWindows(uint8_t engine, uint32_t imageSize) {
    const int slot = zr_hostile::badSampleWindow(engine, imageSize);
    if (slot >= 0) fail("bad sample window", static_cast<unsigned>(slot));
}

// The channel records after a tick, and every frame the mixer appended since `writeFrom`.
inline void checkTick(uint8_t engine, uint16_t writeFrom) {
    zr_hostile::PlayResult r;
    zr_hostile::checkChannels(engine, r);
    if (r.fault != zr_hostile::Fault::None) fail(zr_hostile::faultName(r.fault));
    for (uint16_t p = writeFrom; p != SoundBuffer.writePos; p = static_cast<uint16_t>((p + 1) % ZR_RING_SIZE)) {
        for (uint16_t v : {SoundBuffer.left[p], SoundBuffer.right[p]})
            if (v < zr_hostile::OUTPUT_MIN || v > zr_hostile::OUTPUT_MAX) fail("output out of range", v);
    }
}

// Mixes `frames` frames with the given mixer, the ring being emptied first (no interrupt runs
// in these targets), and checks them.
template <typename MixerFn>
inline void mixAndCheck(uint8_t engine, ZR_MOD_File* file, uint16_t frames, MixerFn mixer) {
    ZR_Ring_PublishReadPos(SoundBuffer.writePos);
    const uint16_t from = SoundBuffer.writePos;
    for (uint16_t i = 0; i < frames; ++i) mixer(file);
    checkTick(engine, from);
}

}  // namespace zr_fuzz
