// XM engine: plays FastTracker 2 modules from a packed image (see below), with instruments,
// envelopes, fadeout, auto-vibrato, the volume column, the linear and the Amiga frequency
// tables, and a mixer of its own for its channel records.
//
// The packed image. The chip reads a module in place, and an XM file stores its samples as
// deltas, which cannot be read at a random place. A host tool (zr_pack, and zr_play in memory)
// turns the file into an image of the same layout with every variable-size header made the
// standard size (header 276 bytes, pattern headers 9, instrument headers 263, sample headers
// 40), and every sample as plain signed 8-bit values: 16-bit values rounded to the nearest
// eighth bit, ping-pong loops written out forward then backward as a forward loop. The image
// starts with XM_PACKED_ID where the file holds "Extended Module: ", so a plain XM file is never
// played as noise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "stm32_zr_effect_core.h"
#include "stm32_zr_mod_global.h"
#include "zr_engine.h"

inline constexpr char XM_FILE_ID[] = "Extended Module: ";
inline constexpr char XM_PACKED_ID[] = "ZR packed XM v1: ";
inline constexpr uint32_t XM_ID_LENGTH = 17;
static_assert(sizeof XM_FILE_ID == XM_ID_LENGTH + 1 && sizeof XM_PACKED_ID == XM_ID_LENGTH + 1);

// The packed image's fixed header sizes and the format's limits.
inline constexpr uint32_t XM_HEADER_SIZE = 276;  // counted from offset 60
inline constexpr uint32_t XM_PATTERN_HEADER_SIZE = 9;
inline constexpr uint32_t XM_INSTRUMENT_HEADER_SIZE = 263;
inline constexpr uint32_t XM_SAMPLE_HEADER_SIZE = 40;
inline constexpr uint16_t XM_MAX_ORDERS = 256;
inline constexpr uint16_t XM_MAX_PATTERNS = 256;
inline constexpr uint16_t XM_MAX_ROWS = 256;
inline constexpr uint8_t XM_MAX_INSTRUMENTS = 128;
inline constexpr uint8_t XM_MAX_SAMPLES_PER_INSTRUMENT = 16;
inline constexpr uint8_t XM_MAX_ENVELOPE_POINTS = 12;
inline constexpr uint8_t XM_MAX_FILE_CHANNELS = 32;

// Offsets inside an instrument header.
inline constexpr uint32_t XM_INS_SAMPLES = 27;  // u16
inline constexpr uint32_t XM_INS_KEYMAP = 33;   // 96 bytes
inline constexpr uint32_t XM_INS_VOL_ENV = 129;
inline constexpr uint32_t XM_INS_PAN_ENV = 177;
inline constexpr uint32_t XM_INS_VOL_POINTS = 225;
inline constexpr uint32_t XM_INS_VOL_SUSTAIN = 227;
inline constexpr uint32_t XM_INS_VOL_TYPE = 233;
inline constexpr uint32_t XM_INS_VIB_TYPE = 235;
inline constexpr uint32_t XM_INS_FADEOUT = 239;  // u16
// Offsets inside a sample header.
inline constexpr uint32_t XM_SMP_LENGTH = 0;
inline constexpr uint32_t XM_SMP_LOOP_START = 4;
inline constexpr uint32_t XM_SMP_LOOP_LENGTH = 8;
inline constexpr uint32_t XM_SMP_VOLUME = 12;
inline constexpr uint32_t XM_SMP_FINETUNE = 13;
inline constexpr uint32_t XM_SMP_TYPE = 14;
inline constexpr uint32_t XM_SMP_PANNING = 15;
inline constexpr uint32_t XM_SMP_RELATIVE_NOTE = 16;
inline constexpr uint32_t XM_SMP_ORIGINAL_TYPE = 17;  // the file's type byte, kept by the packer
inline constexpr uint32_t XM_SMP_NAME = 18;

// Note values of a cell.
inline constexpr uint8_t XM_NOTE_NONE = 0;
inline constexpr uint8_t XM_NOTE_LAST = 96;  // B-7; 1 = C-0
inline constexpr uint8_t XM_NOTE_OFF = 97;

