// S3M engine. Reads a Scream Tracker 3 module in place: the header and instrument headers when
// the module starts, one packed pattern whenever play enters a new order position, and the
// sample bytes for every output frame.
//
// Every read of module bytes is bounded by the image's `size`, whatever the file holds: a
// damaged file that can still be played plays, one that cannot is refused by the loader.
#include "stm32_zr_modul_s3m.h"
#include "zr_block_mixer.h"
#include "zr_exact_block_mixer.h"
#include "zr_frame_mixer.h"

#include <array>
#include <cstring>
#include <iterator>

s3m_t S3m;
s3m_player_t S3m_player;

namespace {

// The periods as the image stores them: the lowest octave's twelve, each halved once per octave
// up; from octave 7 on, some semitones one more than the halving gives (a bit each of
// S3M_PERIODS_CARRY), halved on from there.
constexpr uint32_t S3M_PERIODS_NOTES = 108;
constexpr uint32_t S3M_PERIODS_CARRIED = 7;
constexpr std::array<uint16_t, 12> s3m_lowestOctave() {
    std::array<uint16_t, 12> periods{};
    for (uint32_t j = 0; j < 12; ++j) periods[j] = s3m_amigaPeriods[j];
    return periods;
}
constexpr std::array<uint16_t, 12> s3m_octave0 = s3m_lowestOctave();
constexpr uint32_t s3m_periodsCarry() {
    uint32_t carry = 0;
    for (uint32_t j = 0; j < 12; ++j) {
        const uint32_t over = s3m_amigaPeriods[12 * S3M_PERIODS_CARRIED + j] - (s3m_octave0[j] >> S3M_PERIODS_CARRIED);
        carry |= over << j;
    }
    return carry;
}
constexpr uint32_t S3M_PERIODS_CARRY = s3m_periodsCarry();

constexpr uint16_t s3m_unpackPeriod(uint32_t note) {
    if (note >= S3M_PERIODS_NOTES) return 0;
    const uint32_t octave = note / 12;
    const uint32_t semitone = note % 12;
    const uint32_t period = s3m_octave0[semitone];
    if (octave < S3M_PERIODS_CARRIED) return static_cast<uint16_t>(period >> octave);
    const uint32_t carried = (period >> S3M_PERIODS_CARRIED) + ((S3M_PERIODS_CARRY >> semitone) & 1u);
    return static_cast<uint16_t>(carried >> (octave - S3M_PERIODS_CARRIED));
}

constexpr bool s3m_periodsUnpackToTheTable() {
    for (uint32_t note = 0; note < std::size(s3m_amigaPeriods); ++note) {
        if (s3m_unpackPeriod(note) != s3m_amigaPeriods[note]) return false;
    }
    return true;
}
static_assert(s3m_periodsUnpackToTheTable());

}  // namespace

uint16_t s3m_amigaPeriod(uint32_t note) { return s3m_unpackPeriod(note); }

const uint16_t s3m_fineTuneToHz[16] = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                                       7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

