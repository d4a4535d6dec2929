// S3M engine. Reads a Scream Tracker 3 module in place: the header and instrument headers when
// the module starts, one packed pattern whenever play enters a new order position, and the
// sample bytes for every output frame.
//
// Every read of module bytes is bounded by the image's `size`, whatever the file holds: a
// damaged file that can still be played plays, one that cannot is refused by the loader.
#include "stm32_zr_modul_s3m.h"
#include "zr_block_mixer.h"

#include <cstring>

s3m_t S3m;
s3m_player_t S3m_player;

const uint16_t s3m_amigaPeriods[110] = {
    27392, 25856, 24384, 23040, 21696, 20480, 19328, 18240, 17216, 16256, 15360, 14496,  // 0
    13696, 12928, 12192, 11520, 10848, 10240, 9664,  9120,  8608,  8128,  7680,  7248,   // 1
    6848,  6464,  6096,  5760,  5424,  5120,  4832,  4560,  4304,  4064,  3840,  3624,   // 2
    3424,  3232,  3048,  2880,  2712,  2560,  2416,  2280,  2152,  2032,  1920,  1812,   // 3
    1712,  1616,  1524,  1440,  1356,  1280,  1208,  1140,  1076,  1016,  960,   906,    // 4
    856,   808,   762,   720,   678,   640,   604,   570,   538,   508,   480,   453,    // 5
    428,   404,   381,   360,   339,   320,   302,   285,   269,   254,   240,   226,    // 6
    214,   202,   190,   180,   170,   160,   151,   143,   135,   127,   120,   113,    // 7
    107,   101,   95,    90,    85,    80,    75,    71,    67,    63,    60,    56,     // 8
    0,     0,  // no note, note off
};

const uint16_t s3m_fineTuneToHz[16] = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                                       7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

namespace {

constexpr uint32_t S3M_MIN_SIZE = 1084;  // the MOD loader uses the same floor
constexpr uint32_t S3M_TAG_OFFSET = 44;
constexpr uint32_t S3M_INSTRUMENT_HEADER_SIZE = 80;
constexpr uint16_t S3M_DEFAULT_MIDDLE_C = 8363;
constexpr uint8_t S3M_MAX_VOLUME = 64;
constexpr uint8_t S3M_FLAG_LOOP = 0x01;
constexpr uint8_t S3M_FLAG_16BIT = 0x04;
constexpr uint8_t S3M_ORDER_END = 255;

// Command numbers (the letter's place in the alphabet).
enum : uint8_t {
    CMD_A = 1, CMD_B, CMD_C, CMD_D, CMD_E, CMD_F, CMD_G, CMD_H, CMD_I, CMD_J, CMD_K, CMD_L,
    CMD_M, CMD_N, CMD_O, CMD_P, CMD_Q, CMD_R, CMD_S, CMD_T, CMD_U,
};
// Sub-commands of S, by the parameter's high nibble.
enum : uint8_t {
    SUB_FINETUNE = 0x2, SUB_VIBRATO_WAVE = 0x3, SUB_TREMOLO_WAVE = 0x4, SUB_PANNING = 0x8,
    SUB_STEREO = 0xA, SUB_PATTERN_LOOP = 0xB, SUB_NOTE_CUT = 0xC, SUB_NOTE_DELAY = 0xD,
    SUB_PATTERN_DELAY = 0xE,
};

// Header fields that lie beyond the image (a truncated file) read as `fallback`.
uint8_t s3m_byteAt(const ZR_MOD_File* modfile, uint32_t offset, uint8_t fallback = 0) {
    return offset < modfile->size ? modfile->table[offset] : fallback;
}

uint16_t s3m_wordAt(const ZR_MOD_File* modfile, uint32_t offset) {
    return static_cast<uint16_t>(s3m_byteAt(modfile, offset) | (s3m_byteAt(modfile, offset + 1) << 8));
}

uint16_t s3m_tempoToSamplesPerTick(uint8_t tempo) {
    const uint32_t ticksPerSecond = (2u * tempo) / 5u;
    return ticksPerSecond == 0 ? 0 : static_cast<uint16_t>(41015u / ticksPerSecond);
}

// Note to period with the instrument's middle-C rate; 32-bit signed arithmetic, truncated to 16
// bits. A rate of 0 cannot reach here (the loader and S2x only store non-zero rates); it would
// give 0 like every division by 0 in the player.
uint16_t s3m_notePeriod(uint16_t note, uint8_t instrument) {
    const int32_t rate = S3m.instruments[instrument].middleC;
    if (rate == 0) return 0;
    return static_cast<uint16_t>(static_cast<int32_t>(s3m_amigaPeriods[note]) * 8363 / rate);
}

// Period to 22.10 step: unsigned division of the sign-extended period, quotient truncated to 16
// bits. Period 0 gives 0; a negative period exceeds `amiga` as unsigned and gives 0 as well.
void s3m_setStep(uint8_t channel, int32_t period) {
    const uint32_t divisor = static_cast<uint32_t>(period);
    Mixer.channelFrequency[channel] =
        divisor == 0 ? 0 : static_cast<uint16_t>(S3m_player.amiga / divisor);
}

void s3m_clearInstrument(S3M_Instrument_t& instrument) {
    std::memset(&instrument, 0, sizeof instrument);
    instrument.middleC = S3M_DEFAULT_MIDDLE_C;
}

int8_t s3m_clampVolume(int32_t volume) {
    if (volume > S3M_MAX_VOLUME) volume = S3M_MAX_VOLUME;
    if (volume < 0) volume = 0;
    return static_cast<int8_t>(volume);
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
    instrument.length = static_cast<uint16_t>(h[16] | (h[17] << 8));
    instrument.loopBegin = static_cast<uint16_t>(h[20] | (h[21] << 8));
    instrument.loopEnd = static_cast<uint16_t>(h[24] | (h[25] << 8));
    // A default volume above 64 is taken as 64: the volume reaches the mixer unchanged, whose
    // sums would otherwise wrap (and a byte above 127 turns negative in the signed `volume`).
    instrument.volume = h[28] > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : h[28];
    const uint8_t flags = h[31];
    instrument.loop = (flags & S3M_FLAG_LOOP) != 0;
    const uint16_t rate = static_cast<uint16_t>(h[32] | (h[33] << 8));
    instrument.middleC = rate == 0 ? S3M_DEFAULT_MIDDLE_C : rate;
    std::memcpy(instrument.name, h + 48, 28);
    instrument.name[28] = 0;

    // 16-bit sample data played as bytes would be noise: such a sample is silent, as one
    // without data is, and the module plays on.
    if ((flags & S3M_FLAG_16BIT) != 0) instrument.length = 0;

    // Sample data must lie inside the image, and within its first 1 MB: the played window
    // counts only the pointer's low word, so data that the high byte places beyond 1 MB would
    // be taken from the wrong place (or, with a low word of 0, from one byte before the image).
    // Such a sample is empty, as is one starting beyond the image or at a pointer of 0 (the
    // file header); data running past the end of the image are cut short there. The mixer
    // relies on this: it reads the bytes before a sample's (or loop's) end without a bound.
    const uint32_t start = static_cast<uint32_t>(instrument.sampleParapointer) << 4;
    if (instrument.length != 0) {
        if (pointerHigh != 0 || start == 0 || start >= modfile->size) {
            instrument.length = 0;
        } else if (start + instrument.length > modfile->size) {
            instrument.length = static_cast<uint16_t>(modfile->size - start);
        }
    }
    if (instrument.loopEnd > instrument.length) instrument.loopEnd = instrument.length;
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

    S3m.globalVolume = t[48];
    S3m_player.speed = t[49];
    S3m_player.samplesPerTick = s3m_tempoToSamplesPerTick(t[50]);
    const uint8_t masterVolume = t[51];
    const uint8_t defaultPanning = t[53];

    S3m.numberOfChannels = 0;
    std::memset(S3m.channelRemapping, 255, sizeof S3m.channelRemapping);
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        const uint8_t setting = t[64 + c];
        if (setting > 15) continue;  // muted, unused or not a sample channel
        S3m.channelRemapping[c] = S3m.numberOfChannels;
        Mixer.channelPanning[S3m.numberOfChannels] = setting <= 7 ? 3 : 12;
        ++S3m.numberOfChannels;
    }
    if (S3m.numberOfChannels == 0) return S3M_LOAD_NO_CHANNELS;