// Results of ZR_XM_Init and of the packer (0 = loaded).
inline constexpr uint8_t XM_LOAD_OK = 0;
inline constexpr uint8_t XM_LOAD_NO_ID = 1;            // neither a packed image nor an XM file
inline constexpr uint8_t XM_LOAD_NOT_PACKED = 2;       // a plain XM file: it plays once packed
inline constexpr uint8_t XM_LOAD_VERSION = 3;          // a version other than 0x0104
inline constexpr uint8_t XM_LOAD_TRUNCATED = 4;        // a header lies beyond the end of the image
inline constexpr uint8_t XM_LOAD_BAD_HEADER_SIZE = 5;  // a header size the layout cannot hold
inline constexpr uint8_t XM_LOAD_BAD_COUNTS = 6;       // channels, orders, patterns or instruments beyond their limits
inline constexpr uint8_t XM_LOAD_EMPTY_ORDERS = 7;     // no order to play
inline constexpr uint8_t XM_LOAD_BAD_PATTERN = 8;      // a pattern of 0 or more than 256 rows, or data past the image
inline constexpr uint8_t XM_LOAD_BAD_SAMPLES =
    9;  // an instrument of more than 16 samples, or sample data past the image
inline constexpr uint8_t XM_LOAD_BAD_ENVELOPE = 10;  // an envelope in use of more than 12 points
inline constexpr uint8_t XM_LOAD_TOO_LARGE = 11;     // the packer: the song does not fit the chip's flash

// One decoded cell.
struct XM_Cell_t {
    uint8_t note;  // 0 none, 1..96, 97 key off
    uint8_t instrument;
    uint8_t volume;  // the volume column byte
    uint8_t effect;  // 0..35 (X1x, X2x: 33)
    uint8_t parameter;
};

// The module as the loader found it. Offsets count bytes from the image's start. What the image
// holds in place (the title, the order table, pattern headers, sample counts) is read there: the
// record keeps only what cannot be found without a walk through the image, and a copy of the
// order table for the engine record, which the tools read.
struct xm_t {
    uint16_t songLength;
    uint16_t restart;
    uint8_t channels;        // file channels
    uint8_t playedChannels;  // those the build mixes
    uint16_t numberOfPatterns;
    uint8_t numberOfInstruments;
    bool linear;  // the linear frequency table, else the Amiga one
    uint8_t initialSpeed;
    uint8_t initialBpm;
    uint32_t instrumentOffset[XM_MAX_INSTRUMENTS];  // the instrument header
    uint8_t order[XM_MAX_ORDERS];                   // the order table, for the engine record
};

// A pattern's packed data and rows. A pattern the image does not hold (an order entry beyond the
// count) has 64 empty rows.
struct XM_Pattern_t {
    uint32_t offset;  // its packed data; 0: none
    uint16_t rows;
    uint16_t bytes;
};

// Voice positions and steps are 20.12 fixed point: 12 bits of fraction give steps fine enough
// that two channels a few cents apart beat at the rate the song asks (a sample holds fewer than
// 2^20 values; the packed image is smaller than that anyway).
inline constexpr uint32_t XM_FRACTION_BITS = 12;
inline constexpr uint32_t XM_FRACTION_MASK = (1u << XM_FRACTION_BITS) - 1;

// One channel as the mixer plays it: a sample of signed 8-bit values in the image, its loop,
// its step (20.12 fixed point) and its two gains (4096 = full volume on that side).
struct XM_Voice_t {
    uint32_t begin;       // offset of the sample's first value
    uint32_t length;      // values; with a loop, the loop's end
    uint32_t loopStart;   // values from begin
    uint32_t loopLength;  // 0: no loop
    uint32_t position;    // 20.12, from begin
    uint32_t step;        // 0: silent
    int32_t gainLeft;
    int32_t gainRight;
};

// An envelope's state on a channel.
struct XM_EnvelopeState_t {
    uint16_t tick;  // position in ticks
    uint8_t value;  // 0..64
};

// Everything a channel keeps from row to row; the wider fields first, so that no byte is lost
// to alignment.
struct XM_Channel_t {
    uint32_t sampleHeader;          // the sounding sample's header offset, 0 none
    uint16_t period;                // the period of the note or slide
    uint16_t targetPeriod;          // tone portamento
    int16_t periodDelta;            // vibrato and arpeggio of this tick, in period units
    uint16_t fadeout;               // 32768 down to 0
    uint16_t autoVibratoAmplitude;  // depth << 8 at most
    XM_EnvelopeState_t volumeEnvelope;
    XM_EnvelopeState_t panningEnvelope;
    XM_Cell_t cell;            // the row's cell
    uint8_t instrument;        // 1-based; 0 none yet
    uint8_t sampleInstrument;  // the sounding sample's instrument, 0-based
    uint8_t note;              // the played note, 0-based with the relative note (C-4 = 48)
    int8_t finetune;
    int8_t relativeNote;
    uint8_t volume;      // 0..64
    int8_t volumeDelta;  // tremolo
    bool tremorMute;
    uint8_t panning;  // 0..255
    bool keyOn;
    uint8_t autoVibratoPos;
    // Effect memories.
    uint8_t portaUp, portaDown, tonePortaSpeed, finePortaUp, finePortaDown, extraFineUp, extraFineDown;
    uint8_t volumeSlide, fineVolumeUp, fineVolumeDown, panningSlide, globalVolumeSlide;
    uint8_t vibratoSpeed, vibratoDepth, vibratoPos, tremoloSpeed, tremoloDepth, tremoloPos, waveControl;
    uint8_t sampleOffset, retrigger, retriggerCount, tremor, tremorCount;
    uint8_t loopRow, loopCount;
};

