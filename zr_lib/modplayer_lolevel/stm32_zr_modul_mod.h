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

// ProTracker's periods, eight fine-tune steps per semitone; entry note + fineTune, note =
// 8 * (1..36). The engine reads them through mod_amigaPeriod, from a packed form of them.
inline constexpr uint16_t mod_amigaPeriods[MOD_NUMBER_OF_PERIODS] = {
    907, 900, 894, 887, 881, 875, 868, 862,  // 0
    856, 850, 844, 838, 832, 826, 820, 814,  // 8
    808, 802, 796, 791, 785, 779, 774, 768,  // 16
    762, 757, 752, 746, 741, 736, 730, 725,  // 24
    720, 715, 709, 704, 699, 694, 689, 684,  // 32
    678, 675, 670, 665, 660, 655, 651, 646,  // 40
    640, 636, 632, 628, 623, 619, 614, 610,  // 48
    604, 601, 597, 592, 588, 584, 580, 575,  // 56
    570, 567, 563, 559, 555, 551, 547, 543,  // 64
    538, 535, 532, 528, 524, 520, 516, 513,  // 72
    508, 505, 502, 498, 494, 491, 487, 484,  // 80
    480, 477, 474, 470, 467, 463, 460, 457,  // 88
    453, 450, 447, 444, 441, 437, 434, 431,  // 96
    428, 425, 422, 419, 416, 413, 410, 407,  // 104
    404, 401, 398, 395, 392, 390, 387, 384,  // 112
    381, 379, 376, 373, 370, 368, 365, 363,  // 120
    360, 357, 355, 352, 350, 347, 345, 342,  // 128
    339, 337, 335, 332, 330, 328, 325, 323,  // 136
    320, 318, 316, 314, 312, 309, 307, 305,  // 144
    302, 300, 298, 296, 294, 292, 290, 288,  // 152
    285, 284, 282, 280, 278, 276, 274, 272,  // 160
    269, 268, 266, 264, 262, 260, 258, 256,  // 168
    254, 253, 251, 249, 247, 245, 244, 242,  // 176
    240, 238, 237, 235, 233, 232, 230, 228,  // 184
    226, 225, 223, 222, 220, 219, 217, 216,  // 192
    214, 212, 211, 209, 208, 206, 205, 203,  // 200
    202, 200, 199, 198, 196, 195, 193, 192,  // 208
    190, 189, 188, 187, 185, 184, 183, 181,  // 216
    180, 179, 177, 176, 175, 174, 172, 171,  // 224
    170, 169, 167, 166, 165, 164, 163, 161,  // 232
    160, 159, 158, 157, 156, 155, 154, 152,  // 240
    151, 150, 149, 148, 147, 146, 145, 144,  // 248
    143, 142, 141, 140, 139, 138, 137, 136,  // 256
    135, 134, 133, 132, 131, 130, 129, 128,  // 264
    127, 126, 125, 125, 123, 123, 122, 121,  // 272
    120, 119, 118, 118, 117, 116, 115, 114,  // 280
    113, 113, 112, 111, 110, 109, 109, 108,  // 288
};
uint16_t mod_amigaPeriod(uint32_t index);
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