    // Order list, copied and then compacted in place: markers (254) and end marks (255) are
    // dropped, and the copied bytes behind the compacted entries stay as they were. Order bytes
    // beyond the image read as end marks.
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
    // A module with nothing to play is refused: with an empty list the sequencer would play the
    // bytes behind position 0 and never end.
    if (S3m.songLength == 0) return S3M_LOAD_EMPTY_ORDERS;

    // Parapointer words beyond the image read as 0, which the loaders take as "nothing there".
    const uint32_t instrumentList = 96u + orderCount;
    const uint32_t patternList = instrumentList + 2u * instrumentCount;
    for (uint16_t i = 0; i < S3m.numberOfInstruments; ++i) {
        S3m.instrumentParapointers[i] = s3m_wordAt(modfile, instrumentList + 2u * i);
    }
    // Pattern numbers at or above the pattern count get parapointer 0, an empty pattern.
    for (uint16_t p = 0; p < S3M_MAX_PATTERNS; ++p) {
        S3m.patternParapointers[p] = p < patternsKept ? s3m_wordAt(modfile, patternList + 2u * p) : 0;
    }

    if (defaultPanning == 252) {
        const uint32_t panTable = patternList + 2u * patternCount;
        for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            const uint8_t b = s3m_byteAt(modfile, panTable + c);
            if ((b & 0x20) != 0 && S3m.channelRemapping[c] <= 13) {
                Mixer.channelPanning[S3m.channelRemapping[c]] = b & 0x0F;
            }
        }
    }
    if ((masterVolume & 0x80) == 0) {  // mono
        for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) Mixer.channelPanning[c] = 8;
    }

    // Every slot starts as power-up leaves it (empty, 8363 Hz), so that an instrument number the
    // module does not define is silent rather than a sample of a module played before, whose
    // bounds would point into this image at random.
    for (uint8_t i = 0; i < S3M_MAX_INSTRUMENTS; ++i) s3m_clearInstrument(S3m.instruments[i]);
    for (uint8_t i = 0; i < S3m.numberOfInstruments; ++i) s3m_loadInstrument(modfile, i);
    return S3M_LOAD_OK;
}

