// The records every engine shares with the mix layer below it: the module descriptor, the
// mixer hand-over (Mixer) and the ring (SoundBuffer), declared in the mix layer's own headers;
// and the one table both engines read.
#pragma once

#include <cstdint>

#include "zr_config.h"
#include "zr_mix_control.h"
#include "zr_mixer.h"
#include "zr_ring.h"

// floor(255 * sin(pi * i / 32)) for i = 0..31: the half sine wave of both engines' vibrato and
// tremolo (`mod_sine`, `s3m_sine`). The index is always a 5-bit magnitude, so entries 32..63
// (zero) are never read. One table in flash for both engines.
inline constexpr uint8_t zr_sine[64] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};
