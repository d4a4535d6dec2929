#include "stm32_zr_modul_mod.h"
#include "zr_block_mixer.h"
#include "zr_exact_block_mixer.h"
#include "zr_frame_mixer.h"

#include <array>
#include <cstring>

mod_t Mod;
mod_player_t Mod_player;

namespace {

// The periods as the image stores them, a quarter of the table's size: the entries of the two
// highest octaves (all below 256) whole, one byte each, and each entry below as twice the entry
// an octave up plus a carry of -1, 0 or 1, two bits each.
constexpr uint32_t MOD_PERIOD_OCTAVE = 96;  // 12 semitones of 8 fine-tune steps
constexpr uint32_t MOD_PERIODS_WHOLE = 2 * MOD_PERIOD_OCTAVE;
struct mod_packedPeriods_t {
    uint8_t whole[MOD_NUMBER_OF_PERIODS - MOD_PERIODS_WHOLE];
    uint8_t carry[MOD_PERIODS_WHOLE / 4];  // entry i: period - 2 x period(i + octave) + 1
};

constexpr mod_packedPeriods_t mod_packPeriods() {
    mod_packedPeriods_t packed{};
    for (uint32_t i = MOD_PERIODS_WHOLE; i < MOD_NUMBER_OF_PERIODS; ++i) {
        packed.whole[i - MOD_PERIODS_WHOLE] = static_cast<uint8_t>(mod_amigaPeriods[i]);
    }
    for (uint32_t i = 0; i < MOD_PERIODS_WHOLE; ++i) {
        const int32_t carry = mod_amigaPeriods[i] - 2 * mod_amigaPeriods[i + MOD_PERIOD_OCTAVE] + 1;
        packed.carry[i / 4] = static_cast<uint8_t>(packed.carry[i / 4] | (carry & 3) << (2 * (i % 4)));
    }
    return packed;
}
constexpr mod_packedPeriods_t mod_packedPeriods = mod_packPeriods();

// Up to the octaves stored whole, then back down an octave at a time.
constexpr uint16_t mod_unpackPeriod(uint32_t index) {
    uint32_t i = index;
    while (i < MOD_PERIODS_WHOLE) i += MOD_PERIOD_OCTAVE;
    uint32_t period = mod_packedPeriods.whole[i - MOD_PERIODS_WHOLE];
    while (i != index) {
        i -= MOD_PERIOD_OCTAVE;
        period = 2 * period + ((mod_packedPeriods.carry[i / 4] >> (2 * (i % 4))) & 3u) - 1;
    }
    return static_cast<uint16_t>(period);
}

constexpr bool mod_periodsUnpackToTheTable() {
    for (uint32_t i = 0; i < MOD_NUMBER_OF_PERIODS; ++i) {
        if (mod_unpackPeriod(i) != mod_amigaPeriods[i]) return false;
    }
    return true;
}
static_assert(mod_periodsUnpackToTheTable());

}  // namespace

uint16_t mod_amigaPeriod(uint32_t index) { return mod_unpackPeriod(index); }

namespace {

constexpr uint32_t MOD_HEADER_SIZE = 1084;
constexpr uint32_t MOD_CELL_BYTES = 4;
constexpr uint32_t MOD_ROW_CELLS = ZR_ROWS_PER_PATTERN;  // rows per pattern
// step = MOD_AMIGA / period. By default 86 x 1024; with the exact option the PAL Amiga's clock,
// 3,546,895 Hz, over the frame rate, 41,015.625 Hz, in 17.15: 3,546,895 x 2^15 / 41,015.625,
// rounded; times ZR_PERIOD_ONE for periods with fraction bits.
constexpr uint32_t MOD_AMIGA = (ZR_EXACT ? 2833668u : 88064u) * ZR_PERIOD_ONE;
constexpr uint8_t MOD_DEFAULT_TEMPO = 125;

// Size of the image being played. The header loader notes it; the sample locator cuts samples
// to it, the pattern decoder and the mixer bound every read by it.
uint32_t mod_imageSize = 0;
// The image's first byte, noted with its size: the sample locator re-reads the stored lengths.
const uint8_t* mod_imageTable = nullptr;
// With the exact option: no 8xx of the played patterns passes 80 (mod_setPanning).
bool mod_pansUpTo80 = false;

uint16_t readWordBE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A length or loop field of a sample header in bytes, as far as the 16-bit records hold it: a
// word count of 0x8000 or more (samples of 64 KB up to ProTracker's 128 KB) gives 65,534 bytes,
// the longest even length, instead of wrapping.
uint16_t sampleFieldBytes(const uint8_t* field) {
    const uint32_t bytes = readWordBE(field) * 2u;
    return bytes > 0xFFFEu ? static_cast<uint16_t>(0xFFFE) : static_cast<uint16_t>(bytes);
}

// The bytes sample n takes in the file, its full length (up to 131,070): the next sample's data
// start after them, however much of this one the records hold.
uint32_t storedSampleBytes(uint8_t n) { return readWordBE(mod_imageTable + 20 + 30 * n + 22) * 2u; }

// A cell's sample number beyond the 31 headers (a damaged cell) is taken as no sample.
uint8_t cellSample(uint8_t row, uint8_t channel) {
    const uint8_t s = Mod_player.currentPattern.sampleNumber[row][channel];
    return s > MOD_NUMBER_OF_SAMPLES ? 0 : s;
}

// The channel count a tag names: "xCHN", "xyCH" or "M.K." (and the like, "M!K!"); 0 for any
// other tag.
uint8_t mod_channelsOfTag(const uint8_t* id) {
    if (id[1] == 'C' && id[2] == 'H' && id[3] == 'N') return static_cast<uint8_t>(id[0] - 0x30);
    if (id[2] == 'C' && id[3] == 'H') return static_cast<uint8_t>((id[0] - 0x30) * 10 + (id[1] - 0x30));
    if (id[0] == 'M' && id[2] == 'K') return 4;
    return 0;
}

// Whether no 8xx of the played patterns passes 80: such a module was written for the 00 to 80
// range. Read once, as the module starts.
bool mod_pansWithin80(const uint8_t* table, uint32_t patternBytes) {
    for (uint8_t pos = 0; pos < Mod.songLength; ++pos) {
        const uint8_t* cell = table + MOD_HEADER_SIZE + Mod.order[pos] * patternBytes;
        for (uint32_t i = 0; i < patternBytes; i += MOD_CELL_BYTES) {
            if ((cell[i + 2] & 0x0F) == 0x8 && cell[i + 3] > 0x80) return false;
        }
    }
    return true;
}

}  // namespace

