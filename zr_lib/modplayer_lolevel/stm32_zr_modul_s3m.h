// S3M engine: loader, packed-pattern decoder, sequencer, row and tick commands, and the S3M
// member of the channel mixer family.
#pragma once
#include <cstddef>
#include <cstdint>

#include "stm32_zr_effect_core.h"
#include "stm32_zr_mod_global.h"
#include "zr_engine.h"

inline constexpr uint16_t S3M_MAX_ORDERS = 256;
inline constexpr uint16_t S3M_MAX_PATTERNS = 256;
inline constexpr uint8_t S3M_MAX_INSTRUMENTS = ZR_MAX_SAMPLES;
// The longest sample the mixers' 22.10 positions can step through (4 M values, less a step).
inline constexpr uint32_t S3M_MAX_SAMPLE_VALUES = (1u << 22) - 64;

// Note values of a decoded cell.
inline constexpr uint16_t S3M_NOTE_LAST = 107;  // B-8; 0 .. 107 are notes
inline constexpr uint16_t S3M_NOTE_NONE = 108;
inline constexpr uint16_t S3M_NOTE_OFF = 109;
inline constexpr uint8_t S3M_VOLUME_NONE = 255;

// Results of ZR_S3M_Init (0 = loaded).
inline constexpr uint8_t S3M_LOAD_OK = 0;
inline constexpr uint8_t S3M_LOAD_TOO_SMALL = 1;     // 1083 bytes or fewer
inline constexpr uint8_t S3M_LOAD_NO_TAG = 2;        // no "SCRM" at offset 44
inline constexpr uint8_t S3M_LOAD_NO_CHANNELS = 3;   // no enabled channel among the played file channels
inline constexpr uint8_t S3M_LOAD_EMPTY_ORDERS = 4;  // nothing left to play after order compaction

// The loop end (Mixer.sampleLoopEnd) that the loader writes into every slot without data; a
// slot with data ends its loop past the file header, or at 0 without a loop.
inline constexpr uint32_t S3M_SLOT_WITHOUT_DATA = 1;

// Laid out widest first, so that no padding lies between the fields (one record per slot).
struct S3M_Instrument_t {
    uint32_t length;  // the header's 32-bit fields, cut to the image and to S3M_MAX_SAMPLE_VALUES
    uint32_t loopBegin;
    uint32_t loopEnd;
    uint16_t sampleParapointer;
    uint16_t middleC;
    uint8_t name[29];
    uint8_t volume;
    bool loop;
    // 16-bit sample data: `length` and the loop points count 16-bit values, and the mixer plays
    // the high byte of each (little-endian, so the second of its two bytes).
    bool sixteenBit;
};