namespace {

// By default the MOD loader's floor; with the exact option the header's 96 bytes, as Scream
// Tracker writes small modules (every later read is bounded by the image).
constexpr uint32_t S3M_MIN_SIZE = ZR_EXACT ? 96 : 1084;
constexpr uint32_t S3M_TAG_OFFSET = 44;
constexpr uint32_t S3M_INSTRUMENT_HEADER_SIZE = 80;
constexpr uint16_t S3M_DEFAULT_MIDDLE_C = 8363;
constexpr uint8_t S3M_MAX_VOLUME = ZR_MAX_VOLUME;
// step = S3M_AMIGA / period. By default 0x57400; with the exact option Scream Tracker's clock,
// 14,317,456 Hz (8,363 x 1,712: C-4 of a sample at 8,363 Hz plays at exactly that rate), over the
// frame rate, in 17.15: 14,317,456 x 2^15 / 41,015.625, rounded; times ZR_PERIOD_ONE for periods
// with fraction bits.
constexpr uint32_t S3M_AMIGA = (ZR_EXACT ? 11438431u : 357376u) * ZR_PERIOD_ONE;
constexpr uint8_t S3M_DEFAULT_TEMPO = 125;
constexpr uint8_t S3M_FLAG_LOOP = 0x01;
constexpr uint8_t S3M_FLAG_16BIT = 0x04;
constexpr uint8_t S3M_ORDER_END = 255;
// The largest packed pattern: 64 rows of 32 entries of 6 bytes, each row ended by a 0.
constexpr uint32_t S3M_MAX_PACKED_PATTERN = 64u * (32u * 6u + 1u);
static_assert(S3M_MAX_PACKED_PATTERN == 12352);

// Command numbers (the letter's place in the alphabet).
enum : uint8_t {
    CMD_A = 1,
    CMD_B,
    CMD_C,
    CMD_D,
    CMD_E,
    CMD_F,
    CMD_G,
    CMD_H,
    CMD_I,
    CMD_J,
    CMD_K,
    CMD_L,
    CMD_M,
    CMD_N,
    CMD_O,
    CMD_P,
    CMD_Q,
    CMD_R,
    CMD_S,
    CMD_T,
    CMD_U,
    CMD_Z = 26,  // not a Scream Tracker 3 command: a cue for the game
};
// Sub-commands of S, by the parameter's high nibble.
enum : uint8_t {
    SUB_FINETUNE = 0x2,
    SUB_VIBRATO_WAVE = 0x3,
    SUB_TREMOLO_WAVE = 0x4,
    SUB_PANNING = 0x8,
    SUB_STEREO = 0xA,
    SUB_PATTERN_LOOP = 0xB,
    SUB_NOTE_CUT = 0xC,
    SUB_NOTE_DELAY = 0xD,
    SUB_PATTERN_DELAY = 0xE,
};

// Header fields that lie beyond the image (a truncated file) read as `fallback`.
uint8_t s3m_byteAt(const ZR_MOD_File* modfile, uint32_t offset, uint8_t fallback = 0) {
    return offset < modfile->size ? modfile->table[offset] : fallback;
}

uint16_t s3m_wordAt(const ZR_MOD_File* modfile, uint32_t offset) {
    return static_cast<uint16_t>(s3m_byteAt(modfile, offset) | (s3m_byteAt(modfile, offset + 1) << 8));
}

// A 32-bit field of a header that lies wholly inside the image.
uint32_t s3m_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Scream Tracker's note period: the note's octave-0 period (B 14,512, where the table has 14,496)
// times 8,363 over the rate, truncated, then shifted down by the octave (libopenmpt, played as a
// black box, plays every note of C-1 to B-5 at 18 middle-C rates from 4,129 to 44,492 Hz within
// 0.2 cents of it).
zr_notePeriod_t s3m_screamTrackerPeriod(uint16_t note, int32_t rate) {
    constexpr int32_t ST3_B0 = 14512;
    const uint32_t semitone = note % 12u;
    const int32_t base = semitone == 11 ? ST3_B0 : s3m_octave0[semitone];
    const uint32_t whole = static_cast<uint16_t>(((base * 8363) / rate) >> (note / 12u));
    return zr_notePeriod(whole * ZR_PERIOD_ONE);
}

// The equal-tempered period of a note, as libopenmpt (played as a black box) pitches the S3M
// modules Impulse Tracker saves: the middle-C rate times 2^((note - C-4) / 12), in whole Hz
// (truncated: C-1 at 4,129 Hz sounds at 516 Hz, C#1 at 546), and that rate's period, 14,317,456
// over it, rounded to the period's fraction bits. 2^(semitone / 12) is held in 1.31.
zr_notePeriod_t s3m_equalTemperedPeriod(uint16_t note, int32_t rate) {
    static constexpr uint32_t SEMITONES[12] = {2147483648u, 2275179670u, 2410468894u, 2553802833u,
                                               2705659852u, 2866546759u, 3037000499u, 3217589947u,
                                               3408917801u, 3611622602u, 3826380858u, 4053909304u};
    constexpr uint32_t MIDDLE_OCTAVE = 4;
    constexpr uint32_t CLOCK = 14317456u * ZR_PERIOD_ONE;
    const uint64_t product = static_cast<uint64_t>(rate) * SEMITONES[note % 12u];
    // Down by 31 bits, times 2^(octave - 4): octaves reach 8, so the shift is at least 27.
    const uint32_t hz = static_cast<uint32_t>(product >> (31u + MIDDLE_OCTAVE - note / 12u));
    if (hz == 0) return 0;
    return zr_notePeriod((CLOCK + hz / 2u) / hz);
}

// Note to period with the instrument's middle-C rate; 32-bit signed arithmetic, truncated to 16
// bits (of whole periods, above the fraction bits). With the exact option, Scream Tracker's own in a module it saved,
// and the equal-tempered one in a module another tracker saved. A rate of 0 cannot reach here (the loader and S2x only
// store non-zero rates); it would give 0 like every division by 0 in the player.
zr_notePeriod_t s3m_notePeriod(uint16_t note, uint8_t instrument) {
    const int32_t rate = S3m.instruments[instrument].middleC;
    if (rate == 0) return 0;
    if constexpr (ZR_S3M_TRACKERS_PERIODS) {
        if (note <= S3M_NOTE_LAST) {
            return S3m.savedByScreamTracker ? s3m_screamTrackerPeriod(note, rate) : s3m_equalTemperedPeriod(note, rate);
        }
    }
    return static_cast<uint16_t>((static_cast<int32_t>(s3m_amigaPeriod(note)) * 8363) / rate);
}

void s3m_clearInstrument(S3M_Instrument_t& instrument) {
    std::memset(&instrument, 0, sizeof instrument);
    instrument.middleC = S3M_DEFAULT_MIDDLE_C;
}

void s3m_loadInstrument(const ZR_MOD_File* modfile, uint8_t i) {
    S3M_Instrument_t& instrument = S3m.instruments[i];
    s3m_clearInstrument(instrument);
    const uint32_t header = static_cast<uint32_t>(S3m.instrumentParapointers[i]) * 16;
    // An instrument whose header does not lie wholly inside the image is empty (length 0), as
    // is one whose parapointer is 0: that points at the file header, never at an instrument.
    if (header == 0 || header + S3M_INSTRUMENT_HEADER_SIZE > modfile->size) return;
    const uint8_t* h = modfile->table + header;

    const uint8_t pointerHigh = h[13];
    instrument.sampleParapointer = static_cast<uint16_t>(h[14] | (h[15] << 8));
    instrument.length = s3m_le32(h + 16);
    instrument.loopBegin = s3m_le32(h + 20);
    instrument.loopEnd = s3m_le32(h + 24);
    // A default volume above 64 is taken as 64: the volume reaches the mixer unchanged, whose
    // sums would otherwise wrap (and a byte above 127 turns negative in the signed `volume`).
    instrument.volume = h[28] > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : h[28];
    const uint8_t flags = h[31];
    instrument.loop = (flags & S3M_FLAG_LOOP) != 0;
    const uint16_t rate = static_cast<uint16_t>(h[32] | (h[33] << 8));
    instrument.middleC = rate == 0 ? S3M_DEFAULT_MIDDLE_C : rate;
    std::memcpy(instrument.name, h + 48, 28);
    instrument.name[28] = 0;

    // 16-bit data are read in place like 8-bit ones: the length and loop points count 16-bit
    // values. A stereo sample holds its left half first, which is what plays.
    instrument.sixteenBit = (flags & S3M_FLAG_16BIT) != 0;
    const uint32_t bytesPerSample = instrument.sixteenBit ? 2u : 1u;

    // Sample data must lie inside the image, and within its first 1 MB: the played window
    // counts only the pointer's low word, so data that the high byte places beyond 1 MB would
    // be taken from the wrong place (or, with a low word of 0, from one byte before the image).
    // Such a sample is empty, as is one starting beyond the image or at a pointer of 0 (the
    // file header); data running past the end of the image are cut short there (a 16-bit
    // sample to its last whole value). The mixer relies on this: it reads the bytes before a
    // sample's (or loop's) end without a bound.
    const uint32_t start = static_cast<uint32_t>(instrument.sampleParapointer) << 4;
    if (instrument.length != 0) {
        if (pointerHigh != 0 || start == 0 || start >= modfile->size) {
            instrument.length = 0;
        } else if (instrument.length > (modfile->size - start) / bytesPerSample) {
            instrument.length = (modfile->size - start) / bytesPerSample;
        }
        if (instrument.length > S3M_MAX_SAMPLE_VALUES) instrument.length = S3M_MAX_SAMPLE_VALUES;
    }
    if (instrument.loopEnd > instrument.length) instrument.loopEnd = instrument.length;
}

// The enabled sample channels among file channels 0..13, in file order, become mixer channels
// 0, 1, ...; each starts panned left (settings 0..7) or right (8..15).
void s3m_mapChannels(const uint8_t* t) {
    S3m.numberOfChannels = 0;
    std::memset(S3m.channelRemapping, 255, sizeof S3m.channelRemapping);
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        const uint8_t setting = t[64 + c];
        if (setting > 15) continue;  // muted, unused or not a sample channel
        S3m.channelRemapping[c] = S3m.numberOfChannels;
        Mixer.channelPanning[S3m.numberOfChannels] = setting <= 7 ? 3 : 12;
        ++S3m.numberOfChannels;
    }
}

// The order list, copied and then compacted in place: markers (254) and end marks (255) are
// dropped, and the copied bytes behind the compacted entries stay as they were. Order bytes
// beyond the image read as end marks.
void s3m_readOrders(const ZR_MOD_File* modfile, uint16_t ordersKept) {
    for (uint16_t i = 0; i < ordersKept; ++i) S3m.order[i] = s3m_byteAt(modfile, 96u + i, S3M_ORDER_END);
    S3m.songLength = 0;
    S3m.numberOfPatterns = 0;
    for (uint16_t i = 0; i < ordersKept; ++i) {
        const uint8_t value = S3m.order[i];
        S3m.order[S3m.songLength] = value;
        if (value <= 253) {
            ++S3m.songLength;
            if (value > S3m.numberOfPatterns) S3m.numberOfPatterns = value;
        }
    }
}

// Pattern numbers at or above the pattern count get parapointer 0, an empty pattern.
void s3m_readParapointers(const ZR_MOD_File* modfile, uint32_t instrumentList, uint32_t patternList,
                          uint16_t patternsKept) {
    for (uint16_t i = 0; i < S3m.numberOfInstruments; ++i) {
        S3m.instrumentParapointers[i] = s3m_wordAt(modfile, instrumentList + 2u * i);
    }
    for (uint16_t n = 0; n < S3M_MAX_PATTERNS; ++n) {
        S3m.patternParapointers[n] = n < patternsKept ? s3m_wordAt(modfile, patternList + 2u * n) : 0;
    }
}

// The file's own pannings of the mapped channels, where its table marks them as given.
void s3m_readPanTable(const ZR_MOD_File* modfile, uint32_t panTable) {
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        const uint8_t b = s3m_byteAt(modfile, panTable + c);
        if ((b & 0x20) != 0 && S3m.channelRemapping[c] < ZR_MAX_CHANNELS) {
            Mixer.channelPanning[S3m.channelRemapping[c]] = b & 0x0F;
        }
    }
}

// The instrument records. Every slot starts as power-up leaves it (empty, 8363 Hz), so that an
// instrument number the module does not define is silent rather than a sample of a module played
// before, whose bounds would point into this image at random.
void s3m_loadInstruments(ZR_MOD_File* modfile) {
    for (uint8_t i = 0; i < S3M_MAX_INSTRUMENTS; ++i) s3m_clearInstrument(S3m.instruments[i]);
    S3m.hasSixteenBitSamples = false;
    for (uint8_t i = 0; i < S3m.numberOfInstruments; ++i) {
        s3m_loadInstrument(modfile, i);
        if (S3m.instruments[i].sixteenBit && S3m.instruments[i].length != 0) S3m.hasSixteenBitSamples = true;
    }
}

}  // namespace