uint8_t ZR_MOD_Init(ZR_MOD_File* modfile) {
    return zr_initEngine(modfile, mod_loadHeader, mod_loadSamples, mod_initVar);
}

uint8_t mod_loadHeader(ZR_MOD_File* modfile) {
    if (modfile->size <= MOD_HEADER_SIZE - 1) return MOD_LOAD_TOO_SHORT;
    const uint8_t* p = modfile->table;

    memcpy(Mod.name, p, 20);
    Mod.name[20] = 0;
    for (uint8_t n = 0; n < MOD_NUMBER_OF_SAMPLES; ++n) {
        const uint8_t* h = p + 20 + 30 * n;
        MOD_Sample_t& s = Mod.samples[n];
        memcpy(s.name, h, 22);
        s.name[22] = 0;
        s.length = sampleFieldBytes(h + 22);
        // Only the low nibble of the fine-tune byte counts, so the fine-tune stays in -8..+7 and
        // every note + fine-tune indexes the period table.
        const uint8_t fine = h[24] & 0x0F;
        s.fineTune = static_cast<int8_t>(fine > 7 ? fine - 16 : fine);
        // A default volume above 64 is taken as 64: the mixer relies on volumes of 0..64.
        s.volume = h[25] > 64 ? 64 : h[25];
        s.loopBegin = sampleFieldBytes(h + 26);
        s.loopLength = sampleFieldBytes(h + 28);
        if (s.loopBegin >= s.length) {
            // A loop that starts at or beyond the sample's end is no loop (the clamp below would
            // wrap in 16 bits).
            s.loopLength = 0;
        } else if (static_cast<uint32_t>(s.loopBegin) + s.loopLength > s.length) {
            s.loopLength = static_cast<uint16_t>(s.length - s.loopBegin);
        }
    }
    // A song length above the 128 order entries is taken as 128.
    Mod.songLength = p[950] > 128 ? 128 : p[950];
    memcpy(Mod.order, p + 952, 128);
    memcpy(Mod.id, p + 1080, 4);
    Mod.id[4] = 0;

    // One more than the largest entry, unplayed entries included; an entry of 255 gives 256.
    uint8_t largest = 0;
    for (uint8_t entry : Mod.order) {
        if (entry > largest) largest = entry;
    }
    Mod.numberOfPatterns = static_cast<uint16_t>(largest + 1u);

    const uint8_t count = mod_channelsOfTag(Mod.id);
    Mod.numberOfChannels = count;
    if (count == 0 || count > ZR_MAX_CHANNELS) return MOD_LOAD_NO_CHANNELS;

    // A module that cannot be played safely is refused here: a song length of 0 (the sequencer
    // would walk through all 256 positions), or a played order position whose pattern does not
    // lie wholly inside the image (a short file or a damaged order list).
    if (Mod.songLength == 0) return MOD_LOAD_DAMAGED;
    const uint32_t patternBytes = MOD_ROW_CELLS * count * MOD_CELL_BYTES;
    for (uint8_t pos = 0; pos < Mod.songLength; ++pos) {
        const uint32_t end = MOD_HEADER_SIZE + (static_cast<uint32_t>(Mod.order[pos]) + 1) * patternBytes;
        if (end > modfile->size) return MOD_LOAD_DAMAGED;
    }
    mod_imageSize = modfile->size;
    mod_imageTable = modfile->table;
    if constexpr (ZR_EXACT) mod_pansUpTo80 = mod_pansWithin80(modfile->table, patternBytes);
    return MOD_LOAD_OK;
}

void mod_loadSamples() {
    uint32_t position =
        (MOD_HEADER_SIZE - 1) + static_cast<uint32_t>(Mod.numberOfPatterns) * 256u * Mod.numberOfChannels;
    for (uint8_t n = 0; n < MOD_NUMBER_OF_SAMPLES; ++n) {
        MOD_Sample_t& s = Mod.samples[n];
        if (s.length == 0) continue;
        const uint32_t storedLength = storedSampleBytes(n);
        // A sample that runs past the end of the image is cut short there (its last stored byte
        // must lie at size - 1 or before), its loop shortened to fit or dropped; one that lies
        // wholly beyond the image becomes empty and is never mixed. The mixer relies on this: it
        // reads the bytes before a sample's (or loop's) end without a bound.
        const uint32_t available = position + 1 < mod_imageSize ? mod_imageSize - 1 - position : 0;
        if (s.length > available) {
            s.length = static_cast<uint16_t>(available);
            if (s.loopBegin >= s.length) {
                s.loopLength = 0;
            } else if (static_cast<uint32_t>(s.loopBegin) + s.loopLength > s.length) {
                s.loopLength = static_cast<uint16_t>(s.length - s.loopBegin);
            }
        }
        if (s.length != 0) {
            Mixer.sampleBegin[n] = position;
            Mixer.sampleEnd[n] = position + s.length;
            if (s.loopLength > 2) {
                Mixer.sampleLoopBegin[n] = position + s.loopBegin;
                Mixer.sampleLoopLength[n] = s.loopLength;
                Mixer.sampleLoopEnd[n] = Mixer.sampleLoopBegin[n] + s.loopLength;
            } else {
                Mixer.sampleLoopBegin[n] = 0;
                Mixer.sampleLoopLength[n] = 0;
                Mixer.sampleLoopEnd[n] = 0;
            }
        }
        position += storedLength;
    }
}

