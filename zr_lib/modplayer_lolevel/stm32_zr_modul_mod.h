// MOD engine: loader, pattern decoder, sequencer with row and tick commands, and the MOD member
// of the channel mixer. Modules in the 31-sample layout with 1 to 14 channels, read in place.
#pragma once
#include <cstdint>

#include "stm32_zr_effect_core.h"
#include "stm32_zr_mod_global.h"
#include "zr_engine.h"

inline constexpr uint8_t MOD_NUMBER_OF_SAMPLES = 31;
inline constexpr uint16_t MOD_NUMBER_OF_PERIODS = 296;
inline constexpr uint16_t MOD_NO_NOTE = 0xFFFF;

// Results of mod_loadHeader / ZR_MOD_Init.
inline constexpr uint8_t MOD_LOAD_OK = 0;
inline constexpr uint8_t MOD_LOAD_TOO_SHORT = 1;
inline constexpr uint8_t MOD_LOAD_NO_CHANNELS = 3;
// Song length 0, or a pattern named by a played order position lies (partly) beyond the image.
inline constexpr uint8_t MOD_LOAD_DAMAGED = 4;

struct MOD_Sample_t {
    uint8_t name[23];
    uint16_t length;      // bytes; 0 = empty sample
    int8_t fineTune;      // -8..+7 eighths of a semitone
    uint8_t volume;       // default volume 0..64
    uint16_t loopBegin;   // bytes from the sample's first byte
    uint16_t loopLength;  // bytes; 2 or less = not looped
};

struct mod_t {
    uint8_t name[21];
    MOD_Sample_t samples[MOD_NUMBER_OF_SAMPLES];
    uint8_t songLength;
    uint16_t numberOfPatterns;  // 1..256: one more than the largest order entry
    uint8_t order[128];
    uint8_t numberOfChannels;
    uint8_t id[5];
};

// One decoded pattern, [row][channel].
struct MOD_Pattern_t {
    uint8_t sampleNumber[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint16_t note[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];  // 8..288, or MOD_NO_NOTE
    uint8_t effectNumber[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint8_t effectParameter[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
};

// The MOD sequencer: the shared fields, and the sample slot each channel plays.
struct mod_player_t : zr_sequencer_t {
    MOD_Pattern_t currentPattern;
    uint8_t lastSampleNumber[ZR_MAX_CHANNELS];
};

static_assert(sizeof(MOD_Sample_t) == 32);
static_assert(sizeof(MOD_Pattern_t) == ZR_ROWS_PER_PATTERN * ZR_MAX_CHANNELS * 5);

extern mod_t Mod;
extern mod_player_t Mod_player;

extern const uint16_t mod_amigaPeriods[MOD_NUMBER_OF_PERIODS];
// The vibrato and tremolo sine, shared with the S3M engine.
inline constexpr const uint8_t (&mod_sine)[64] = zr_sine;

// The engine's interface (zr_engine.h says what each call and step does): ZR_MOD_Init,
// ZR_MOD_Play, ZR_MOD_Mixer, ZR_MOD_MixerBlock, ZR_MOD_SetOrder, ZR_MOD_GetPosition,
// ZR_MOD_SampleEffect; mod_loadHeader, mod_loadSamples, mod_loadPattern, mod_initVar,
// mod_processRow, mod_processTick.
// Bytes of the engine's records that a save area holds (SaveState).
inline constexpr uint32_t ZR_MOD_STATE_BYTES = sizeof(mod_t) + sizeof(mod_player_t);
ZR_ENGINE_CALLS(MOD)
ZR_ENGINE_STEPS(mod)
ZR_ENGINE_RECORD(MOD, "MOD", Mod_player, Mod.order)
// A row start held by a pattern delay, with the exact option (the row's first tick once more,
// without its notes).
void mod_processHeldRow();
// The tick steps of single effects, reachable for tests.
void mod_portamento(uint8_t channel);
void mod_vibrato(uint8_t channel);
void mod_tremolo(uint8_t channel);