void s3m_loadSamples() {
    for (uint8_t i = 0; i < S3m.numberOfInstruments; ++i) {
        const S3M_Instrument_t& instrument = S3m.instruments[i];
        if (instrument.length == 0) continue;  // the mixer never plays it
        const uint32_t base = static_cast<uint32_t>(instrument.sampleParapointer) * 16u - 1u;
        Mixer.sampleBegin[i] = base;
        Mixer.sampleEnd[i] = base + instrument.length;
        const int32_t loopLength = static_cast<int32_t>(instrument.loopEnd) - instrument.loopBegin;
        if (instrument.loop && loopLength > 2) {
            Mixer.sampleLoopBegin[i] = base + instrument.loopBegin;
            Mixer.sampleLoopLength[i] = static_cast<uint16_t>(loopLength);
            Mixer.sampleLoopEnd[i] = base + instrument.loopEnd;
        } else {
            Mixer.sampleLoopBegin[i] = 0;
            Mixer.sampleLoopLength[i] = 0;
            Mixer.sampleLoopEnd[i] = 0;
        }
    }
}

void s3m_loadPattern(ZR_MOD_File* modfile, uint8_t pattern) {
    S3M_Pattern_t& p = S3m_player.currentPattern;
    for (uint8_t r = 0; r < ZR_ROWS_PER_PATTERN; ++r) {
        for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            p.note[r][c] = S3M_NOTE_NONE;
            p.instrumentNumber[r][c] = 0;
            p.volume[r][c] = S3M_VOLUME_NONE;
            p.effectNumber[r][c] = 0;
            p.effectParameter[r][c] = 0;
        }
    }
    // Parapointer 0 (a pattern the file does not hold) is an empty pattern, and so is one that
    // lies beyond the image. Decoding stops at the end of the image: an entry whose bytes are
    // not all there is dropped and the rows after it stay empty.
    const uint32_t parapointer = S3m.patternParapointers[pattern];
    if (parapointer == 0) return;
    uint32_t pos = parapointer * 16u + 2u;
    const uint32_t size = modfile->size;
    const uint8_t* t = modfile->table;

    uint8_t row = 0;
    while (row < ZR_ROWS_PER_PATTERN) {
        if (pos >= size) return;
        const uint8_t w = t[pos++];
        if (w == 0) {
            ++row;
            continue;
        }
        const uint32_t entryBytes = ((w & 0x20) ? 2u : 0u) + ((w & 0x40) ? 1u : 0u) + ((w & 0x80) ? 2u : 0u);
        if (entryBytes > size - pos) return;
        const uint8_t fileChannel = w & 0x1F;
        const uint8_t channel = fileChannel < ZR_MAX_CHANNELS ? S3m.channelRemapping[fileChannel] : 255;
        if (channel >= ZR_MAX_CHANNELS) {
            pos += entryBytes;
            continue;
        }
        if (w & 0x20) {
            const uint8_t n = t[pos++];
            if (n == 254) {
                p.note[row][channel] = S3M_NOTE_OFF;
            } else if (n == 255) {
                p.note[row][channel] = S3M_NOTE_NONE;
            } else {
                p.note[row][channel] = static_cast<uint16_t>((n >> 4) * 12 + (n & 0x0F));
            }
            // Instrument numbers above 99 lie beyond the instrument records and sample slots:
            // they are taken as no instrument.
            const uint8_t instrument = t[pos++];
            p.instrumentNumber[row][channel] = instrument <= S3M_MAX_INSTRUMENTS ? instrument : 0;
        }
        if (w & 0x40) p.volume[row][channel] = t[pos++];
        if (w & 0x80) {
            p.effectNumber[row][channel] = t[pos++];
            p.effectParameter[row][channel] = t[pos++];
        }
    }
}

void s3m_initVar() {
    S3m_player.amiga = 0x57400;
    S3m_player.tick = S3m_player.speed;
    S3m_player.row = 0;
    S3m_player.orderIndex = 0;
    S3m_player.oldOrderIndex = 255;
    S3m_player.patternDelay = 0;
    S3m_player.orderRequested = false;
    for (uint8_t c = 0; c < S3m.numberOfChannels; ++c) {
        S3m_player.patternLoopCount[c] = 0;
        S3m_player.patternLoopRow[c] = 0;
        S3m_player.lastAmigaPeriod[c] = 0;
        S3m_player.waveControl[c] = 0;
        S3m_player.vibratoSpeed[c] = 0;
        S3m_player.vibratoDepth[c] = 0;
        S3m_player.vibratoPos[c] = 0;
        S3m_player.tremoloSpeed[c] = 0;
        S3m_player.tremoloDepth[c] = 0;
        S3m_player.tremoloPos[c] = 0;
        S3m_player.tremorOnOff[c] = 0;
        S3m_player.tremorCount[c] = 0;
        Mixer.channelSampleOffset[c] = 0;
        Mixer.channelFrequency[c] = 0;
        Mixer.channelVolume[c] = 0;
    }
    ZR_Ring_Reset();
}