namespace {

// The fine-tune-0 periods of notes 1..36 (entry 0 unused) that the search compares with, read
// whole: a pattern's decoding looks up several for each cell.
constexpr uint32_t MOD_NOTES = 36;
constexpr std::array<uint16_t, MOD_NOTES + 1> mod_notePeriods() {
    std::array<uint16_t, MOD_NOTES + 1> periods{};
    for (uint32_t i = 1; i <= MOD_NOTES; ++i) periods[i] = mod_amigaPeriods[8 * i];
    return periods;
}
constexpr std::array<uint16_t, MOD_NOTES + 1> mod_noteReference = mod_notePeriods();

// The note whose table period lies within 2 of a cell's period: 8·i for the one note i of 1..36
// whose fine-tune-0 period (entry 8·i of mod_amigaPeriods) matches, else MOD_NO_NOTE. The
// references fall as i rises and their windows do not overlap, so the first note whose
// reference is at most period + 2 is the only candidate: a binary search over the 36 finds it in
// six steps, and the window's other edge decides. A period below the highest note's window (0,
// no note, the common case) is answered at once.
uint16_t mod_periodToNote(uint16_t period) {
    if (period + 3 <= mod_noteReference[MOD_NOTES]) return MOD_NO_NOTE;
    const int32_t key = period + 2;
    uint32_t above = 0;  // how many notes have a reference above key
    for (uint32_t step = 32; step != 0; step >>= 1) {
        if (above + step <= MOD_NOTES && mod_noteReference[above + step] > key) above += step;
    }
    const uint32_t i = above + 1;
    if (i <= MOD_NOTES && period < mod_noteReference[i] + 3) return static_cast<uint16_t>(8 * i);
    return MOD_NO_NOTE;
}

}  // namespace

void mod_loadPattern(ZR_MOD_File* modfile, uint8_t pattern) {
    const uint8_t channels = Mod.numberOfChannels;
    const uint32_t start = MOD_HEADER_SIZE + static_cast<uint32_t>(pattern) * 256u * channels;
    // The loader has made sure that every played pattern lies inside the image; should one not,
    // it decodes as empty cells rather than reading past the end.
    const bool inside = start + 256u * channels <= modfile->size;
    const uint8_t* cell = modfile->table + start;
    for (uint8_t row = 0; row < ZR_ROWS_PER_PATTERN; ++row) {
        for (uint8_t channel = 0; channel < channels; ++channel, cell += MOD_CELL_BYTES) {
            MOD_Pattern_t& pat = Mod_player.currentPattern;
            if (!inside) {
                pat.sampleNumber[row][channel] = 0;
                pat.note[row][channel] = MOD_NO_NOTE;
                pat.effectNumber[row][channel] = 0;
                pat.effectParameter[row][channel] = 0;
                continue;
            }
            const uint8_t b0 = cell[0], b1 = cell[1], b2 = cell[2], b3 = cell[3];
            pat.sampleNumber[row][channel] = static_cast<uint8_t>((b0 & 0xF0) + (b2 >> 4));
            pat.effectNumber[row][channel] = b2 & 0x0F;
            pat.effectParameter[row][channel] = b3;
            const uint16_t period = static_cast<uint16_t>(((b0 & 0x0F) << 8) + b1);
            pat.note[row][channel] = mod_periodToNote(period);
        }
    }
}

namespace {

// The exact option's pannings run from 0 (left) to 255 (right).
constexpr uint8_t MOD_EXACT_PAN_LEFT = 0x40;
constexpr uint8_t MOD_EXACT_PAN_RIGHT = 0xC0;

}  // namespace

void mod_initVar() {
    mod_player_t& mp = Mod_player;
    zr_setTempo(mp, MOD_DEFAULT_TEMPO);
    mp.speed = 6;
    zr_initSequencer(mp, MOD_AMIGA, Mod.numberOfChannels);
    // Amiga panning: channels 0 and 3 of every four on the left, 1 and 2 on the right; with the
    // exact option at a stereo separation of 50 % (a quarter of the way in from each side), as
    // libopenmpt renders them.
    for (uint8_t c = 0; c < Mod.numberOfChannels && c < ZR_MAX_CHANNELS; ++c) {
        const bool left = c % 4 == 0 || c % 4 == 3;
        Mixer.channelPanning[c] = ZR_EXACT ? (left ? MOD_EXACT_PAN_LEFT : MOD_EXACT_PAN_RIGHT) : left ? 32 : 96;
    }
    ZR_Ring_Reset();
}

namespace {

// Note C-2 (period 428 at fine-tune 0) in mod_amigaPeriods: the pitch a sample played as an
// effect takes unless the game gives another step.
constexpr uint16_t MOD_NOTE_C2 = 8 * 13;

}  // namespace

uint8_t ZR_MOD_SetOrder(uint8_t order) { return zr_requestOrder(Mod_player, order, Mod.songLength); }

uint8_t ZR_MOD_CancelJump() { return zr_cancelJump(Mod_player); }

void ZR_MOD_SaveState(uint8_t* area) { zr_saveRecords(area, Mod, Mod_player); }

void ZR_MOD_RestoreState(const uint8_t* area) { zr_restoreRecords(area, Mod, Mod_player); }

namespace {

zr_pitchScale_t mod_pitchScale;

}  // namespace

void ZR_MOD_ScalePitch(uint32_t scale) { zr_scalePitch(Mod_player, mod_pitchScale, MOD_AMIGA, scale); }

// A cue is E0x, value x: ProTracker's filter switch, which sets the Amiga's output filter and
// sounds nowhere else (this player, like the players on other machines, ignores it).
uint8_t ZR_MOD_RowCues(uint8_t* values, uint8_t most) {
    const MOD_Pattern_t& pattern = Mod_player.currentPattern;
    const uint8_t row = Mod_player.lastRow;
    const auto cueOf = [&pattern, row](uint8_t channel, uint8_t& value) {
        const uint8_t parameter = pattern.effectParameter[row][channel];
        value = parameter & 0x0F;
        return pattern.effectNumber[row][channel] == 0xE && (parameter >> 4) == 0;
    };
    return zr_rowCues(Mod.numberOfChannels, cueOf, values, most);
}

void ZR_MOD_GetPosition(ZR_Position_t* position) {
    zr_position(Mod_player, position);
    position->pattern = Mod.order[position->order & 127];
}