uint8_t s3m_loadHeader(ZR_MOD_File* modfile) {
    if (modfile->size < S3M_MIN_SIZE) return S3M_LOAD_TOO_SMALL;
    const uint8_t* t = modfile->table;
    // Only an image tagged "SCRM" is an S3M module; anything else the MOD engine refused (an
    // XM with a .mod name, say) would otherwise be accepted and played as noise.
    if (t[S3M_TAG_OFFSET] != 'S' || t[S3M_TAG_OFFSET + 1] != 'C' || t[S3M_TAG_OFFSET + 2] != 'R' ||
        t[S3M_TAG_OFFSET + 3] != 'M') {
        return S3M_LOAD_NO_TAG;
    }

    std::memcpy(S3m.name, t, 28);
    S3m.name[28] = 0;

    const uint16_t orderCount = s3m_wordAt(modfile, 32);
    const uint16_t instrumentCount = s3m_wordAt(modfile, 34);
    const uint16_t patternCount = s3m_wordAt(modfile, 36);
    // The counts are clamped to the records' sizes; the lists are still found at the places the
    // file's own counts give.
    S3m.numberOfInstruments = instrumentCount > S3M_MAX_INSTRUMENTS ? S3M_MAX_INSTRUMENTS : instrumentCount;
    const uint16_t ordersKept = orderCount > S3M_MAX_ORDERS ? S3M_MAX_ORDERS : orderCount;
    const uint16_t patternsKept = patternCount > S3M_MAX_PATTERNS ? S3M_MAX_PATTERNS : patternCount;

    const uint16_t flags = s3m_wordAt(modfile, 38);
    const uint16_t version = s3m_wordAt(modfile, 40);
    S3m.fastVolumeSlides = false;
    if ((flags & 0x40) != 0) S3m.fastVolumeSlides = true;
    if ((version & 0x0FFF) == 0x300) S3m.fastVolumeSlides = true;
    const bool savedByScreamTracker = (version & 0xF000) == 0x1000;
    S3m.sharedMemory = ZR_S3M_SHARED_MEMORY && savedByScreamTracker;
    S3m.savedByScreamTracker = savedByScreamTracker;

    S3m.signedSamples = s3m_wordAt(modfile, 42) == 1;
    S3m.globalVolume = t[48];
    S3m_player.speed = t[49];
    if constexpr (ZR_EXACT) S3m_player.tempo = S3M_DEFAULT_TEMPO;
    zr_setTempo(S3m_player, t[50]);
    const uint8_t masterVolume = t[51];
    const uint8_t defaultPanning = t[53];

    s3m_mapChannels(t);
    if (S3m.numberOfChannels == 0) return S3M_LOAD_NO_CHANNELS;

    s3m_readOrders(modfile, ordersKept);
    // A module with nothing to play is refused: with an empty list the sequencer would play the
    // bytes behind position 0 and never end.
    if (S3m.songLength == 0) return S3M_LOAD_EMPTY_ORDERS;

    // Parapointer words beyond the image read as 0, which the loaders take as "nothing there".
    const uint32_t instrumentList = 96u + orderCount;
    const uint32_t patternList = instrumentList + 2u * instrumentCount;
    s3m_readParapointers(modfile, instrumentList, patternList, patternsKept);

    if (defaultPanning == 252) s3m_readPanTable(modfile, patternList + 2u * patternCount);
    if ((masterVolume & 0x80) == 0) {  // mono
        for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) Mixer.channelPanning[c] = 8;
    }

    s3m_loadInstruments(modfile);
    return S3M_LOAD_OK;
}

void s3m_loadSamples() {
    for (uint8_t i = 0; i < S3m.numberOfInstruments; ++i) {
        const S3M_Instrument_t& instrument = S3m.instruments[i];
        if (instrument.length == 0) continue;  // the mixer never plays it
        // Positions count samples; a 16-bit sample's count 16-bit values from the start of the
        // image (its data start at an even offset), so value k of it lies at bytes 2k, 2k + 1.
        const uint32_t start = static_cast<uint32_t>(instrument.sampleParapointer) * 16u;
        const uint32_t base = (instrument.sixteenBit ? start / 2u : start) - 1u;
        Mixer.sampleBegin[i] = base;
        Mixer.sampleEnd[i] = base + instrument.length;
        // A loop of 2 values or less, or one that begins at or after its end, is no loop.
        const bool loops = instrument.loopBegin < instrument.loopEnd && instrument.loopEnd - instrument.loopBegin > 2;
        if (instrument.loop && loops) {
            Mixer.sampleLoopBegin[i] = base + instrument.loopBegin;
            Mixer.sampleLoopLength[i] = instrument.loopEnd - instrument.loopBegin;
            Mixer.sampleLoopEnd[i] = base + instrument.loopEnd;
        } else {
            Mixer.sampleLoopBegin[i] = 0;
            Mixer.sampleLoopLength[i] = 0;
            Mixer.sampleLoopEnd[i] = 0;
        }
    }
}

namespace {

// Every cell empty: no note, instrument, volume or command.
void s3m_clearPattern(S3M_Pattern_t& decoded) {
    for (uint8_t r = 0; r < ZR_ROWS_PER_PATTERN; ++r) {
        for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            decoded.note[r][c] = S3M_NOTE_NONE;
            decoded.instrumentNumber[r][c] = 0;
            decoded.volume[r][c] = S3M_VOLUME_NONE;
            decoded.effectNumber[r][c] = 0;
            decoded.effectParameter[r][c] = 0;
        }
    }
}

}  // namespace

// The bytes that follow an entry's first byte, by its top three bits: note and instrument (0x20)
// 2, volume (0x40) 1, command and parameter (0x80) 2. One load per entry: a hostile pattern is
// all entries, and this decode runs within one tick.
constexpr uint8_t s3m_entryBytes[8] = {0, 2, 1, 3, 2, 4, 3, 5};

void s3m_loadPattern(ZR_MOD_File* modfile, uint8_t pattern) {
    S3M_Pattern_t& decoded = S3m_player.currentPattern;
    s3m_clearPattern(decoded);
    // Parapointer 0 (a pattern the file does not hold) is an empty pattern, and so is one that
    // lies beyond the image. Decoding stops at the end of the image, and after the most packed
    // bytes a pattern can hold (64 rows of 32 entries with every field): an entry whose bytes
    // are not all there is dropped and the rows after it stay empty. The second bound keeps one
    // decode, which runs within a single tick, a small share of what the ring covers, whatever
    // the image holds. The stored pattern length is not a bound: real files' rows run past it.
    const uint32_t parapointer = S3m.patternParapointers[pattern];
    if (parapointer == 0) return;
    uint32_t pos = parapointer * 16u + 2u;
    const uint32_t size = modfile->size;
    const uint32_t end = pos < size && size - pos > S3M_MAX_PACKED_PATTERN ? pos + S3M_MAX_PACKED_PATTERN : size;
    const uint8_t* t = modfile->table;

    uint8_t row = 0;
    while (row < ZR_ROWS_PER_PATTERN) {
        if (pos >= end) return;
        const uint8_t w = t[pos++];
        if (w == 0) {
            ++row;
            continue;
        }
        const uint32_t entryBytes = s3m_entryBytes[w >> 5];
        if (entryBytes > end - pos) return;
        const uint8_t fileChannel = w & 0x1F;
        const uint8_t channel = fileChannel < ZR_MAX_CHANNELS ? S3m.channelRemapping[fileChannel] : 255;
        if (channel >= ZR_MAX_CHANNELS) {
            pos += entryBytes;
            continue;
        }
        if (w & 0x20) {
            const uint8_t n = t[pos++];
            if (n == 254) {
                decoded.note[row][channel] = S3M_NOTE_OFF;
            } else if (n == 255) {
                decoded.note[row][channel] = S3M_NOTE_NONE;
            } else {
                decoded.note[row][channel] = static_cast<uint16_t>((n >> 4) * 12 + (n & 0x0F));
            }
            // Instrument numbers above 99 lie beyond the instrument records and sample slots:
            // they are taken as no instrument.
            const uint8_t instrument = t[pos++];
            decoded.instrumentNumber[row][channel] = instrument <= S3M_MAX_INSTRUMENTS ? instrument : 0;
        }
        if (w & 0x40) decoded.volume[row][channel] = t[pos++];
        if (w & 0x80) {
            decoded.effectNumber[row][channel] = t[pos++];
            decoded.effectParameter[row][channel] = t[pos++];
        }
    }
}

