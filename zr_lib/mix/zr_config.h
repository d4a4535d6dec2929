// The player's fixed configuration: the build options (channels mixed, effect voices) and the
// sizes of its records. Everything is set at compile time.
#pragma once

#include <cstdint>
#include <type_traits>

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

// The exact option (CMake -DZR_EXACT=ON): the player sounds as ProTracker and Scream Tracker 3
// do (tick lengths that do not drift, steps from the trackers' clocks, their pan laws, output
// rounded instead of cut). Off, every frame is what the default state has always made. Each
// place where the two differ tests ZR_EXACT.
#ifndef ZR_CONFIG_EXACT
#define ZR_CONFIG_EXACT 0
#endif
inline constexpr bool ZR_EXACT = ZR_CONFIG_EXACT != 0;

// Fraction bits of a channel's position and step: 22.10 by default; 17.15 with the exact option,
// fine enough that a rounded step is within half a cent of its note (a step of 1 byte per frame
// is 1 << ZR_POSITION_FRACTION_BITS).
inline constexpr uint32_t ZR_POSITION_FRACTION_BITS = ZR_EXACT ? 15 : 10;
inline constexpr uint32_t ZR_POSITION_FRACTION_MASK = (1u << ZR_POSITION_FRACTION_BITS) - 1u;
// A channel's step: 16 bits hold every step of 22.10; the exact option's finer steps need 32.
using zr_step_t = std::conditional_t<ZR_EXACT, uint32_t, uint16_t>;

inline constexpr uint8_t ZR_MAX_SAMPLES = 99;
inline constexpr uint8_t ZR_ROWS_PER_PATTERN = 64;
inline constexpr uint16_t ZR_RING_SIZE = 512;