uint8_t ZR_MOD_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect) {
    const auto soundOf = [](uint8_t s) {
        const MOD_Sample_t& sample = Mod.samples[s];
        const uint16_t step = zr_effectStep(MOD_AMIGA, mod_amigaPeriod(MOD_NOTE_C2 + sample.fineTune) * ZR_PERIOD_ONE);
        return zr_sampleSound_t{sample.length, sample.loopBegin, step, sample.volume, 0, 0};
    };
    return zr_sampleEffectOf(modfile, number, MOD_NUMBER_OF_SAMPLES, soundOf, effect);
}

uint8_t ZR_MOD_Play(ZR_MOD_File* modfile, uint8_t loop) {
    const auto loadPattern = [modfile](uint8_t orderIndex) { mod_loadPattern(modfile, Mod.order[orderIndex]); };
    return zr_playStep(Mod_player, Mod.songLength, loop, loadPattern, mod_processRow, mod_processTick,
                       mod_processHeldRow);
}

namespace {

// Effect numbers.
enum : uint8_t {
    FX_ARPEGGIO = 0x0,
    FX_PORTAMENTO_UP = 0x1,
    FX_PORTAMENTO_DOWN = 0x2,
    FX_TONE_PORTAMENTO = 0x3,
    FX_VIBRATO = 0x4,
    FX_TONE_PORTAMENTO_VOLUME_SLIDE = 0x5,
    FX_VIBRATO_VOLUME_SLIDE = 0x6,
    FX_TREMOLO = 0x7,
    FX_PANNING = 0x8,
    FX_SAMPLE_OFFSET = 0x9,
    FX_VOLUME_SLIDE = 0xA,
    FX_ORDER_JUMP = 0xB,
    FX_SET_VOLUME = 0xC,
    FX_PATTERN_BREAK = 0xD,
    FX_EXTENDED = 0xE,
    FX_SPEED_TEMPO = 0xF,
};
// Extended effects (0xE), by the parameter's high nibble.
enum : uint8_t {
    EX_FINE_PORTAMENTO_UP = 0x1,
    EX_FINE_PORTAMENTO_DOWN = 0x2,
    EX_VIBRATO_WAVE = 0x4,
    EX_FINE_TUNE = 0x5,
    EX_PATTERN_LOOP = 0x6,
    EX_TREMOLO_WAVE = 0x7,
    EX_FINE_PANNING = 0x8,
    EX_RETRIGGER = 0x9,
    EX_FINE_VOLUME_UP = 0xA,
    EX_FINE_VOLUME_DOWN = 0xB,
    EX_NOTE_CUT = 0xC,
    EX_NOTE_DELAY = 0xD,
    EX_PATTERN_DELAY = 0xE,
};

// Portamento up and down stop at the periods of the highest and lowest notes.
constexpr int32_t MOD_PERIOD_HIGHEST = 113 * ZR_PERIOD_ONE;
constexpr int32_t MOD_PERIOD_LOWEST = 856 * ZR_PERIOD_ONE;
// The speed-and-tempo command sets the speed up to this value and the tempo above it.
constexpr uint8_t MOD_LARGEST_SPEED = 31;

// One channel's cell of the row being played.
struct mod_cell_t {
    uint8_t sample;  // 1-based, 0 = none
    uint16_t note;
    zr_effect_t fx;
};

[[gnu::always_inline]] inline mod_cell_t mod_readCell(uint8_t row, uint8_t channel) {
    const MOD_Pattern_t& pattern = Mod_player.currentPattern;
    return {cellSample(row, channel), pattern.note[row][channel],
            zr_effect(pattern.effectNumber[row][channel], pattern.effectParameter[row][channel])};
}

bool mod_isNoteDelay(const zr_effect_t& fx) { return fx.number == FX_EXTENDED && fx.x == EX_NOTE_DELAY; }

// ---- Row commands ----

// A sample number selects the channel's sample and, unless the note is delayed, its volume (with
// a delayed note that waits, its volume too).
void mod_takeSample(uint8_t channel, const mod_cell_t& cell) {
    if (cell.sample == 0) return;
    Mod_player.lastSampleNumber[channel] = static_cast<uint8_t>(cell.sample - 1);
    if (!ZR_MOD_DELAYED_NOTE_WAITS && mod_isNoteDelay(cell.fx)) return;
    Mod_player.volume[channel] = static_cast<int8_t>(Mod.samples[cell.sample - 1].volume);
}

// The period of note `note` (0 = C-1 .. 35 = B-3) at `fineTune`: by default the table's entry;
// from the fine-tune's lowest octave, halved for each octave above, with fraction bits
// (ZR_MOD_PERIODS_FROM_LOWEST_OCTAVE).
constexpr uint32_t MOD_NOTE_C1 = 0;
constexpr uint32_t MOD_NOTE_B3 = 35;
zr_notePeriod_t mod_notePeriod(uint32_t note, int8_t fineTune);

int8_t mod_fineTuneOf(uint8_t channel) { return Mod.samples[Mod_player.lastSampleNumber[channel]].fineTune; }

// The periods the slides stop at: 113 and 856, or B-3's and C-1's at the sample's fine-tune
// (ZR_MOD_LIMITS_OF_THE_FINE_TUNE).
int32_t mod_highestPeriod(uint8_t channel) {
    if constexpr (ZR_MOD_LIMITS_OF_THE_FINE_TUNE) {
        return static_cast<int32_t>(mod_notePeriod(MOD_NOTE_B3, mod_fineTuneOf(channel)));
    }
    return MOD_PERIOD_HIGHEST;
}

int32_t mod_lowestPeriod(uint8_t channel) {
    if constexpr (ZR_MOD_LIMITS_OF_THE_FINE_TUNE) {
        return static_cast<int32_t>(mod_notePeriod(MOD_NOTE_C1, mod_fineTuneOf(channel)));
    }
    return MOD_PERIOD_LOWEST;
}

// A note's period with the sample's fine-tune; it sounds at once unless a tone portamento glides
// to it.
void mod_takeNote(uint8_t channel, const mod_cell_t& cell, const MOD_Sample_t& sample) {
    mod_player_t& mp = Mod_player;
    mp.lastNote[channel] = cell.note;
    if constexpr (ZR_MOD_PERIODS_FROM_LOWEST_OCTAVE) {
        mp.amigaPeriod[channel] = mod_notePeriod(cell.note / 8u - 1u, sample.fineTune);
    } else {
        mp.amigaPeriod[channel] = mod_amigaPeriod(cell.note + sample.fineTune);
    }
    const uint8_t e = cell.fx.number;
    if (e != FX_TONE_PORTAMENTO && e != FX_TONE_PORTAMENTO_VOLUME_SLIDE) {
        mp.lastAmigaPeriod[channel] = static_cast<zr_period_t>(mp.amigaPeriod[channel]);
    }
    if constexpr (ZR_MOD_WAVE_KEEP_BIT_2) {
        zr_restartWaves(mp, channel, 0x04, 0x40);
    } else {
        zr_restartWaves(mp, channel);
    }
}

void mod_finePeriodSlide(uint8_t channel, int32_t amount) {
    int32_t period = Mod_player.lastAmigaPeriod[channel] + amount * ZR_PERIOD_ONE;
    if constexpr (ZR_MOD_FINE_SLIDES_BOUNDED) {
        const int32_t highest = mod_highestPeriod(channel), lowest = mod_lowestPeriod(channel);
        if (period < highest) period = highest;
        if (period > lowest) period = lowest;
    }
    Mod_player.lastAmigaPeriod[channel] = static_cast<zr_period_t>(period);
}

void mod_fineVolumeSlide(uint8_t channel, int32_t amount) {
    Mod_player.volume[channel] = zr_clampVolume(Mod_player.volume[channel] + amount);
}

void mod_setFineTune(MOD_Sample_t& sample, uint8_t y) { sample.fineTune = static_cast<int8_t>(y > 7 ? y - 16 : y); }

void mod_setSpeedOrTempo(uint8_t parameter) {
    if (parameter <= MOD_LARGEST_SPEED) {
        Mod_player.speed = parameter;
    } else {
        zr_setTempo(Mod_player, parameter);
    }
}

// 8xx: by default the parameter halved (0..127); with the exact option as the trackers read it,
// 00 left to FF right, or, in a module whose 8xx never pass 80, 00 left to 80 right.
void mod_setPanning(uint8_t channel, uint8_t parameter) {
    if constexpr (ZR_EXACT) {
        const uint32_t doubled = parameter * 2u;
        Mixer.channelPanning[channel] =
            mod_pansUpTo80 ? static_cast<uint8_t>(doubled > 255 ? 255 : doubled) : parameter;
        return;
    }
    Mixer.channelPanning[channel] = static_cast<uint8_t>(parameter >> 1);
}

// E8x: with the exact option the panning in sixteen steps, 0 left to F right (x times 17); not
// played by default.
void mod_setFinePanning(uint8_t channel, uint8_t y) {
    if constexpr (ZR_EXACT) Mixer.channelPanning[channel] = static_cast<uint8_t>(y * 17);
}

// E9x on the row's first tick: a row without a note starts the sample again there too, as
// ProTracker does (libopenmpt, played as a black box, retriggers E93 on ticks 0 and 3 of the
// row); by default, and with a note (which starts it anyway), later ticks only.
void mod_rowRetrigger(uint8_t channel, uint8_t y, bool restart) {
    if constexpr (ZR_MOD_RETRIGGER_ON_ROW_TICK) {
        if (y != 0 && !restart) zr_retrigger(Mod_player, channel);
    }
}

// ECx on the row's first tick. By default the cell's note is dropped (the sample is not started
// again); played as ProTracker plays it, the note starts and EC0 cuts it at once.
void mod_rowNoteCut(uint8_t channel, uint8_t y, zr_handOver_t& out) {
    if constexpr (ZR_MOD_CUT_NOTE_PLAYS) {
        if (y == 0) Mod_player.volume[channel] = 0;
        return;
    }
    out.restart = false;
}

// EDx on the row's first tick: a note that waits for tick x does not start here.
void mod_rowNoteDelay(uint8_t y, zr_handOver_t& out) {
    if constexpr (ZR_MOD_DELAYED_NOTE_WAITS) {
        if (y != 0) out.restart = false;
    }
}

// Retrigger and note delay act on later ticks (with the exact option retrigger on the first
// tick too, and a delayed note waits there); E0 (filter), E3 (glissando) and EF are not played,
// nor E8 by default.
[[gnu::always_inline]] inline void mod_rowExtended(uint8_t channel, const zr_effect_t& fx, MOD_Sample_t& sample,
                                                   zr_handOver_t& out) {
    switch (fx.x) {
        case EX_FINE_PORTAMENTO_UP: mod_finePeriodSlide(channel, -fx.y); break;
        case EX_FINE_PORTAMENTO_DOWN: mod_finePeriodSlide(channel, fx.y); break;
        case EX_VIBRATO_WAVE: zr_setVibratoWave(Mod_player, channel, fx.y); break;
        case EX_FINE_TUNE: mod_setFineTune(sample, fx.y); break;
        case EX_PATTERN_LOOP: zr_patternLoop(Mod_player, channel, fx.y); break;
        case EX_TREMOLO_WAVE: zr_setTremoloWave(Mod_player, channel, fx.y); break;
        case EX_FINE_PANNING: mod_setFinePanning(channel, fx.y); break;
        case EX_FINE_VOLUME_UP: mod_fineVolumeSlide(channel, fx.y); break;
        case EX_FINE_VOLUME_DOWN: mod_fineVolumeSlide(channel, -fx.y); break;
        case EX_RETRIGGER: mod_rowRetrigger(channel, fx.y, out.restart); break;
        case EX_NOTE_CUT: mod_rowNoteCut(channel, fx.y, out); break;
        case EX_NOTE_DELAY: mod_rowNoteDelay(fx.y, out); break;
        case EX_PATTERN_DELAY: Mod_player.patternDelay = fx.y; break;
        default: break;
    }
}

// The row part of a channel's effect. Arpeggio, the portamentos up and down and the volume
// slides act only on later ticks.
[[gnu::always_inline]] inline void mod_rowEffect(uint8_t channel, const zr_effect_t& fx, MOD_Sample_t& sample,
                                                 zr_rowJumps_t& jumps, zr_handOver_t& out) {
    mod_player_t& mp = Mod_player;
    switch (fx.number) {
        case FX_TONE_PORTAMENTO: zr_setTonePortamento(mp, channel, fx.parameter, out); break;
        case FX_VIBRATO: zr_setSpeedDepth(mp.vibratoSpeed[channel], mp.vibratoDepth[channel], fx); break;
        case FX_TONE_PORTAMENTO_VOLUME_SLIDE: zr_setTonePortamento(mp, channel, 0, out); break;
        case FX_TREMOLO: zr_setSpeedDepth(mp.tremoloSpeed[channel], mp.tremoloDepth[channel], fx); break;
        case FX_PANNING: mod_setPanning(channel, fx.parameter); break;
        case FX_SAMPLE_OFFSET: out.sampleOffset = zr_sampleOffset(fx.parameter, sample.length); break;
        case FX_ORDER_JUMP: zr_orderJump(mp, jumps, fx.parameter, Mod.songLength); break;
        case FX_SET_VOLUME: mp.volume[channel] = zr_clampVolume(fx.parameter); break;
        case FX_PATTERN_BREAK: zr_patternBreak(mp, jumps, fx, Mod.songLength); break;
        case FX_EXTENDED: mod_rowExtended(channel, fx, sample, out); break;
        case FX_SPEED_TEMPO: mod_setSpeedOrTempo(fx.parameter); break;
        default: break;
    }
}

// With the exact option a sample number without a note, on a channel whose looping sample
// sounds, swaps the sample where its loop ends, as ProTracker does (libopenmpt, played as a black
// box, goes on with the old sample at the new one's volume until then, and then plays the new
// one's loop, or nothing for a sample without one). True when the swap waits for the loop's end.
bool mod_swapsAtLoopEnd(uint8_t channel, const mod_cell_t& cell, const zr_handOver_t& out) {
    // A delayed note brings its sample in at once (a delay without a note is a sample number
    // alone).
    const bool delayedNote = mod_isNoteDelay(cell.fx) && (!ZR_MOD_DELAYED_NOTE_WAITS || cell.note != MOD_NO_NOTE);
    if (cell.sample == 0 || out.restart || delayedNote) return false;
    const uint32_t playing = Mixer.channelSampleNumber[channel];
    const uint8_t slot = Mod_player.lastSampleNumber[channel];
    if (Mixer.channelFrequency[channel] == 0 || playing == slot || playing >= MOD_NUMBER_OF_SAMPLES ||
        Mixer.sampleLoopLength[playing] == 0) {
        return false;
    }
    ZR_PendingSample[channel] = static_cast<uint8_t>(slot + 1);
    return true;
}

// Whether the row's first tick leaves the step as it is: by default for a vibrato (4, 6) and a
// note delay; ending the detune there, for a delayed note that waits (ED0 is a plain note).
bool mod_holdsStep(const zr_effect_t& fx) {
    if constexpr (ZR_MOD_ROW_TICK_ENDS_DETUNE) return mod_isNoteDelay(fx) && fx.y != 0;
    return fx.number == FX_VIBRATO || fx.number == FX_VIBRATO_VOLUME_SLIDE || mod_isNoteDelay(fx);
}

[[gnu::always_inline]] inline void mod_playCell(uint8_t channel, zr_rowJumps_t& jumps) {
    mod_player_t& mp = Mod_player;
    const mod_cell_t cell = mod_readCell(mp.lastRow, channel);
    mod_takeSample(channel, cell);
    MOD_Sample_t& sample = Mod.samples[mp.lastSampleNumber[channel]];
    const bool hasNote = cell.note != MOD_NO_NOTE;
    if (hasNote) mod_takeNote(channel, cell, sample);
    zr_handOver_t out{hasNote, mod_holdsStep(cell.fx), !ZR_MOD_ROW_TICK_ENDS_DETUNE && cell.fx.number == FX_TREMOLO, 0};
    mod_rowEffect(channel, cell.fx, sample, jumps, out);
    const bool swap = ZR_MOD_SAMPLE_SWAP_AT_LOOP_END && mod_swapsAtLoopEnd(channel, cell, out);
    zr_handOver(mp, channel, out, cell.sample != 0 && !swap, mp.lastSampleNumber[channel]);
}

// ---- Tick commands ----

void mod_setStep(uint8_t channel, int32_t period) { zr_setStep(Mod_player, channel, period); }

// Both nibbles act at once: the volume moves by x - y per tick.
void mod_volumeSlide(uint8_t channel, const zr_effect_t& fx) {
    zr_setVolume(Mod_player, channel, Mod_player.volume[channel] + fx.x - fx.y);
}

// 5xy and 6xy: the tone portamento or the vibrato goes on while the volume slides.
void mod_tonePortamentoVolumeSlide(uint8_t channel, const zr_effect_t& fx) {
    mod_portamento(channel);
    mod_volumeSlide(channel, fx);
}

void mod_vibratoVolumeSlide(uint8_t channel, const zr_effect_t& fx) {
    mod_vibrato(channel);
    mod_volumeSlide(channel, fx);
}

void mod_portamentoUp(uint8_t channel, uint8_t speed) {
    zr_period_t& period = Mod_player.lastAmigaPeriod[channel];
    period = static_cast<zr_period_t>(period - speed * ZR_PERIOD_ONE);
    const int32_t highest = mod_highestPeriod(channel);
    if (period < highest) period = static_cast<zr_period_t>(highest);
    mod_setStep(channel, period);
}

void mod_portamentoDown(uint8_t channel, uint8_t speed) {
    zr_period_t& period = Mod_player.lastAmigaPeriod[channel];
    period = static_cast<zr_period_t>(period + speed * ZR_PERIOD_ONE);
    const int32_t lowest = mod_lowestPeriod(channel);
    if (period > lowest) period = static_cast<zr_period_t>(lowest);
    mod_setStep(channel, period);
}

// A semitone's period in the lowest octave at a fine-tune, as ProTracker's table of that
// fine-tune holds it: the shared table's entry, which is also the neighbouring fine-tune's, but for
// the three where the two tables differ by one.
uint32_t mod_lowestOctavePeriod(uint32_t semitone, int8_t fineTune) {
    const uint32_t period = mod_amigaPeriods[8 * (semitone + 1) + static_cast<uint32_t>(fineTune + 8) - 8];
    if (fineTune == 1 && semitone == 4) return period - 1;  // E-1 674
    if (fineTune == 1 && semitone == 5) return period + 1;  // F-1 637
    if (fineTune == 4 && semitone == 9) return period + 1;  // A-1 495
    return period;
}

// Fine-tune 0 keeps the table's periods, whose higher octaves are not all halves of the lowest
// (B-2 226, D-3 190), but for B-3, which takes the lowest octave's quarter as the fine-tuned notes do.
zr_notePeriod_t mod_notePeriod(uint32_t note, int8_t fineTune) {
    if constexpr (ZR_MOD_PERIODS_FROM_LOWEST_OCTAVE) {
        if (fineTune == 0 && note != MOD_NOTE_B3) {
            return static_cast<zr_notePeriod_t>(mod_amigaPeriods[8 * (note + 1)] * ZR_PERIOD_ONE);
        }
        const uint32_t period = (mod_lowestOctavePeriod(note % 12, fineTune) * ZR_PERIOD_ONE) >> (note / 12);
        constexpr uint32_t highest = MOD_PERIOD_HIGHEST;
        return static_cast<zr_notePeriod_t>(period < highest ? highest : period);
    }
    return mod_amigaPeriods[8 * (note + 1) + static_cast<uint32_t>(fineTune + 8) - 8];
}

// An arpeggio note as ProTracker finds it: the base note is the first of the fine-tune's 36
// whose period is at most the sounding one (none: the step stays), and the note `semitones`
// above it wraps in a row of 37, whose 37th note is period 0 (silence; libopenmpt, played as a
// black box, plays B-3 + 1 silent and B-3 + 2 as C-1).
void mod_arpeggioFromTable(uint8_t channel, uint8_t semitones, int8_t fineTune) {
    constexpr uint32_t NOTES = 36;
    const int32_t period = Mod_player.lastAmigaPeriod[channel];
    const auto notePeriod = [fineTune](uint32_t n) { return static_cast<int32_t>(mod_notePeriod(n, fineTune)); };
    uint32_t base = 0;
    while (base < NOTES && notePeriod(base) > period) ++base;
    if (base == NOTES) return;
    uint32_t note = base + semitones;
    if (note > NOTES) note -= NOTES + 1;
    mod_setStep(channel, note == NOTES ? 0 : notePeriod(note));
}

// An arpeggio note: by default the table entry `semitones` above the last note, with the
// sample's fine-tune, in 16-bit unsigned arithmetic; beyond the table the step stays.
void mod_arpeggioNote(uint8_t channel, uint8_t semitones) {
    const mod_player_t& mp = Mod_player;
    const int8_t fineTune = Mod.samples[mp.lastSampleNumber[channel]].fineTune;
    if constexpr (ZR_MOD_ARPEGGIO_FROM_TABLE) {
        mod_arpeggioFromTable(channel, semitones, fineTune);
        return;
    }
    const uint16_t index = static_cast<uint16_t>(mp.lastNote[channel] + 8 * semitones + fineTune);
    if (index < MOD_NUMBER_OF_PERIODS) mod_setStep(channel, mod_amigaPeriod(index));
}

// The delayed note sounds, with its sample's default volume when the cell names a sample.
void mod_noteDelay(uint8_t channel, const mod_cell_t& cell) {
    mod_player_t& mp = Mod_player;
    if (mp.tick != cell.fx.y) return;
    if (cell.sample != 0) mp.volume[channel] = static_cast<int8_t>(Mod.samples[mp.lastSampleNumber[channel]].volume);
    zr_startDelayedNote(mp, channel, cell.note != MOD_NO_NOTE);
}

[[gnu::always_inline]] inline void mod_tickExtended(uint8_t channel, const mod_cell_t& cell) {
    const uint8_t y = cell.fx.y;
    switch (cell.fx.x) {
        case EX_RETRIGGER:
            if (y != 0 && Mod_player.tick % y == 0) zr_retrigger(Mod_player, channel);
            break;
        case EX_NOTE_CUT: zr_noteCut(Mod_player, channel, y); break;
        case EX_NOTE_DELAY: mod_noteDelay(channel, cell); break;
        default: break;
    }
}

// The tick part of a channel's effect. Panning, sample offset, the jumps, set volume and speed
// act only on the row's first tick.
[[gnu::always_inline]] inline void mod_tickEffect(uint8_t channel, const mod_cell_t& cell) {
    const zr_effect_t& fx = cell.fx;
    switch (fx.number) {
        case FX_ARPEGGIO:
            zr_arpeggio(Mod_player, channel, fx, [channel](uint8_t n) { mod_arpeggioNote(channel, n); });
            break;
        case FX_PORTAMENTO_UP: mod_portamentoUp(channel, fx.parameter); break;
        case FX_PORTAMENTO_DOWN: mod_portamentoDown(channel, fx.parameter); break;
        case FX_TONE_PORTAMENTO: mod_portamento(channel); break;
        case FX_VIBRATO: mod_vibrato(channel); break;
        case FX_TONE_PORTAMENTO_VOLUME_SLIDE: mod_tonePortamentoVolumeSlide(channel, fx); break;
        case FX_VIBRATO_VOLUME_SLIDE: mod_vibratoVolumeSlide(channel, fx); break;
        case FX_TREMOLO: mod_tremolo(channel); break;
        case FX_VOLUME_SLIDE: mod_volumeSlide(channel, fx); break;
        case FX_EXTENDED: mod_tickExtended(channel, cell); break;
        default: break;
    }
}

}  // namespace