uint8_t ZR_S3M_Init(ZR_MOD_File* modfile) {
    const uint8_t result = s3m_loadHeader(modfile);
    if (result != S3M_LOAD_OK) return result;
    s3m_loadSamples();
    s3m_initVar();
    return S3M_LOAD_OK;
}

namespace {

// A jump that the game asked for: this play step becomes the row start of row 0 of the
// requested position, as after an order jump (B) in the song. Speed, tempo and every channel's
// note, volume and effect memories go on; a pending pattern delay and the channels' pattern
// loops belong to the pattern left behind and are dropped.
void s3m_takeOrderRequest() {
    s3m_player_t& p = S3m_player;
    p.orderRequested = false;
    p.orderIndex = p.requestedOrder;
    p.row = 0;
    p.tick = p.speed;
    p.patternDelay = 0;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        p.patternLoopCount[c] = 0;
        p.patternLoopRow[c] = 0;
    }
}

// C-4: the pitch at which a sample played as an effect sounds at its own middle-C rate.
constexpr uint16_t S3M_NOTE_C4 = 48;

}  // namespace

uint8_t ZR_S3M_SetOrder(uint8_t order) {
    if (order >= S3m.songLength) return 1;
    S3m_player.requestedOrder = order;
    S3m_player.orderRequested = true;
    return 0;
}

void ZR_S3M_GetPosition(ZR_Position_t* position) {
    const s3m_player_t& p = S3m_player;
    const bool started = p.oldOrderIndex != 255;  // 255 until the first row decodes its pattern
    position->order = started ? p.oldOrderIndex : p.orderIndex;
    position->row = started ? p.lastRow : p.row;
    position->pattern = S3m.order[position->order];
}

uint8_t ZR_S3M_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect) {
    if (number == 0 || number > S3m.numberOfInstruments || number > S3M_MAX_INSTRUMENTS) return 1;
    const uint8_t i = static_cast<uint8_t>(number - 1);
    const S3M_Instrument_t& instrument = S3m.instruments[i];
    if (instrument.length == 0) return 1;
    // The loader placed the sample (cut to the image) and its loop in Mixer; its first stored
    // byte follows sampleBegin.
    effect->data = modfile->table + Mixer.sampleBegin[i] + 1;
    effect->length = instrument.length;
    effect->loopLength = Mixer.sampleLoopLength[i];
    effect->loopBegin = effect->loopLength != 0 ? instrument.loopBegin : 0;
    const uint32_t period = s3m_notePeriod(S3M_NOTE_C4, i);
    effect->step = period == 0 ? 0 : static_cast<uint16_t>(S3m_player.amiga / period);
    effect->volume = instrument.volume;
    effect->panning = 64;
    effect->isUnsigned = 1;
    return 0;
}

uint8_t ZR_S3M_Play(ZR_MOD_File* modfile, uint8_t loop) {
    s3m_player_t& p = S3m_player;
    if (p.orderRequested) s3m_takeOrderRequest();
    if (p.tick == p.speed) {
        p.tick = 0;
        if (p.row == ZR_ROWS_PER_PATTERN) {
            p.row = 0;
            // Counted in full width: with 256 entries the 8-bit position would wrap to 0 before
            // it could equal the song length, and such a song would never end.
            const uint16_t next = static_cast<uint16_t>(p.orderIndex + 1);
            p.orderIndex = static_cast<uint8_t>(next);
            if (next == S3m.songLength) {
                p.orderIndex = 0;
                if (loop == 0) return 1;
            }
        }
        if (p.patternDelay != 0) {
            --p.patternDelay;
        } else {
            if (p.orderIndex != p.oldOrderIndex) s3m_loadPattern(modfile, S3m.order[p.orderIndex]);
            p.oldOrderIndex = p.orderIndex;
            s3m_processRow();
        }
    } else {
        s3m_processTick();
    }
    ++p.tick;
    return 0;
}

void s3m_tremor(uint8_t channel) {
    s3m_player_t& p = S3m_player;
    const uint8_t on = static_cast<uint8_t>((p.tremorOnOff[channel] >> 4) + 1);
    const uint8_t off = static_cast<uint8_t>((p.tremorOnOff[channel] & 0x0F) + 1);
    p.tremorCount[channel] = static_cast<uint8_t>(p.tremorCount[channel] % (on + off));
    Mixer.channelVolume[channel] = p.tremorCount[channel] < on ? static_cast<uint8_t>(p.volume[channel]) : 0;
    ++p.tremorCount[channel];
}