void s3m_initVar() {
    zr_initSequencer(S3m_player, S3M_AMIGA, S3m.numberOfChannels);
    for (uint8_t c = 0; c < S3m.numberOfChannels; ++c) {
        S3m_player.tremorOnOff[c] = 0;
        S3m_player.tremorCount[c] = 0;
        if constexpr (ZR_EXACT) {
            S3m_player.sharedMemory[c] = 0;
            S3m_player.retriggerCount[c] = 0;
        }
    }
    ZR_Ring_Reset();
}

uint8_t ZR_S3M_Init(ZR_MOD_File* modfile) {
    return zr_initEngine(modfile, s3m_loadHeader, s3m_loadSamples, s3m_initVar);
}

namespace {

// C-4: the pitch at which a sample played as an effect sounds at its own middle-C rate.
constexpr uint16_t S3M_NOTE_C4 = 48;

}  // namespace

uint8_t ZR_S3M_SetOrder(uint8_t order) { return zr_requestOrder(S3m_player, order, S3m.songLength); }

uint8_t ZR_S3M_CancelJump() { return zr_cancelJump(S3m_player); }

void ZR_S3M_SaveState(uint8_t* area) { zr_saveRecords(area, S3m, S3m_player); }

void ZR_S3M_RestoreState(const uint8_t* area) { zr_restoreRecords(area, S3m, S3m_player); }

namespace {

zr_pitchScale_t s3m_pitchScale;

}  // namespace

void ZR_S3M_ScalePitch(uint32_t scale) { zr_scalePitch(S3m_player, s3m_pitchScale, S3M_AMIGA, scale); }

// A cue is Zxx, value xx: a command Scream Tracker 3 does not define, which this player and the
// others ignore in S3M modules.
uint8_t ZR_S3M_RowCues(uint8_t* values, uint8_t most) {
    const S3M_Pattern_t& pattern = S3m_player.currentPattern;
    const uint8_t row = S3m_player.lastRow;
    const auto cueOf = [&pattern, row](uint8_t channel, uint8_t& value) {
        value = pattern.effectParameter[row][channel];
        return pattern.effectNumber[row][channel] == CMD_Z;
    };
    return zr_rowCues(S3m.numberOfChannels, cueOf, values, most);
}

void ZR_S3M_GetPosition(ZR_Position_t* position) {
    zr_position(S3m_player, position);
    position->pattern = S3m.order[position->order];
}

uint8_t ZR_S3M_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect) {
    const auto soundOf = [](uint8_t i) {
        const S3M_Instrument_t& instrument = S3m.instruments[i];
        const uint16_t step = zr_effectStep(S3M_AMIGA, s3m_notePeriod(S3M_NOTE_C4, i));
        const uint8_t isUnsigned = S3m.signedSamples ? 0 : 1;
        return zr_sampleSound_t{
            instrument.length, instrument.loopBegin, step,
            instrument.volume, isUnsigned,           static_cast<uint8_t>(instrument.sixteenBit ? 1 : 0)};
    };
    const uint32_t count =
        S3m.numberOfInstruments < S3M_MAX_INSTRUMENTS ? S3m.numberOfInstruments : S3M_MAX_INSTRUMENTS;
    return zr_sampleEffectOf(modfile, number, count, soundOf, effect);
}

uint8_t ZR_S3M_Play(ZR_MOD_File* modfile, uint8_t loop) {
    const auto loadPattern = [modfile](uint8_t orderIndex) { s3m_loadPattern(modfile, S3m.order[orderIndex]); };
    return zr_playStep(S3m_player, S3m.songLength, loop, loadPattern, s3m_processRow, s3m_processTick,
                       s3m_processHeldRow);
}

// One tremor step: the channel sounds for x + 1 ticks and is silent for y + 1, counting on
// across rows.
void s3m_tremor(uint8_t channel) {
    s3m_player_t& sp = S3m_player;
    const uint8_t on = static_cast<uint8_t>((sp.tremorOnOff[channel] >> 4) + 1);
    const uint8_t off = static_cast<uint8_t>((sp.tremorOnOff[channel] & 0x0F) + 1);
    sp.tremorCount[channel] = static_cast<uint8_t>(sp.tremorCount[channel] % (on + off));
    Mixer.channelVolume[channel] = sp.tremorCount[channel] < on ? static_cast<uint8_t>(sp.volume[channel]) : 0;
    ++sp.tremorCount[channel];
}