void mod_processRow() {
    zr_playRow(Mod_player, Mod.numberOfChannels,
               [](uint8_t channel, zr_rowJumps_t& jumps) { mod_playCell(channel, jumps); });
}

void mod_processTick() {
    zr_playTick(Mod_player, Mod.numberOfChannels,
                [](uint8_t channel) { mod_tickEffect(channel, mod_readCell(Mod_player.lastRow, channel)); });
}

namespace {

// A row start held by a pattern delay, as ProTracker plays it: the row's fine slides and a
// retrigger without a note act again, and the sounding period (but for a note still waiting
// for its delay) and the channel's volume come back.
void mod_heldCell(uint8_t channel, const mod_cell_t& cell) {
    const zr_effect_t& fx = cell.fx;
    if (fx.number == FX_EXTENDED) {
        switch (fx.x) {
            case EX_FINE_PORTAMENTO_UP: mod_finePeriodSlide(channel, -fx.y); break;
            case EX_FINE_PORTAMENTO_DOWN: mod_finePeriodSlide(channel, fx.y); break;
            case EX_FINE_VOLUME_UP: mod_fineVolumeSlide(channel, fx.y); break;
            case EX_FINE_VOLUME_DOWN: mod_fineVolumeSlide(channel, -fx.y); break;
            case EX_RETRIGGER: mod_rowRetrigger(channel, fx.y, cell.note != MOD_NO_NOTE); break;
            default: break;
        }
    }
    if (!mod_isNoteDelay(fx) || fx.y == 0) mod_setStep(channel, Mod_player.lastAmigaPeriod[channel]);
    Mixer.channelVolume[channel] = static_cast<uint8_t>(Mod_player.volume[channel]);
}

}  // namespace