// The sequencer.
struct xm_player_t {
    uint8_t speed;
    uint8_t bpm;
    uint8_t tick;
    uint8_t patternDelay;    // repeats the row asks for (EEx)
    uint8_t rowRepeat;       // repeats of the row still to play
    uint8_t globalVolume;    // 0..64
    uint8_t orderIndex;      // the row's order position
    uint8_t requestedOrder;  // the game's order jump, when orderRequested
    uint16_t row;            // the row being played
    uint16_t nextRow;
    uint16_t nextOrder;  // XM_MAX_ORDERS + 1: the song has ended
    bool jump;           // nextRow / nextOrder set by a command of this row
    bool orderJump;      // ... by a position jump
    bool rowBreak;       // ... by a pattern break
    bool started;        // a row has played
    bool ended;
    bool orderRequested;
    uint32_t tickRemainder;  // the frames' fraction carried from tick to tick, in 1/(16 bpm)
    uint16_t samplesPerTick;
    // The row decoder: the pattern it reads, found by a walk over the pattern headers when play
    // comes to another, and where in its packed data the next row starts.
    uint8_t decodedPattern;
    bool patternFound;
    XM_Pattern_t pattern;
    uint16_t decodedRow;  // the row at decodeOffset
    uint32_t decodeOffset;
    XM_Channel_t channel[ZR_MAX_CHANNELS];
    XM_Voice_t voice[ZR_MAX_CHANNELS];
};

static_assert(sizeof(XM_Cell_t) == 5);
static_assert(sizeof(XM_Channel_t) == 64 && sizeof(xm_t) == 780);
static_assert(offsetof(XM_Voice_t, gainLeft) == 24);

extern xm_t Xm;
extern xm_player_t Xm_player;
// Where the song is, in the fields the MOD and S3M sequencers share (what the engine record
// hands the tools that follow a song row by row), set after every play step: `tick` equals
// `speed` where the next step starts a row; `oldOrderIndex` and `lastRow` are the row just
// played, `orderIndex` and `row` the one that follows it within the pattern or by a jump.
extern zr_sequencer_t Xm_position;

// The engine's interface (zr_engine.h says what each call does): ZR_XM_Init, ZR_XM_Play,
// ZR_XM_SamplesPerTick, ZR_XM_Mixer, ZR_XM_MixerBlock, ZR_XM_SetOrder, ZR_XM_GetPosition,
// ZR_XM_SampleEffect, ZR_XM_Reset, and its record ZR_XM_Engine.
// Bytes of the engine's records that a save area holds (SaveState): the module record, the
// sequencer, the published position and the image being played.
inline constexpr uint32_t ZR_XM_STATE_BYTES =
    sizeof(xm_t) + sizeof(xm_player_t) + sizeof(zr_sequencer_t) + sizeof(const ZR_MOD_File*);
ZR_ENGINE_CALLS(XM)
ZR_ENGINE_RECORD(XM, "XM", Xm_position, Xm.order)

// Steps reachable for tests and the tools.
uint8_t xm_loadHeader(ZR_MOD_File* modfile);
// Order table entry `index` (below the song length) and the pattern there.
uint8_t xm_orderAt(uint16_t index);
XM_Pattern_t xm_pattern(uint8_t pattern);
// Instrument `instrument`'s (0-based) number of samples and where its first sample's data lie.
uint8_t xm_sampleCount(uint8_t instrument);
uint32_t xm_sampleData(uint8_t instrument);
// Decodes row `row` of pattern `pattern` into `cells` (one per played channel), reading at most
// the pattern's packed bytes; rows past the data are empty.
void xm_decodeRow(const ZR_MOD_File* modfile, uint8_t pattern, uint16_t row, XM_Cell_t* cells);
// The step of a period: linear or Amiga table as the module asks.
uint32_t xm_periodToStep(uint32_t period);
// The period of a 0-based note (C-4 = 48) with a finetune of -128..127.
uint16_t xm_notePeriod(int32_t note, int32_t finetune);
// An envelope's value at a tick (the instrument at `instrument`, offset XM_INS_VOL_ENV or
// XM_INS_PAN_ENV).
uint8_t xm_envelopeValue(const ZR_MOD_File* modfile, uint32_t instrument, uint32_t envelope, uint8_t points,
                         uint16_t tick);