namespace {

// One channel's cell of the row being played.
struct s3m_cell_t {
    uint16_t note;
    uint8_t instrument;  // 1-based, 0 = none
    uint8_t volume;      // volume column, S3M_VOLUME_NONE = none
    zr_effect_t fx;
};

[[gnu::always_inline]] inline s3m_cell_t s3m_readCell(uint8_t row, uint8_t channel) {
    const S3M_Pattern_t& pattern = S3m_player.currentPattern;
    return {pattern.note[row][channel], pattern.instrumentNumber[row][channel], pattern.volume[row][channel],
            zr_effect(pattern.effectNumber[row][channel], pattern.effectParameter[row][channel])};
}

// The instrument the channel plays.
S3M_Instrument_t& s3m_instrumentOf(uint8_t channel) {
    return S3m.instruments[S3m_player.lastInstrumentNumber[channel]];
}

bool s3m_isNoteDelay(const zr_effect_t& fx) { return fx.number == CMD_S && fx.x == SUB_NOTE_DELAY; }

void s3m_setStep(uint8_t channel, int32_t period) { zr_setStep(S3m_player, channel, period); }

// ---- Row commands ----

// An instrument number selects the channel's instrument and, unless the note is delayed, its
// default volume.
void s3m_takeInstrument(uint8_t channel, const s3m_cell_t& cell) {
    if (cell.instrument == 0) return;
    s3m_player_t& sp = S3m_player;
    sp.lastInstrumentNumber[channel] = static_cast<uint8_t>(cell.instrument - 1);
    if (!s3m_isNoteDelay(cell.fx)) {
        sp.volume[channel] = static_cast<int8_t>(s3m_instrumentOf(channel).volume);
    }
}

// A note's period at the instrument's rate; it sounds at once unless a tone portamento glides to
// it. The waves (unless kept) and the tremor start again.
void s3m_takeNote(uint8_t channel, const s3m_cell_t& cell) {
    s3m_player_t& sp = S3m_player;
    sp.lastNote[channel] = cell.note;
    sp.amigaPeriod[channel] = s3m_notePeriod(cell.note, sp.lastInstrumentNumber[channel]);
    if (cell.fx.number != CMD_G && cell.fx.number != CMD_L) {
        sp.lastAmigaPeriod[channel] = zr_soundingPeriod(static_cast<int32_t>(sp.amigaPeriod[channel]));
    }
    if constexpr (ZR_S3M_WAVES_ALWAYS_RESTART) {
        zr_restartWaves(sp, channel, 0, 0);
    } else {
        zr_restartWaves(sp, channel);
    }
    sp.tremorCount[channel] = 0;
}

// Whether the cell's instrument and volume column wait with its note for a note delay's tick.
bool s3m_cellWaits(const s3m_cell_t& cell) { return ZR_S3M_DELAYED_CELL_WAITS && s3m_isNoteDelay(cell.fx); }

// The volume column, then a note off (the sample runs on at volume 0).
void s3m_takeVolume(uint8_t channel, const s3m_cell_t& cell) {
    if (cell.volume <= ZR_MAX_VOLUME) S3m_player.volume[channel] = static_cast<int8_t>(cell.volume);
    if (cell.note == S3M_NOTE_OFF) S3m_player.volume[channel] = 0;
}

// A command with a slide memory: a parameter of 0 repeats the last one.
void s3m_remember(uint8_t& memory, uint8_t parameter) {
    if (parameter != 0) memory = parameter;
}

// A plain slide's change of volume: up by x when y is 0, down by y when x is 0; with both set
// (neither F, the fine slides), down by y as Scream Tracker does, or by default nothing.
int32_t s3m_plainSlide(uint8_t sx, uint8_t sy) {
    if (sy == 0) return sx;
    if (sx == 0) return -sy;
    if (ZR_S3M_SLIDE_DOWN_WITH_BOTH_NIBBLES && sx != 15 && sy != 15) return -sy;
    return 0;
}

// D on the row's first tick: the fine slides (DxF up, DFy down), and with fast volume slides
// also the plain ones.
void s3m_rowVolumeSlide(uint8_t channel, uint8_t parameter) {
    s3m_player_t& sp = S3m_player;
    s3m_remember(sp.lastVolumeSlide[channel], parameter);
    const uint8_t sx = sp.lastVolumeSlide[channel] >> 4;
    const uint8_t sy = sp.lastVolumeSlide[channel] & 0x0F;
    int32_t volume = sp.volume[channel];
    if (sy == 15) {
        volume += sx;
    } else if (sx == 15) {
        volume -= sy;
    }
    if (S3m.fastVolumeSlides) volume += s3m_plainSlide(sx, sy);
    sp.volume[channel] = zr_clampVolume(volume);
}

// E and F on the row's first tick: the fine (xF, 4 x y) and extra-fine (xE, y) slides, in 16
// bits and without a limit. `direction` is +1 for E (down in pitch), -1 for F.
void s3m_finePortamento(uint8_t channel, uint8_t parameter, int32_t direction) {
    s3m_player_t& sp = S3m_player;
    s3m_remember(sp.lastPortamento[channel], parameter);
    const uint8_t px = sp.lastPortamento[channel] >> 4;
    const uint8_t py = sp.lastPortamento[channel] & 0x0F;
    int32_t amount = 0;
    if (px == 15) {
        amount = 4 * py;
    } else if (px == 14) {
        amount = py;
    }
    sp.lastAmigaPeriod[channel] = zr_soundingPeriod(sp.lastAmigaPeriod[channel] + direction * amount * ZR_PERIOD_ONE);
}

// I: a new on and off time, and one tremor step at once.
void s3m_setTremor(uint8_t channel, uint8_t parameter) {
    s3m_remember(S3m_player.tremorOnOff[channel], parameter);
    s3m_tremor(channel);
}

// Q: the volume change (x) and interval (y); Q00 keeps both.
void s3m_setRetrigger(uint8_t channel, const zr_effect_t& fx) {
    if (fx.parameter == 0) return;
    S3m_player.retriggerVolumeSlide[channel] = fx.x;
    S3m_player.retriggerSpeed[channel] = fx.y;
}

// The shift of the tremolo depth's product: 6, or 7 for Scream Tracker's tremolo, half as deep.
constexpr uint8_t s3m_tremoloShift() { return ZR_S3M_TREMOLO_HALF_DEPTH ? 7 : 6; }

// Q's retrigger: the volume change, then the sample from its first byte.
void s3m_retriggerNow(uint8_t channel) {
    s3m_player_t& sp = S3m_player;
    const uint8_t change = sp.retriggerVolumeSlide[channel];
    if (change != 0) zr_setVolume(sp, channel, zr_retriggerVolume(sp.volume[channel], change));
    zr_retrigger(sp, channel);
}

// One tick of Q's count down: the first tick after a note (or the first Q) sets it to the
// interval, and the retrigger comes where it reaches 0, which sets it again (libopenmpt, played as
// a black box, retriggers Q04 on ticks 4, 8, 12 ... of a note, and Q04 after a row without it on
// that row's tick 4, the row's first tick counted). An interval of 0 never retriggers.
void s3m_countRetrigger(uint8_t channel) {
    s3m_player_t& sp = S3m_player;
    uint8_t& count = sp.retriggerCount[channel];
    if (count == 0) {
        count = sp.retriggerSpeed[channel];
        return;
    }
    if (--count != 0) return;
    count = sp.retriggerSpeed[channel];
    s3m_retriggerNow(channel);
}

// S2: the instrument's rate itself changes, for every later note of it.
void s3m_setFineTune(uint8_t channel, uint8_t y) { s3m_instrumentOf(channel).middleC = s3m_fineTuneToHz[y]; }

// SA: stereo control, the panning mirrored around the centre.
void s3m_setStereo(uint8_t channel, uint8_t y) {
    Mixer.channelPanning[channel] = y > 7 ? static_cast<uint8_t>(y - 8) : static_cast<uint8_t>(y + 8);
}

// Note cut acts only on later ticks; the other sub-commands are not played.
[[gnu::always_inline]] inline void s3m_rowSubCommand(uint8_t channel, const zr_effect_t& fx, zr_handOver_t& out) {
    s3m_player_t& sp = S3m_player;
    switch (fx.x) {
        case SUB_FINETUNE: s3m_setFineTune(channel, fx.y); break;
        case SUB_VIBRATO_WAVE: zr_setVibratoWave(sp, channel, fx.y); break;
        case SUB_TREMOLO_WAVE: zr_setTremoloWave(sp, channel, fx.y); break;
        case SUB_PANNING: Mixer.channelPanning[channel] = fx.y; break;
        case SUB_STEREO: s3m_setStereo(channel, fx.y); break;
        case SUB_PATTERN_LOOP: zr_patternLoop(sp, channel, fx.y); break;
        case SUB_NOTE_DELAY: out.restart = false; break;  // the note starts at tick y
        case SUB_PATTERN_DELAY: sp.patternDelay = fx.y; break;
        default: break;
    }
}

// The row part of a channel's command. J, M, N, P and V and above do nothing here.
[[gnu::always_inline]] inline void s3m_rowEffect(uint8_t channel, const zr_effect_t& fx, zr_rowJumps_t& jumps,
                                                 zr_handOver_t& out) {
    s3m_player_t& sp = S3m_player;
    const uint8_t parameter = fx.parameter;
    switch (fx.number) {
        case CMD_A: sp.speed = parameter; break;
        case CMD_B: zr_orderJump(sp, jumps, parameter, S3m.songLength); break;
        case CMD_C: zr_patternBreak(sp, jumps, fx, S3m.songLength); break;
        case CMD_D: s3m_rowVolumeSlide(channel, parameter); break;
        case CMD_E: s3m_finePortamento(channel, parameter, 1); break;
        case CMD_F: s3m_finePortamento(channel, parameter, -1); break;
        case CMD_G: zr_setTonePortamento(sp, channel, parameter, out); break;
        case CMD_H: zr_setSpeedDepth(sp.vibratoSpeed[channel], sp.vibratoDepth[channel], fx); break;
        case CMD_I: s3m_setTremor(channel, parameter); break;
        case CMD_K: s3m_remember(sp.lastVolumeSlide[channel], parameter); break;
        case CMD_L:
            s3m_remember(sp.lastVolumeSlide[channel], parameter);
            zr_setTonePortamento(sp, channel, 0, out);
            break;
        case CMD_O: out.sampleOffset = zr_sampleOffset(parameter, s3m_instrumentOf(channel).length); break;
        case CMD_Q: s3m_setRetrigger(channel, fx); break;
        case CMD_R: zr_setSpeedDepth(sp.tremoloSpeed[channel], sp.tremoloDepth[channel], fx); break;
        case CMD_S: s3m_rowSubCommand(channel, fx, out); break;
        case CMD_T: zr_setTempo(sp, parameter); break;
        case CMD_U: zr_setSpeedDepth(sp.vibratoSpeed[channel], sp.vibratoDepth[channel], fx); break;
        default: break;
    }
}

// Whether a command given 0 takes the shared memory: D, E, F, I, J, K, L and Q.
bool s3m_readsSharedMemory(uint8_t command) {
    switch (command) {
        case CMD_D:
        case CMD_E:
        case CMD_F:
        case CMD_I:
        case CMD_J:
        case CMD_K:
        case CMD_L:
        case CMD_Q: return true;
        default: return false;
    }
}

// In a module saved by Scream Tracker 3, one memory per channel, as that tracker keeps it
// (libopenmpt, played as a black box, slides E04 then D00 by 4, and G04, H88 or T7D then D00 by
// the same parameter): every command's non-zero parameter goes in, and a 0 given to one of the
// commands that read it becomes the memory, before the command's own memory takes it.
void s3m_shareMemory(uint8_t channel, zr_effect_t& fx) {
    if (!S3m.sharedMemory || fx.number == 0) return;
    uint8_t& memory = S3m_player.sharedMemory[channel];
    if (fx.parameter != 0) {
        memory = fx.parameter;
    } else if (s3m_readsSharedMemory(fx.number)) {
        fx = zr_effect(fx.number, memory);
    }
}

// A note delay of 0, or of a tick the row does not reach: Scream Tracker never plays the cell's
// note, instrument or volume (libopenmpt, played as a black box, keeps the note sounding before
// at its pitch and volume).
void s3m_dropUnreachedDelay(s3m_cell_t& cell) {
    if (!s3m_isNoteDelay(cell.fx) || (cell.fx.y != 0 && cell.fx.y < S3m_player.speed)) return;
    cell.note = S3M_NOTE_NONE;
    cell.instrument = 0;
    cell.volume = S3M_VOLUME_NONE;
}

// What H, K, U, R and J sound on the row's first tick: the wave at its position, without moving
// it on (libopenmpt, played as a black box, starts a square vibrato there, and a vibrato going on
// from the row before plays its next value twice), and J's base note. False for other commands.
bool s3m_firstTickSound(uint8_t channel, uint8_t command) {
    if (S3m_player.lastAmigaPeriod[channel] == 0) return false;  // no note has sounded
    switch (command) {
        case CMD_J:
            if (!ZR_S3M_ARPEGGIO_BASE_IS_NOTE) return false;
            s3m_setStep(channel, S3m_player.amigaPeriod[channel]);
            return true;
        case CMD_H:
        case CMD_K: zr_vibratoAt(S3m_player, channel, 5, ZR_S3M_RAMP_FALLS); return true;
        case CMD_U: zr_vibratoAt(S3m_player, channel, 7, ZR_S3M_RAMP_FALLS); return true;
        case CMD_R: zr_tremoloAt(S3m_player, channel, s3m_tremoloShift(), ZR_S3M_RAMP_FALLS); return true;
        default: return false;
    }
}

// Q's count on a row's first tick: a note starts it again, and Q counts the tick.
void s3m_rowRetriggerCount(uint8_t channel, const s3m_cell_t& cell) {
    if (cell.note <= S3M_NOTE_LAST) S3m_player.retriggerCount[channel] = 0;
    if (cell.fx.number == CMD_Q) s3m_countRetrigger(channel);
}

[[gnu::always_inline]] inline void s3m_playCell(uint8_t channel, zr_rowJumps_t& jumps) {
    s3m_player_t& sp = S3m_player;
    s3m_cell_t cell = s3m_readCell(sp.lastRow, channel);
    if constexpr (ZR_S3M_SHARED_MEMORY) s3m_shareMemory(channel, cell.fx);
    if constexpr (ZR_S3M_DELAYED_CELL_WAITS) s3m_dropUnreachedDelay(cell);
    s3m_takeInstrument(channel, cell);
    const bool hasNote = cell.note <= S3M_NOTE_LAST;
    if (hasNote) s3m_takeNote(channel, cell);
    if (!s3m_cellWaits(cell)) s3m_takeVolume(channel, cell);
    const uint8_t e = cell.fx.number;
    zr_handOver_t out{hasNote, e == CMD_H || e == CMD_K || e == CMD_U || s3m_isNoteDelay(cell.fx),
                      e == CMD_I || e == CMD_R, 0};
    s3m_rowEffect(channel, cell.fx, jumps, out);
    zr_handOver(sp, channel, out, cell.instrument != 0 && !s3m_cellWaits(cell), sp.lastInstrumentNumber[channel]);
    if constexpr (ZR_S3M_WAVES_ON_ROW_TICK) s3m_firstTickSound(channel, e);
    if constexpr (ZR_S3M_RETRIGGER_COUNTS_TICKS) s3m_rowRetriggerCount(channel, cell);
}

}  // namespace