void mod_processHeldRow() {
    zr_playTick(Mod_player, Mod.numberOfChannels,
                [](uint8_t channel) { mod_heldCell(channel, mod_readCell(Mod_player.lastRow, channel)); });
}

void mod_portamento(uint8_t channel) { zr_tonePortamento(Mod_player, channel, Mod_player.portamentoSpeed[channel]); }

// The depth's product is divided by 128: at most 29 period units (with ZR_MOD_VIBRATO_IN_QUARTERS
// by 32, in quarters).
void mod_vibrato(uint8_t channel) { zr_vibrato(Mod_player, channel, 7, false, ZR_MOD_VIBRATO_IN_QUARTERS ? 2 : 0); }

void mod_tremolo(uint8_t channel) { zr_tremolo(Mod_player, channel); }

namespace {

// An offset at or beyond the end of the image reads the image's last byte: the partner of the
// last byte of a sample stored last in the image, or any byte of a looping channel that lies far
// beyond its loop end.
[[gnu::always_inline]] inline ZR_BytePair mod_readBounded(const uint8_t* table, const ZR_MOD_File* modfile,
                                                          uint32_t p) {
    const uint32_t lastByte = modfile->size - 1;
    return ZR_BytePair{static_cast<int8_t>(table[p < lastByte ? p : lastByte]),
                       static_cast<int8_t>(table[p + 1 < lastByte ? p + 1 : lastByte])};
}

// What the MOD members of the frame and block mixers differ in (see zr_frame_mixer.h and
// zr_block_mixer.h).
struct ModMixTraits : ZR_ByteSamples {
    using Byte = int8_t;
    static constexpr int32_t kZero = 0;
    static constexpr int kGainShift = 6;
    using Run = ZR_ByteRun<int8_t, 0>;
    static uint32_t channels() { return Mod.numberOfChannels; }
    // A slot number beyond the 31 MOD samples (left in Mixer by the other engine) is skipped like
    // an empty sample.
    static bool playable(uint32_t s) { return s < MOD_NUMBER_OF_SAMPLES && Mod.samples[s].length != 0; }
    static constexpr bool isWide(uint32_t) { return false; }  // MOD samples are 8-bit
    // Gains min(128 - p, 64) and min(p, 64), both 64 less what lies right of the centre (pan - 64
    // is at most 191, so the saturation only cuts below 0; on the Cortex-M4 it is one instruction).
    [[gnu::always_inline]] static ZR_FrameGains frameGains(int32_t pan) {
        const int32_t pastCentre = ZR_SatU<8>(pan - 64);
        return {64 - pastCentre, pan - pastCentre};
    }
    // The exact option's law: left + right constant, right = pan (0..255) with 255 taken as 256.
    [[gnu::always_inline]] static ZR_FrameGains exactGains(int32_t pan) {
        const int32_t right = pan + (pan >> 7);
        return {(1 << ZR_EXACT_GAIN_SHIFT) - right, right};
    }
    // The same gains for the block mixer: the left one is full up to the centre.
    static ZR_PanGains gains(int32_t pan) {
        const int32_t pastCentre = ZR_SatU<8>(pan - 64);
        return pan <= 64 ? ZR_PanGains{false, pan} : ZR_PanGains{true, 64 - pastCentre};
    }
    [[gnu::always_inline]] static ZR_BytePair frameReadBounded(const uint8_t* table, const ZR_MOD_File* modfile,
                                                               uint32_t p, uint32_t) {
        return mod_readBounded(table, modfile, p);
    }
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) {
        return mod_readBounded(modfile->table, modfile, p);
    }
    static const ZR_BlockEngine& engine(uint32_t s);
    static const ZR_ExactEngine& exactEngine(uint32_t s);
};