void s3m_processRow() {
    static bool jumpFlag;
    static bool breakFlag;
    static uint8_t retriggerSample;
    static uint16_t sampleOffset;
    static uint8_t effectParameterX;
    static uint8_t effectParameterY;

    s3m_player_t& p = S3m_player;
    const S3M_Pattern_t& pattern = p.currentPattern;
    p.lastRow = p.row;
    ++p.row;
    jumpFlag = false;
    breakFlag = false;
    const uint8_t r = p.lastRow;

    for (uint8_t ch = 0; ch < S3m.numberOfChannels; ++ch) {
        const uint16_t note = pattern.note[r][ch];
        const uint8_t instrumentNumber = pattern.instrumentNumber[r][ch];
        const uint8_t columnVolume = pattern.volume[r][ch];
        const uint8_t effect = pattern.effectNumber[r][ch];
        const uint8_t parameter = pattern.effectParameter[r][ch];
        effectParameterX = parameter >> 4;
        effectParameterY = parameter & 0x0F;
        const uint8_t x = effectParameterX;
        const uint8_t y = effectParameterY;
        const bool noteDelay = effect == CMD_S && x == SUB_NOTE_DELAY;
        sampleOffset = 0;

        if (instrumentNumber != 0) {
            p.lastInstrumentNumber[ch] = static_cast<uint8_t>(instrumentNumber - 1);
            if (!noteDelay) p.volume[ch] = static_cast<int8_t>(S3m.instruments[p.lastInstrumentNumber[ch]].volume);
        }

        if (note <= S3M_NOTE_LAST) {
            p.lastNote[ch] = note;
            p.amigaPeriod[ch] = s3m_notePeriod(note, p.lastInstrumentNumber[ch]);
            if (effect != CMD_G && effect != CMD_L) p.lastAmigaPeriod[ch] = static_cast<int16_t>(p.amigaPeriod[ch]);
            if ((p.waveControl[ch] & 0x80) == 0) p.vibratoPos[ch] = 0;
            if ((p.waveControl[ch] & 0x08) == 0) p.tremoloPos[ch] = 0;
            p.tremorCount[ch] = 0;
            retriggerSample = 1;
        } else {
            retriggerSample = 0;
        }

        if (columnVolume <= S3M_MAX_VOLUME) p.volume[ch] = static_cast<int8_t>(columnVolume);
        if (note == S3M_NOTE_OFF) p.volume[ch] = 0;

        switch (effect) {
        case CMD_A:
            p.speed = parameter;
            break;
        case CMD_B:
            p.orderIndex = parameter;
            if (p.orderIndex >= S3m.songLength) p.orderIndex = 0;
            p.row = 0;
            jumpFlag = true;
            break;
        case CMD_C: {
            p.row = static_cast<uint8_t>(10 * x + y);
            if (p.row > 63) p.row = 0;
            if (!jumpFlag && !breakFlag) {
                const uint16_t next = static_cast<uint16_t>(p.orderIndex + 1);
                p.orderIndex = next >= S3m.songLength ? 0 : static_cast<uint8_t>(next);
            }
            breakFlag = true;
            break;
        }
        case CMD_D: {
            if (parameter != 0) p.lastVolumeSlide[ch] = parameter;
            const uint8_t sx = p.lastVolumeSlide[ch] >> 4;
            const uint8_t sy = p.lastVolumeSlide[ch] & 0x0F;
            int32_t volume = p.volume[ch];
            if (sy == 15) {
                volume += sx;
            } else if (sx == 15) {
                volume -= sy;
            }
            if (S3m.fastVolumeSlides) {
                if (sy == 0) volume += sx;
                if (sx == 0) volume -= sy;
            }
            p.volume[ch] = s3m_clampVolume(volume);
            break;
        }
        case CMD_E:
        case CMD_F: {
            if (parameter != 0) p.lastPortamento[ch] = parameter;
            const uint8_t px = p.lastPortamento[ch] >> 4;
            const uint8_t py = p.lastPortamento[ch] & 0x0F;
            uint16_t amount = 0;
            if (px == 15) {
                amount = static_cast<uint16_t>(4 * py);
            } else if (px == 14) {
                amount = py;
            }
            const uint16_t period = static_cast<uint16_t>(p.lastAmigaPeriod[ch]);
            p.lastAmigaPeriod[ch] = static_cast<int16_t>(
                effect == CMD_E ? static_cast<uint16_t>(period + amount) : static_cast<uint16_t>(period - amount));
            break;
        }
        case CMD_G:
            if (parameter != 0) p.portamentoSpeed[ch] = parameter;
            p.portamentoNote[ch] = p.amigaPeriod[ch];
            retriggerSample = 0;
            break;
        case CMD_H:
        case CMD_U:
            if (x != 0) p.vibratoSpeed[ch] = x;
            if (y != 0) p.vibratoDepth[ch] = y;
            break;
        case CMD_I:
            if (parameter != 0) p.tremorOnOff[ch] = parameter;
            s3m_tremor(ch);
            break;
        case CMD_K:
            if (parameter != 0) p.lastVolumeSlide[ch] = parameter;
            break;
        case CMD_L:
            if (parameter != 0) p.lastVolumeSlide[ch] = parameter;
            p.portamentoNote[ch] = p.amigaPeriod[ch];
            retriggerSample = 0;
            break;
        case CMD_O: {
            sampleOffset = static_cast<uint16_t>(parameter * 256);
            const uint16_t length = S3m.instruments[p.lastInstrumentNumber[ch]].length;
            if (length < sampleOffset) sampleOffset = length;
            break;
        }
        case CMD_Q:
            if (parameter != 0) {
                p.retriggerVolumeSlide[ch] = x;
                p.retriggerSpeed[ch] = y;
            }
            break;
        case CMD_R:
            if (x != 0) p.tremoloSpeed[ch] = x;
            if (y != 0) p.tremoloDepth[ch] = y;
            break;
        case CMD_S:
            switch (x) {
            case SUB_FINETUNE:
                S3m.instruments[p.lastInstrumentNumber[ch]].middleC = s3m_fineTuneToHz[y];
                break;
            case SUB_VIBRATO_WAVE:
                p.waveControl[ch] = static_cast<uint8_t>((p.waveControl[ch] & 0xF0) | y);
                break;
            case SUB_TREMOLO_WAVE:
                p.waveControl[ch] = static_cast<uint8_t>((p.waveControl[ch] & 0x0F) | (y << 4));
                break;
            case SUB_PANNING:
                Mixer.channelPanning[ch] = y;
                break;
            case SUB_STEREO:
                Mixer.channelPanning[ch] = y > 7 ? static_cast<uint8_t>(y - 8) : static_cast<uint8_t>(y + 8);
                break;
            case SUB_PATTERN_LOOP:
                if (y == 0) {
                    p.patternLoopRow[ch] = p.row;
                } else {
                    if (p.patternLoopCount[ch] != 0) {
                        --p.patternLoopCount[ch];
                    } else {
                        p.patternLoopCount[ch] = y;
                    }
                    if (p.patternLoopCount[ch] != 0) {
                        // A loop end without a recorded start (the row is still 0) goes back to
                        // row 0 of the pattern.
                        p.row = p.patternLoopRow[ch] == 0 ? 0 : static_cast<uint8_t>(p.patternLoopRow[ch] - 1);
                    }
                }
                break;
            case SUB_NOTE_DELAY:
                retriggerSample = 0;
                break;
            case SUB_PATTERN_DELAY:
                p.patternDelay = y;
                break;
            default:
                break;
            }
            break;
        case CMD_T:
            p.samplesPerTick = s3m_tempoToSamplesPerTick(parameter);
            break;
        default:
            break;
        }

        if (retriggerSample == 1) Mixer.channelSampleOffset[ch] = static_cast<uint32_t>(sampleOffset) * 1024u;
        if (retriggerSample == 1 ||
            (p.lastAmigaPeriod[ch] != 0 && effect != CMD_H && effect != CMD_K && effect != CMD_U && !noteDelay)) {
            s3m_setStep(ch, p.lastAmigaPeriod[ch]);
        }
        if (instrumentNumber != 0) Mixer.channelSampleNumber[ch] = p.lastInstrumentNumber[ch];
        if (effect != CMD_I && effect != CMD_R) Mixer.channelVolume[ch] = static_cast<uint8_t>(p.volume[ch]);
    }
}