void s3m_processRow() {
    zr_playRow(S3m_player, S3m.numberOfChannels,
               [](uint8_t channel, zr_rowJumps_t& jumps) { s3m_playCell(channel, jumps); });
}

// A plain slide (s3m_plainSlide). The fine slides change nothing here, but the clamped volume is
// still written.
void s3m_volumeSlide(uint8_t channel) {
    s3m_player_t& sp = S3m_player;
    const uint8_t sx = sp.lastVolumeSlide[channel] >> 4;
    const uint8_t sy = sp.lastVolumeSlide[channel] & 0x0F;
    zr_setVolume(sp, channel, sp.volume[channel] + s3m_plainSlide(sx, sy));
}

// The speed counts four period units.
void s3m_portamento(uint8_t channel) {
    zr_tonePortamento(S3m_player, channel, S3m_player.portamentoSpeed[channel] * 4);
}

// The depth's product is divided by 32, or by 128 for the fine vibrato (U).
void s3m_vibrato(uint8_t channel, bool fine) { zr_vibrato(S3m_player, channel, fine ? 7 : 5, ZR_S3M_RAMP_FALLS); }

void s3m_tremolo(uint8_t channel) { zr_tremolo(S3m_player, channel, s3m_tremoloShift(), ZR_S3M_RAMP_FALLS); }