inline const ZR_BlockEngine& ModMixTraits::engine(uint32_t) { return ZR_BlockEngineOf<ModMixTraits>; }
inline const ZR_ExactEngine& ModMixTraits::exactEngine(uint32_t) { return ZR_ExactEngineOf<ModMixTraits>; }

}  // namespace

// Out of line, as the S3M engine's: the channel loop keeps its registers.
[[gnu::noinline]] void ZR_MOD_Mixer(ZR_MOD_File* modfile) {
    if (MixControl.busy != 0) {
        ZR_Frame_Mix<ModMixTraits, true>(modfile);
    } else {
        ZR_Frame_Mix<ModMixTraits, false>(modfile);
    }
}

void ZR_MOD_MixerBlock(ZR_MOD_File* modfile, uint32_t frames) { ZR_Block_Mix<ModMixTraits>(modfile, frames); }

uint16_t ZR_MOD_SamplesPerTick() { return Mod_player.samplesPerTick; }

// Zero, as at power-on: the records hold plain values only.
void ZR_MOD_Reset() {
    std::memset(&Mod, 0, sizeof Mod);
    std::memset(&Mod_player, 0, sizeof Mod_player);
    mod_imageSize = 0;
    mod_imageTable = nullptr;
    mod_pansUpTo80 = false;
    mod_pitchScale = {};
}