void s3m_volumeSlide(uint8_t channel) {
    s3m_player_t& p = S3m_player;
    const uint8_t sx = p.lastVolumeSlide[channel] >> 4;
    const uint8_t sy = p.lastVolumeSlide[channel] & 0x0F;
    int32_t volume = p.volume[channel];
    if (sy == 0) volume += sx;
    if (sx == 0) volume -= sy;
    p.volume[channel] = s3m_clampVolume(volume);
    Mixer.channelVolume[channel] = static_cast<uint8_t>(p.volume[channel]);
}

void s3m_portamento(uint8_t channel) {
    s3m_player_t& p = S3m_player;
    const int32_t s = p.portamentoSpeed[channel] * 4;
    const int32_t target = p.portamentoNote[channel];
    if (p.lastAmigaPeriod[channel] < target) {
        int32_t period = p.lastAmigaPeriod[channel] + s;
        if (period > target) period = target;
        p.lastAmigaPeriod[channel] = static_cast<int16_t>(period);
    }
    if (p.lastAmigaPeriod[channel] > target) {
        int32_t period = p.lastAmigaPeriod[channel] - s;
        if (period < target) period = target;
        p.lastAmigaPeriod[channel] = static_cast<int16_t>(period);
    }
    s3m_setStep(channel, p.lastAmigaPeriod[channel]);
}

namespace {

// Waveform value 0..255 at a signed position -32..31 for wave form bits 0..1 of `form`.
uint16_t s3m_waveform(uint8_t form, int8_t position, uint16_t& temp) {
    temp = static_cast<uint8_t>(position) & 31;
    switch (form & 3) {
    case 0:
        return s3m_sine[temp];
    case 1:
        return position < 0 ? static_cast<uint16_t>(255 - temp * 8) : static_cast<uint16_t>(temp * 8);
    case 2:
        return 255;
    default:
        return static_cast<uint16_t>(ZR_Random() & 0xFF);
    }
}

int8_t s3m_advancePosition(int8_t position, uint8_t speed) {
    int32_t next = static_cast<int8_t>(static_cast<uint8_t>(position + speed));
    if (next > 31) next -= 64;
    return static_cast<int8_t>(next);
}

}  // namespace

void s3m_vibrato(uint8_t channel, bool fine) {
    static uint16_t temp;
    static uint16_t delta;
    s3m_player_t& p = S3m_player;
    const int8_t position = p.vibratoPos[channel];
    delta = s3m_waveform(p.waveControl[channel], position, temp);
    delta = static_cast<uint16_t>(delta * p.vibratoDepth[channel]);
    delta = fine ? static_cast<uint16_t>(delta >> 7) : static_cast<uint16_t>(delta >> 5);
    const int32_t base = p.lastAmigaPeriod[channel];
    s3m_setStep(channel, position >= 0 ? base + delta : base - delta);
    p.vibratoPos[channel] = s3m_advancePosition(position, p.vibratoSpeed[channel]);
}