namespace {

// K and L: the vibrato or the tone portamento goes on while the volume slides.
void s3m_vibratoVolumeSlide(uint8_t channel) {
    s3m_vibrato(channel, false);
    s3m_volumeSlide(channel);
}

void s3m_portamentoVolumeSlide(uint8_t channel) {
    s3m_portamento(channel);
    s3m_volumeSlide(channel);
}

// E and F on later ticks: the whole memory times 4, in 16 bits and without a limit; memories
// of 0xE0 and above are the fine slides of the row's first tick and add nothing here. The step
// is written again in either case. `direction` is +1 for E, -1 for F.
void s3m_slidePeriod(uint8_t channel, int32_t direction) {
    s3m_player_t& sp = S3m_player;
    if (sp.lastPortamento[channel] < 0xE0) {
        const int32_t amount = 4 * sp.lastPortamento[channel] * ZR_PERIOD_ONE;
        sp.lastAmigaPeriod[channel] = zr_soundingPeriod(sp.lastAmigaPeriod[channel] + direction * amount);
    }
    s3m_setStep(channel, sp.lastAmigaPeriod[channel]);
}

// An arpeggio note `semitones` above the last one, at the instrument's rate; notes beyond the
// table leave the step.
void s3m_arpeggioNote(uint8_t channel, uint8_t semitones) {
    const s3m_player_t& sp = S3m_player;
    const uint16_t note = static_cast<uint16_t>(sp.lastNote[channel] + semitones);
    if (note >= 110) return;
    s3m_setStep(channel,
                zr_soundingPeriod(static_cast<int32_t>(s3m_notePeriod(note, sp.lastInstrumentNumber[channel]))));
}

// Q on a later tick: by default every `retriggerSpeed` ticks of the row the sample starts again,
// whatever the cell's note, after the volume change; counting the ticks across rows as Scream
// Tracker does, when the count reaches it.
void s3m_retrigger(uint8_t channel) {
    s3m_player_t& sp = S3m_player;
    if constexpr (ZR_S3M_RETRIGGER_COUNTS_TICKS) {
        s3m_countRetrigger(channel);
        return;
    }
    const uint8_t interval = sp.retriggerSpeed[channel];
    if (interval == 0 || sp.tick % interval != 0) return;
    s3m_retriggerNow(channel);
}

// SD: the delayed note sounds with the instrument's default volume, then the volume column.
void s3m_noteDelay(uint8_t channel, const s3m_cell_t& cell) {
    s3m_player_t& sp = S3m_player;
    if (sp.tick != cell.fx.y) return;
    if (cell.instrument != 0) {
        sp.volume[channel] = static_cast<int8_t>(s3m_instrumentOf(channel).volume);
        if constexpr (ZR_S3M_DELAYED_CELL_WAITS) Mixer.channelSampleNumber[channel] = sp.lastInstrumentNumber[channel];
    }
    if constexpr (ZR_S3M_DELAYED_CELL_WAITS) {
        s3m_takeVolume(channel, cell);
    } else if (cell.volume <= ZR_MAX_VOLUME) {
        sp.volume[channel] = static_cast<int8_t>(cell.volume);
    }
    zr_startDelayedNote(sp, channel, cell.note <= S3M_NOTE_LAST);
}

[[gnu::always_inline]] inline void s3m_tickSubCommand(uint8_t channel, const s3m_cell_t& cell) {
    switch (cell.fx.x) {
        case SUB_NOTE_CUT: zr_noteCut(S3m_player, channel, cell.fx.y); break;
        case SUB_NOTE_DELAY: s3m_noteDelay(channel, cell); break;
        default: break;
    }
}

// The tick part of a channel's command. A, B, C, O, T and the others act only on the row's
// first tick or not at all.
[[gnu::always_inline]] inline void s3m_tickEffect(uint8_t channel, const s3m_cell_t& cell) {
    const zr_effect_t& fx = cell.fx;
    switch (fx.number) {
        case CMD_D: s3m_volumeSlide(channel); break;
        case CMD_E: s3m_slidePeriod(channel, 1); break;
        case CMD_F: s3m_slidePeriod(channel, -1); break;
        case CMD_G: s3m_portamento(channel); break;
        case CMD_H: s3m_vibrato(channel, false); break;
        case CMD_I: s3m_tremor(channel); break;
        case CMD_J:
            zr_arpeggio<ZR_S3M_ARPEGGIO_BASE_IS_NOTE>(S3m_player, channel, fx,
                                                      [channel](uint8_t n) { s3m_arpeggioNote(channel, n); });
            break;
        case CMD_K: s3m_vibratoVolumeSlide(channel); break;
        case CMD_L: s3m_portamentoVolumeSlide(channel); break;
        case CMD_Q: s3m_retrigger(channel); break;
        case CMD_R: s3m_tremolo(channel); break;
        case CMD_S: s3m_tickSubCommand(channel, cell); break;
        case CMD_U: s3m_vibrato(channel, true); break;
        default: break;
    }
}

}  // namespace

// The cell a later tick plays: J, which keeps no memory of its own, takes the shared one there too.
void s3m_tickCell(uint8_t channel) {
    s3m_cell_t cell = s3m_readCell(S3m_player.lastRow, channel);
    if constexpr (ZR_S3M_SHARED_MEMORY) s3m_shareMemory(channel, cell.fx);
    s3m_tickEffect(channel, cell);
}

void s3m_processTick() { zr_playTick(S3m_player, S3m.numberOfChannels, s3m_tickCell); }

namespace {

// A row start held by a pattern delay, as Scream Tracker plays it (libopenmpt, played as a black
// box, slides EF4 again on each one): the row's fine slides and Q's count act again, the waves
// sound at their positions, and otherwise the sounding period (the note's for J) and the
// channel's volume come back, but for a note still waiting for its delay.
void s3m_heldCell(uint8_t channel, s3m_cell_t cell) {
    s3m_player_t& sp = S3m_player;
    if (S3m.sharedMemory) s3m_shareMemory(channel, cell.fx);
    const zr_effect_t& fx = cell.fx;
    switch (fx.number) {
        case CMD_D: s3m_rowVolumeSlide(channel, fx.parameter); break;
        case CMD_E: s3m_finePortamento(channel, fx.parameter, 1); break;
        case CMD_F: s3m_finePortamento(channel, fx.parameter, -1); break;
        case CMD_Q: s3m_countRetrigger(channel); break;
        default: break;
    }
    if (s3m_isNoteDelay(fx) || s3m_firstTickSound(channel, fx.number)) return;
    s3m_setStep(channel, sp.lastAmigaPeriod[channel]);
    Mixer.channelVolume[channel] = static_cast<uint8_t>(sp.volume[channel]);
}

}  // namespace

void s3m_processHeldRow() {
    zr_playTick(S3m_player, S3m.numberOfChannels,
                [](uint8_t channel) { s3m_heldCell(channel, s3m_readCell(S3m_player.lastRow, channel)); });
}

namespace {

// A sample byte at or beyond the end of the image reads as 128, the zero line. This arises for
// the partner byte of the last stored byte of the sample stored last in the image, and for a
// looping channel that lies far past its loop end (or whose step is longer than its loop).
inline uint8_t s3m_sampleByte(const ZR_MOD_File* modfile, uint32_t offset) {
    return offset < modfile->size ? modfile->table[offset] : 128;
}

// Beyond the image: 128, silence.
[[gnu::always_inline]] inline ZR_BytePair s3m_readBounded(const ZR_MOD_File* modfile, uint32_t p) {
    return ZR_BytePair{s3m_sampleByte(modfile, p), s3m_sampleByte(modfile, p + 1)};
}

// The byte pair of value p of signed data as signed values (the high byte of each value of
// `stride` bytes, little-endian); beyond the image 0, the zero line.
[[gnu::always_inline]] inline ZR_BytePair s3m_readBoundedSigned(const ZR_MOD_File* modfile, uint32_t p,
                                                                uint32_t stride) {
    const auto byte = [modfile, stride](uint32_t value) {
        const uint32_t offset = stride * value + (stride - 1);
        return offset < modfile->size ? static_cast<int8_t>(modfile->table[offset]) : 0;
    };
    return ZR_BytePair{byte(p), byte(p + 1)};
}

// Byte `offset` of the image xor-ed with `flip`; beyond the image 128, the zero line.
inline uint8_t s3m_sampleByteFlipped(const ZR_MOD_File* modfile, uint32_t offset, uint32_t flip) {
    return offset < modfile->size ? static_cast<uint8_t>(modfile->table[offset] ^ flip) : 128;
}

// The high byte of 16-bit value `index` (bytes 2 index, 2 index + 1 of the image, little-endian),
// made unsigned by `flip` (0x80 for signed data) like an 8-bit sample byte; beyond the image
// 128, the zero line, as for 8-bit data.
inline uint8_t s3m_sampleHighByte(const ZR_MOD_File* modfile, uint32_t index, uint32_t flip) {
    return s3m_sampleByteFlipped(modfile, 2u * index + 1u, flip);
}

[[gnu::always_inline]] inline ZR_BytePair s3m_readBoundedHigh(const ZR_MOD_File* modfile, uint32_t p, uint32_t flip) {
    return ZR_BytePair{s3m_sampleHighByte(modfile, p, flip), s3m_sampleHighByte(modfile, p + 1, flip)};
}

struct S3m16MixTraits;

// The exact option plays 16-bit data whole: value `p` and the next, both bytes, made signed by
// `flip` (ZR_WholeValue); beyond the image (either byte) 0, the zero line.
[[gnu::always_inline]] inline ZR_BytePair s3m_readBoundedWhole(const ZR_MOD_File* modfile, uint32_t p, uint32_t flip) {
    const auto whole = [modfile, flip](uint32_t value) {
        const uint32_t offset = 2u * value;
        return offset + 1u < modfile->size ? ZR_WholeValue(modfile->table + offset, flip) : int32_t{0};
    };
    return ZR_BytePair{whole(p), whole(p + 1)};
}

// The module's sample format word: 1 for signed data (of both widths), else unsigned.
uint32_t s3m_signFlip() { return S3m.signedSamples ? 0x80u : 0u; }

// What the S3M members of the frame and block mixers differ in (see zr_frame_mixer.h and
// zr_block_mixer.h), for instruments of 8-bit data (unsigned; S3mSignedMixTraits below plays
// signed ones).
struct S3mMixTraits : ZR_ByteSamples {
    using Byte = uint8_t;
    static constexpr int32_t kZero = 128;
    static constexpr int kGainShift = 3;
    using Run = ZR_ByteRun<uint8_t, 128>;
    static uint32_t channels() { return S3m.numberOfChannels; }
    static bool playable(uint32_t s) { return S3m.instruments[s].length != 0; }
    [[gnu::always_inline]] static bool isWide(uint32_t s) { return S3m.instruments[s].sixteenBit; }
    using Wide = S3m16MixTraits;
    // Left gain 8 below 8, else 15 - p; right gain 8 above 7, else p: each of them 8, or p, less
    // what lies beyond 7 or 8 (a pan is a byte, so the saturations only cut below 0; on the
    // Cortex-M4 each is one instruction).
    [[gnu::always_inline]] static ZR_FrameGains frameGains(int32_t pan) {
        return {8 - ZR_SatU<8>(pan - 7), pan - ZR_SatU<8>(pan - 8)};
    }
    // The exact option's law: left + right constant, right = pan x 256 / 15 (0 left, 15 right).
    [[gnu::always_inline]] static ZR_FrameGains exactGains(int32_t pan) {
        const int32_t right = (pan * (1 << ZR_EXACT_GAIN_SHIFT) + 7) / 15;
        return {(1 << ZR_EXACT_GAIN_SHIFT) - right, right};
    }
    // The same gains for the block mixer, one of them full, in its 64ths.
    static ZR_PanGains gains(int32_t pan) {
        return pan < 8 ? ZR_PanGains{false, 8 * pan} : ZR_PanGains{true, 8 * (15 - pan)};
    }
    [[gnu::always_inline]] static ZR_BytePair frameReadBounded(const uint8_t*, const ZR_MOD_File* modfile, uint32_t p,
                                                               uint32_t) {
        return s3m_readBounded(modfile, p);
    }
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) { return s3m_readBounded(modfile, p); }
    static const ZR_BlockEngine& engine(uint32_t s);
    static const ZR_ExactEngine& exactEngine(uint32_t s);
};

