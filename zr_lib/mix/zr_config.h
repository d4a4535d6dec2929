// The player's fixed configuration: the build options (channels mixed, effect voices) and the
// sizes of its records. Everything is set at compile time.
#pragma once

#include <cstdint>

// Channels the player mixes, a build option (CMake -DZR_MAX_CHANNELS=N, 14 to 32): MOD tags of up
// to N channels are accepted and S3M file channels 0 to N - 1 play; the channel records grow with it.
#ifndef ZR_CONFIG_MAX_CHANNELS
#define ZR_CONFIG_MAX_CHANNELS 14
#endif
inline constexpr uint8_t ZR_MAX_CHANNELS = ZR_CONFIG_MAX_CHANNELS;
static_assert(ZR_MAX_CHANNELS >= 14 && ZR_MAX_CHANNELS <= 32, "ZR_MAX_CHANNELS is 14 to 32");

// Effect voices mixed after the song's channels, a build option (CMake -DZR_EFFECT_VOICES=N, 1 to 8).
#ifndef ZR_EFFECT_VOICES
#define ZR_EFFECT_VOICES 2
#endif
inline constexpr uint8_t ZR_MAX_EFFECTS = ZR_EFFECT_VOICES;
static_assert(ZR_MAX_EFFECTS >= 1 && ZR_MAX_EFFECTS <= 8, "one bit per voice in mixControl_t::activeVoices");

inline constexpr uint8_t ZR_MAX_SAMPLES = 99;
inline constexpr uint8_t ZR_ROWS_PER_PATTERN = 64;
inline constexpr uint16_t ZR_RING_SIZE = 512;