void s3m_tremolo(uint8_t channel) {
    static uint16_t temp;
    static uint16_t delta;
    s3m_player_t& p = S3m_player;
    const int8_t position = p.tremoloPos[channel];
    delta = s3m_waveform(static_cast<uint8_t>(p.waveControl[channel] >> 4), position, temp);
    delta = static_cast<uint16_t>(static_cast<uint16_t>(delta * p.tremoloDepth[channel]) >> 6);
    const int32_t volume = p.volume[channel];
    if (position >= 0) {
        if (volume + delta > S3M_MAX_VOLUME) delta = static_cast<uint16_t>(S3M_MAX_VOLUME - volume);
        Mixer.channelVolume[channel] = static_cast<uint8_t>(volume + delta);
    } else {
        if (volume - delta < 0) delta = static_cast<uint16_t>(volume);
        Mixer.channelVolume[channel] = static_cast<uint8_t>(volume - delta);
    }
    p.tremoloPos[channel] = s3m_advancePosition(position, p.tremoloSpeed[channel]);
}

void s3m_processTick() {
    static uint8_t effectParameterX;
    static uint8_t effectParameterY;
    s3m_player_t& p = S3m_player;
    const S3M_Pattern_t& pattern = p.currentPattern;
    const uint8_t r = p.lastRow;

    for (uint8_t ch = 0; ch < S3m.numberOfChannels; ++ch) {
        if (p.lastAmigaPeriod[ch] == 0) continue;
        const uint16_t note = pattern.note[r][ch];
        const uint8_t instrumentNumber = pattern.instrumentNumber[r][ch];
        const uint8_t columnVolume = pattern.volume[r][ch];
        const uint8_t effect = pattern.effectNumber[r][ch];
        const uint8_t parameter = pattern.effectParameter[r][ch];
        effectParameterX = parameter >> 4;
        effectParameterY = parameter & 0x0F;
        const uint8_t x = effectParameterX;
        const uint8_t y = effectParameterY;

        switch (effect) {
        case CMD_D:
            s3m_volumeSlide(ch);
            break;
        case CMD_E:
        case CMD_F:
            if (p.lastPortamento[ch] < 0xE0) {
                const uint16_t amount = static_cast<uint16_t>(4 * p.lastPortamento[ch]);
                const uint16_t period = static_cast<uint16_t>(p.lastAmigaPeriod[ch]);
                p.lastAmigaPeriod[ch] = static_cast<int16_t>(
                    effect == CMD_E ? static_cast<uint16_t>(period + amount) : static_cast<uint16_t>(period - amount));
            }
            s3m_setStep(ch, p.lastAmigaPeriod[ch]);
            break;
        case CMD_G:
            s3m_portamento(ch);
            break;
        case CMD_H:
            s3m_vibrato(ch, false);
            break;
        case CMD_I:
            s3m_tremor(ch);
            break;
        case CMD_J:
            if (parameter != 0) {
                const uint8_t phase = static_cast<uint8_t>(p.tick % 3);
                if (phase == 0) {
                    s3m_setStep(ch, p.lastAmigaPeriod[ch]);
                } else {
                    const uint16_t n = static_cast<uint16_t>(p.lastNote[ch] + (phase == 1 ? x : y));
                    if (n < 110) {
                        s3m_setStep(ch, static_cast<int16_t>(s3m_notePeriod(n, p.lastInstrumentNumber[ch])));
                    }
                }
            }
            break;
        case CMD_K:
            s3m_vibrato(ch, false);
            s3m_volumeSlide(ch);
            break;
        case CMD_L:
            s3m_portamento(ch);
            s3m_volumeSlide(ch);
            break;
        case CMD_Q:
            if (p.retriggerSpeed[ch] != 0 && p.tick % p.retriggerSpeed[ch] == 0) {
                if (p.retriggerVolumeSlide[ch] != 0) {
                    int32_t volume = p.volume[ch];
                    switch (p.retriggerVolumeSlide[ch]) {
                    case 1: volume -= 1; break;
                    case 2: volume -= 2; break;
                    case 3: volume -= 4; break;
                    case 4: volume -= 8; break;
                    case 5: volume -= 16; break;
                    case 6: volume = volume * 2 / 3; break;
                    case 7: volume = volume / 2; break;
                    case 9: volume += 1; break;
                    case 10: volume += 2; break;
                    case 11: volume += 4; break;
                    case 12: volume += 8; break;
                    case 13: volume += 16; break;
                    case 14: volume = volume * 3 / 2; break;
                    case 15: volume = volume * 2; break;
                    default: break;  // 8: unchanged
                    }
                    p.volume[ch] = s3m_clampVolume(volume);
                    Mixer.channelVolume[ch] = static_cast<uint8_t>(p.volume[ch]);
                }
                Mixer.channelSampleOffset[ch] = 0;
            }
            break;
        case CMD_R:
            s3m_tremolo(ch);
            break;
        case CMD_S:
            if (x == SUB_NOTE_CUT) {
                if (p.tick == y) {
                    p.volume[ch] = 0;
                    Mixer.channelVolume[ch] = 0;
                }
            } else if (x == SUB_NOTE_DELAY) {
                if (p.tick == y) {
                    if (instrumentNumber != 0) {
                        p.volume[ch] = static_cast<int8_t>(S3m.instruments[p.lastInstrumentNumber[ch]].volume);
                    }
                    if (columnVolume <= S3M_MAX_VOLUME) p.volume[ch] = static_cast<int8_t>(columnVolume);
                    if (note <= S3M_NOTE_LAST) Mixer.channelSampleOffset[ch] = 0;
                    s3m_setStep(ch, p.lastAmigaPeriod[ch]);
                    Mixer.channelVolume[ch] = static_cast<uint8_t>(p.volume[ch]);
                }
            }
            break;
        case CMD_U:
            s3m_vibrato(ch, true);
            break;
        default:
            break;
        }
    }
}