// An instrument of 16-bit data: the high byte of each value, made unsigned like an 8-bit
// sample byte (flipped for signed data); positions and bounds count values.
struct S3m16MixTraits : S3mMixTraits {
    static constexpr uint32_t kStride = 2;
    static uint32_t flip() { return s3m_signFlip(); }
    using Run = ZR_BlockRun<S3m16MixTraits>;
    [[gnu::always_inline]] static ZR_BytePair frameReadBounded(const uint8_t*, const ZR_MOD_File* modfile, uint32_t p,
                                                               uint32_t flip) {
        return s3m_readBoundedHigh(modfile, p, flip);
    }
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) {
        return s3m_readBoundedHigh(modfile, p, flip());
    }
    // The exact option's whole values (ZR_WholeValue): unsigned data moved down by 32,768.
    static uint32_t wholeFlip() { return S3m.signedSamples ? 0u : 0xFFFF8000u; }
    static ZR_BytePair exactReadBounded(const ZR_MOD_File* modfile, uint32_t p) {
        return s3m_readBoundedWhole(modfile, p, wholeFlip());
    }
};

// The exact option's block mixer reads 16-bit values whole, of the module's sign (Whole), so that
// its runs need no flip.
struct S3m16SignedMixTraits : S3m16MixTraits {
    using Whole = int16_t;
};
struct S3m16UnsignedMixTraits : S3m16MixTraits {
    using Whole = uint16_t;
};

// Signed data (the module's sample format word 1) in the block mixer: the bytes taken as signed,
// around a zero line of 0, which gives the values that flipping them to unsigned would, in runs
// as short as the unsigned ones.
struct S3mSignedMixTraits : S3mMixTraits {
    using Byte = int8_t;
    static constexpr int32_t kZero = 0;
    using Run = ZR_ByteRun<int8_t, 0>;  // the MOD engine's
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) {
        return s3m_readBoundedSigned(modfile, p, 1);
    }
};

// Data of either sign in the frame mixer: each 8-bit byte made unsigned by the module's flip, as
// 16-bit values are (Wide). The game controls' copy of the loop, which signed modules take too.
struct S3mAnySignMixTraits : S3mMixTraits {
    static uint32_t flip() { return s3m_signFlip(); }
    [[gnu::always_inline]] static ZR_BytePair frameReadBounded(const uint8_t*, const ZR_MOD_File* modfile, uint32_t p,
                                                               uint32_t flip) {
        return ZR_BytePair{s3m_sampleByteFlipped(modfile, p, flip), s3m_sampleByteFlipped(modfile, p + 1, flip)};
    }
    static uint32_t wholeFlip() { return 0; }
    static ZR_BytePair exactReadBounded(const ZR_MOD_File* modfile, uint32_t p) {
        return s3m_readBoundedWhole(modfile, p, 0);
    }
};

// The game controls' copy of the frame loop, out of line: the default state's loops keep their
// registers.
[[gnu::noinline]] void s3m_mixAnySign(ZR_MOD_File* modfile) { ZR_Frame_Mix<S3mAnySignMixTraits, true, true>(modfile); }

// 16-bit data of either kind take the one 16-bit run, which flips the values it reads as
// S3m16MixTraits::flip() says.
inline const ZR_BlockEngine& S3mMixTraits::engine(uint32_t s) {
    if (S3m.instruments[s].sixteenBit) return ZR_BlockEngineOf<S3m16MixTraits>;
    return S3m.signedSamples ? ZR_BlockEngineOf<S3mSignedMixTraits> : ZR_BlockEngineOf<S3mMixTraits>;
}
inline const ZR_ExactEngine& S3mMixTraits::exactEngine(uint32_t s) {
    if (S3m.instruments[s].sixteenBit) {
        return S3m.signedSamples ? ZR_ExactEngineOf<S3m16SignedMixTraits> : ZR_ExactEngineOf<S3m16UnsignedMixTraits>;
    }
    return S3m.signedSamples ? ZR_ExactEngineOf<S3mSignedMixTraits> : ZR_ExactEngineOf<S3mMixTraits>;
}

}  // namespace

// The game's controls take the loop that tells 8-bit and 16-bit samples apart in any module: one
// copy of the controls' loop rather than two, for the price of one test per channel there. Out of
// line, so that link-time optimisation does not merge the channel loops into the player's work
// function, where they lose registers to it (the loop counters went to the stack).
[[gnu::noinline]] void ZR_S3M_Mixer(ZR_MOD_File* modfile) {
    // A module of signed data takes the game controls' copy (in the default state it makes the
    // plain frames), which flips its bytes.
    if (MixControl.busy != 0 || S3m.signedSamples) {
        s3m_mixAnySign(modfile);
    } else if (!S3m.hasSixteenBitSamples) {
        ZR_Frame_Mix<S3mMixTraits, false, false>(modfile);
    } else {
        ZR_Frame_Mix<S3mMixTraits, false, true>(modfile);
    }
}

void ZR_S3M_MixerBlock(ZR_MOD_File* modfile, uint32_t frames) { ZR_Block_Mix<S3mMixTraits>(modfile, frames); }

uint16_t ZR_S3M_SamplesPerTick() { return S3m_player.samplesPerTick; }

// Zero, as at power-on: the records hold plain values only.
void ZR_S3M_Reset() {
    std::memset(&S3m, 0, sizeof S3m);
    std::memset(&S3m_player, 0, sizeof S3m_player);
    s3m_pitchScale = {};
}