// One decoded pattern, indexed [row][mixer channel].
struct S3M_Pattern_t {
    uint16_t note[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint8_t instrumentNumber[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint8_t volume[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint8_t effectNumber[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
    uint8_t effectParameter[ZR_ROWS_PER_PATTERN][ZR_MAX_CHANNELS];
};

typedef struct s3m_t {
    uint8_t name[29];
    S3M_Instrument_t instruments[S3M_MAX_INSTRUMENTS];
    uint16_t songLength;
    uint16_t numberOfInstruments;
    uint16_t numberOfPatterns;
    bool fastVolumeSlides;
    bool sharedMemory;          // exact option: saved by Scream Tracker 3, whose commands share a memory
    bool savedByScreamTracker;  // the header's tracker version is Scream Tracker 3's
    uint8_t globalVolume;
    bool signedSamples;         // the header's sample format word is 1: sample data are signed
    bool hasSixteenBitSamples;  // an instrument with data holds 16-bit samples
    uint8_t order[S3M_MAX_ORDERS];
    uint8_t numberOfChannels;
    uint8_t channelRemapping[ZR_MAX_CHANNELS];
    uint16_t instrumentParapointers[S3M_MAX_INSTRUMENTS];
    uint16_t patternParapointers[S3M_MAX_PATTERNS];
} s3m_t;

// The S3M sequencer: the shared fields, and what only S3M commands keep per channel.
struct s3m_player_t : zr_sequencer_t {
    S3M_Pattern_t currentPattern;
    uint8_t lastInstrumentNumber[ZR_MAX_CHANNELS];
    uint8_t lastVolumeSlide[ZR_MAX_CHANNELS];  // D, K, L memory
    uint8_t lastPortamento[ZR_MAX_CHANNELS];   // E, F memory, one for both
    uint8_t tremorOnOff[ZR_MAX_CHANNELS];
    uint8_t tremorCount[ZR_MAX_CHANNELS];
    uint8_t retriggerVolumeSlide[ZR_MAX_CHANNELS];
    uint8_t retriggerSpeed[ZR_MAX_CHANNELS];
    uint8_t sharedMemory[ZR_MAX_CHANNELS];    // exact option: the last non-zero parameter of any command
    uint8_t retriggerCount[ZR_MAX_CHANNELS];  // exact option: Q's ticks since the last retrigger
};

static_assert(sizeof(S3M_Instrument_t) == 48, "no padding between the fields");
static_assert(offsetof(S3M_Pattern_t, instrumentNumber) == sizeof(uint16_t) * ZR_ROWS_PER_PATTERN * ZR_MAX_CHANNELS);
static_assert(sizeof(S3M_Pattern_t) == 6 * ZR_ROWS_PER_PATTERN * ZR_MAX_CHANNELS);

extern s3m_t S3m;
extern s3m_player_t S3m_player;

// Period of each note value (octave x 12 + semitone) for a middle C of 8363 Hz; 108 and 109
// (no note, note off) are 0. The engine reads them through s3m_amigaPeriod, from a packed form.
inline constexpr uint16_t s3m_amigaPeriods[110] = {
    27392, 25856, 24384, 23040, 21696, 20480, 19328, 18240, 17216, 16256, 15360, 14496,  // 0
    13696, 12928, 12192, 11520, 10848, 10240, 9664,  9120,  8608,  8128,  7680,  7248,   // 1
    6848,  6464,  6096,  5760,  5424,  5120,  4832,  4560,  4304,  4064,  3840,  3624,   // 2
    3424,  3232,  3048,  2880,  2712,  2560,  2416,  2280,  2152,  2032,  1920,  1812,   // 3
    1712,  1616,  1524,  1440,  1356,  1280,  1208,  1140,  1076,  1016,  960,   906,    // 4
    856,   808,   762,   720,   678,   640,   604,   570,   538,   508,   480,   453,    // 5
    428,   404,   381,   360,   339,   320,   302,   285,   269,   254,   240,   226,    // 6
    214,   202,   190,   180,   170,   160,   151,   143,   135,   127,   120,   113,    // 7
    107,   101,   95,    90,    85,    80,    75,    71,    67,    63,    60,    56,     // 8
    0,     0,                                                                            // no note, note off
};
uint16_t s3m_amigaPeriod(uint32_t note);
// Middle-C rates selected by command S2x.
extern const uint16_t s3m_fineTuneToHz[16];
// Half sine wave of the vibrato and tremolo, shared with the MOD engine.
inline constexpr const uint8_t (&s3m_sine)[64] = zr_sine;

// The engine's interface (zr_engine.h says what each call and step does): ZR_S3M_Init,
// ZR_S3M_Play, ZR_S3M_Mixer, ZR_S3M_MixerBlock, ZR_S3M_SetOrder, ZR_S3M_GetPosition,
// ZR_S3M_SampleEffect; s3m_loadHeader, s3m_loadSamples, s3m_loadPattern, s3m_initVar,
// s3m_processRow, s3m_processTick.
// Bytes of the engine's records that a save area holds (SaveState).
inline constexpr uint32_t ZR_S3M_STATE_BYTES = sizeof(s3m_t) + sizeof(s3m_player_t);
ZR_ENGINE_CALLS(S3M)
ZR_ENGINE_STEPS(s3m)
ZR_ENGINE_RECORD(S3M, "S3M", S3m_player, S3m.order)
// A row start held by a pattern delay, with the exact option (the row's first tick once more,
// without its notes).
void s3m_processHeldRow();
// The tremor step and the tick steps of single effects, reachable for tests.
void s3m_tremor(uint8_t channel);
void s3m_volumeSlide(uint8_t channel);
void s3m_portamento(uint8_t channel);
void s3m_vibrato(uint8_t channel, bool fine);
void s3m_tremolo(uint8_t channel);