namespace {

// A sample byte at or beyond the end of the image reads as 128, the zero line. This arises for
// the partner byte of the last stored byte of the sample stored last in the image, and for a
// looping channel that lies far past its loop end (or whose step is longer than its loop).
inline uint8_t s3m_sampleByte(const ZR_MOD_File* modfile, uint32_t offset) {
    return offset < modfile->size ? modfile->table[offset] : 128;
}

[[gnu::always_inline]] inline ZR_BytePair s3m_readBounded(const ZR_MOD_File* modfile, uint32_t p) {  // beyond the image: 128, silence
    return ZR_BytePair{s3m_sampleByte(modfile, p), s3m_sampleByte(modfile, p + 1)};
}

// What the S3M member of the block mixer differs in (see zr_block_mixer.h).
struct S3mBlockTraits {
    using Byte = uint8_t;
    static constexpr int32_t kZero = 128;
    static constexpr int kGainShift = 3;
    static uint32_t channels() { return S3m.numberOfChannels; }
    static bool playable(uint32_t s) { return S3m.instruments[s].length != 0; }
    // Left gain 8 below 8, else 15 - p; right gain 8 above 7, else p.
    static ZR_PanGains gains(int32_t pan) { return pan < 8 ? ZR_PanGains{false, pan} : ZR_PanGains{true, 15 - pan}; }
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) { return s3m_readBounded(modfile, p); }
};

// One frame of every channel. The game's controls (mutes, the song's volume, effect voices) have
// a copy of the loop of their own, so that the loop of the default state stays as short as it is
// without them.
template <bool Busy>
[[gnu::always_inline]] inline void s3m_mixFrame(ZR_MOD_File* modfile) {
    // The working values are set afresh in every call and nothing reads them between calls, so
    // they live in registers here.
    const uint8_t* const table = modfile->table;
    // The two sums wrap in 16 bits; adding in 32 bits and truncating once at the end gives the
    // same 16-bit result, in whatever order the channels are added. They are visited from the
    // last down, so the loop ends at channel 0 and keeps no channel count in a register.
    int32_t sumL = 0;
    int32_t sumR = 0;
    const uint32_t muteMask = Busy ? MixControl.muteMask : 0;
    for (uint32_t channel = S3m.numberOfChannels; channel-- != 0;) {
        const uint32_t step = Mixer.channelFrequency[channel];
        if (step == 0) continue;  // stopped: its instrument is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        if (S3m.instruments[s].length == 0) continue;
        uint32_t position = Mixer.channelSampleOffset[channel] + step;
        const int32_t volume = Mixer.channelVolume[channel];
        if (volume == 0) {
            Mixer.channelSampleOffset[channel] = position;
            continue;
        }
        const auto read = [table](uint32_t p) { return ZR_BytePair{table[p], table[p + 1]}; };
        const auto readBounded = [modfile](uint32_t p) { return s3m_readBounded(modfile, p); };
        const auto [current, next] = ZR_Mixer_Advance(channel, s, position, read, readBounded);
        if (Busy && ZR_Mixer_IsMuted(muteMask, channel)) continue;  // kept in time, not heard
        int32_t out = (current - 128) + (((next - current) * static_cast<int32_t>(position & 1023u)) >> 10);
        // Scaled by 16, then by volume / 64 rounded down: one shift by 2 gives the same.
        out = (out * volume) >> 2;
        const int32_t pan = Mixer.channelPanning[channel];
        const int32_t gainLeft = pan < 8 ? 8 : 15 - pan;
        const int32_t gainRight = pan > 7 ? 8 : pan;
        sumL += (out * gainLeft) >> 3;
        sumR += (out * gainRight) >> 3;
    }
    if (Busy) {
        ZR_Mixer_FinishFrame(sumL, sumR);
    } else {
        ZR_Mixer_PushFrame(sumL, sumR);
    }
}

}  // namespace

void ZR_S3M_Mixer(ZR_MOD_File* modfile) {
    if (MixControl.busy != 0) {
        s3m_mixFrame<true>(modfile);
    } else {
        s3m_mixFrame<false>(modfile);
    }
}

void ZR_S3M_MixerBlock(ZR_MOD_File* modfile, uint32_t frames) { ZR_Block_Mix<S3mBlockTraits>(modfile, frames); }
