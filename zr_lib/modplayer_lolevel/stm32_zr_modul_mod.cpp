#include "stm32_zr_modul_mod.h"
#include "zr_block_mixer.h"

#include <cstring>

mod_t Mod;
mod_player_t Mod_player;

// Periods, eight fine-tune steps per semitone; entry note + fineTune, note = 8 * (1..36).
const uint16_t mod_amigaPeriods[MOD_NUMBER_OF_PERIODS] = {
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

namespace {

constexpr uint32_t MOD_HEADER_SIZE = 1084;
constexpr uint32_t MOD_CELL_BYTES = 4;
constexpr uint32_t MOD_ROW_CELLS = ZR_ROWS_PER_PATTERN;  // rows per pattern
constexpr uint32_t MOD_AMIGA = 88064;                    // 86 * 1024
constexpr uint16_t MOD_SAMPLES_PER_TICK_125 = 820;

// Size of the image being played. The header loader notes it; the sample locator cuts samples
// to it, the pattern decoder and the mixer bound every read by it.
uint32_t mod_imageSize = 0;

uint16_t readWordBE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Step per output frame from a period: amiga / period, unsigned 32-bit, the period sign-extended
// (so 0 and every negative period give 0), the quotient cut to 16 bits.
uint16_t periodToStep(int32_t period) {
    const uint32_t divisor = static_cast<uint32_t>(period);
    if (divisor == 0) return 0;
    return static_cast<uint16_t>(Mod_player.amiga / divisor);
}

void setFrequency(uint8_t channel, int32_t period) { Mixer.channelFrequency[channel] = periodToStep(period); }

uint16_t samplesPerTickFromTempo(uint8_t tempo) {
    const uint16_t divisor = static_cast<uint16_t>((2 * tempo) / 5);
    if (divisor == 0) return 0;
    return static_cast<uint16_t>(41015 / divisor);
}

// A cell's sample number beyond the 31 headers (a damaged cell) is taken as no sample.
uint8_t cellSample(uint8_t row, uint8_t channel) {
    const uint8_t s = Mod_player.currentPattern.sampleNumber[row][channel];
    return s > MOD_NUMBER_OF_SAMPLES ? 0 : s;
}

// Wave value 0..255 of the vibrato or tremolo waveform `selector` at `pos`.
uint8_t waveValue(uint8_t selector, int8_t pos) {
    const uint8_t i = static_cast<uint8_t>(pos) & 31;
    switch (selector & 3) {
        case 0:
            return mod_sine[i];
        case 1:
            return pos >= 0 ? static_cast<uint8_t>(i * 8) : static_cast<uint8_t>(255 - i * 8);
        case 2:
            return 255;
        default:
            return static_cast<uint8_t>(ZR_Random() & 0xFF);
    }
}

void volumeSlide(uint8_t channel, uint8_t x, uint8_t y) {
    int8_t v = static_cast<int8_t>(Mod_player.volume[channel] + x - y);
    if (v < 0) {
        v = 0;
    } else if (v > 64) {
        v = 64;
    }
    Mod_player.volume[channel] = v;
    Mixer.channelVolume[channel] = static_cast<uint8_t>(v);
}

}  // namespace

uint8_t ZR_MOD_Init(ZR_MOD_File* modfile) {
    const uint8_t result = mod_loadHeader(modfile);
    if (result != MOD_LOAD_OK) return result;
    mod_loadSamples();
    mod_initVar();
    return MOD_LOAD_OK;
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
        s.length = static_cast<uint16_t>(readWordBE(h + 22) * 2);
        // Only the low nibble of the fine-tune byte counts, so the fine-tune stays in -8..+7 and
        // every note + fine-tune indexes the period table.
        const uint8_t fine = h[24] & 0x0F;
        s.fineTune = static_cast<int8_t>(fine > 7 ? fine - 16 : fine);
        // A default volume above 64 is taken as 64: the mixer relies on volumes of 0..64.
        s.volume = h[25] > 64 ? 64 : h[25];
        s.loopBegin = static_cast<uint16_t>(readWordBE(h + 26) * 2);
        s.loopLength = static_cast<uint16_t>(readWordBE(h + 28) * 2);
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

    uint8_t largest = 0;
    for (uint8_t entry : Mod.order) {
        if (entry > largest) largest = entry;
    }
    Mod.numberOfPatterns = static_cast<uint8_t>(largest + 1);

    uint8_t count = 0;
    if (Mod.id[1] == 'C' && Mod.id[2] == 'H' && Mod.id[3] == 'N') {
        count = static_cast<uint8_t>(Mod.id[0] - 0x30);
    } else if (Mod.id[2] == 'C' && Mod.id[3] == 'H') {
        count = static_cast<uint8_t>((Mod.id[0] - 0x30) * 10 + (Mod.id[1] - 0x30));
    } else if (Mod.id[0] == 'M' && Mod.id[2] == 'K') {
        count = 4;
    }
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
    return MOD_LOAD_OK;
}

void mod_loadSamples() {
    uint32_t position = (MOD_HEADER_SIZE - 1) + static_cast<uint32_t>(Mod.numberOfPatterns) * 256u * Mod.numberOfChannels;
    for (uint8_t n = 0; n < MOD_NUMBER_OF_SAMPLES; ++n) {
        MOD_Sample_t& s = Mod.samples[n];
        if (s.length == 0) continue;
        const uint32_t storedLength = s.length;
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

// The note whose table period lies within 2 of a cell's period: 8·i for the one note i of 1..36
// whose fine-tune-0 period (entry 8·i of mod_amigaPeriods) matches, else MOD_NO_NOTE. The
// references fall as i rises and their windows do not overlap, so the first note whose
// reference is at most period + 2 is the only candidate: a binary search over the 36 finds it in
// six steps, and the window's other edge decides. A period below the highest note's window (0,
// no note, the common case) is answered at once.
uint16_t mod_periodToNote(uint16_t period) {
    constexpr uint32_t NOTES = 36;
    if (period + 3 <= mod_amigaPeriods[8 * NOTES]) return MOD_NO_NOTE;
    const int32_t key = period + 2;
    uint32_t above = 0;  // how many notes have a reference above key
    for (uint32_t step = 32; step != 0; step >>= 1) {
        if (above + step <= NOTES && mod_amigaPeriods[8 * (above + step)] > key) above += step;
    }
    const uint32_t i = above + 1;
    if (i <= NOTES && period < mod_amigaPeriods[8 * i] + 3) return static_cast<uint16_t>(8 * i);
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

void mod_initVar() {
    Mod_player.amiga = MOD_AMIGA;
    Mod_player.samplesPerTick = MOD_SAMPLES_PER_TICK_125;
    Mod_player.speed = 6;
    Mod_player.tick = Mod_player.speed;
    Mod_player.row = 0;
    Mod_player.orderIndex = 0;
    Mod_player.oldOrderIndex = 255;
    Mod_player.patternDelay = 0;
    Mod_player.orderRequested = false;
    for (uint8_t c = 0; c < Mod.numberOfChannels && c < ZR_MAX_CHANNELS; ++c) {
        Mod_player.patternLoopCount[c] = 0;
        Mod_player.patternLoopRow[c] = 0;
        Mod_player.lastAmigaPeriod[c] = 0;
        Mod_player.waveControl[c] = 0;
        Mod_player.vibratoSpeed[c] = 0;
        Mod_player.vibratoDepth[c] = 0;
        Mod_player.vibratoPos[c] = 0;
        Mod_player.tremoloSpeed[c] = 0;
        Mod_player.tremoloDepth[c] = 0;
        Mod_player.tremoloPos[c] = 0;
        Mixer.channelSampleOffset[c] = 0;
        Mixer.channelFrequency[c] = 0;
        Mixer.channelVolume[c] = 0;
        Mixer.channelPanning[c] = (c % 4 == 0 || c % 4 == 3) ? 32 : 96;
    }
    ZR_Ring_Reset();
}

namespace {

// A jump that the game asked for: this play step becomes the row tick of row 0 of the requested
// position, as after a position jump in the song. Speed, tempo and every channel's note, volume
// and effect memories go on; a pending pattern delay and the channels' pattern loops belong to
// the pattern left behind and are dropped.
void mod_takeOrderRequest() {
    mod_player_t& mp = Mod_player;
    mp.orderRequested = false;
    mp.orderIndex = mp.requestedOrder;
    mp.row = 0;
    mp.tick = mp.speed;
    mp.patternDelay = 0;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        mp.patternLoopCount[c] = 0;
        mp.patternLoopRow[c] = 0;
    }
}

// Note C-2 (period 428 at fine-tune 0) in mod_amigaPeriods: the pitch a sample played as an
// effect takes unless the game gives another step.
constexpr uint16_t MOD_NOTE_C2 = 8 * 13;

}  // namespace

uint8_t ZR_MOD_SetOrder(uint8_t order) {
    if (order >= Mod.songLength) return 1;
    Mod_player.requestedOrder = order;
    Mod_player.orderRequested = true;
    return 0;
}

void ZR_MOD_GetPosition(ZR_Position_t* position) {
    const mod_player_t& mp = Mod_player;
    const bool started = mp.oldOrderIndex != 255;  // 255 until the first row decodes its pattern
    position->order = started ? mp.oldOrderIndex : mp.orderIndex;
    position->row = started ? mp.lastRow : mp.row;
    position->pattern = Mod.order[position->order & 127];
}

uint8_t ZR_MOD_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect) {
    if (number == 0 || number > MOD_NUMBER_OF_SAMPLES) return 1;
    const uint8_t s = static_cast<uint8_t>(number - 1);
    const MOD_Sample_t& sample = Mod.samples[s];
    if (sample.length == 0) return 1;
    // The loader placed the sample (cut to the image) and its loop in Mixer; its first stored
    // byte follows sampleBegin.
    effect->data = modfile->table + Mixer.sampleBegin[s] + 1;
    effect->length = sample.length;
    effect->loopLength = Mixer.sampleLoopLength[s];
    effect->loopBegin = effect->loopLength != 0 ? sample.loopBegin : 0;
    effect->step = periodToStep(mod_amigaPeriods[MOD_NOTE_C2 + sample.fineTune]);
    effect->volume = sample.volume;
    effect->panning = 64;
    effect->isUnsigned = 0;
    return 0;
}

uint8_t ZR_MOD_Play(ZR_MOD_File* modfile, uint8_t loop) {
    mod_player_t& mp = Mod_player;
    if (mp.orderRequested) mod_takeOrderRequest();
    if (mp.tick != mp.speed) {
        mod_processTick();
    } else {
        mp.tick = 0;
        if (mp.row == ZR_ROWS_PER_PATTERN) {
            mp.row = 0;
            mp.orderIndex++;
            if (mp.orderIndex == Mod.songLength) {
                mp.orderIndex = 0;
                if (loop == 0) return 1;
            }
        }
        if (mp.patternDelay != 0) {
            mp.patternDelay--;
        } else {
            if (mp.orderIndex != mp.oldOrderIndex) mod_loadPattern(modfile, Mod.order[mp.orderIndex]);
            mp.oldOrderIndex = mp.orderIndex;
            mod_processRow();
        }
    }
    mp.tick++;
    return 0;
}

void mod_processRow() {
    static uint8_t channel, s, e, p, x, y;
    static uint16_t note, sampleOffset;
    static bool jumpFlag, breakFlag;
    mod_player_t& mp = Mod_player;

    mp.lastRow = mp.row;
    mp.row++;
    jumpFlag = false;
    breakFlag = false;
    for (channel = 0; channel < Mod.numberOfChannels; ++channel) {
        s = cellSample(mp.lastRow, channel);
        note = mp.currentPattern.note[mp.lastRow][channel];
        e = mp.currentPattern.effectNumber[mp.lastRow][channel];
        p = mp.currentPattern.effectParameter[mp.lastRow][channel];
        x = p >> 4;
        y = p & 0x0F;
        sampleOffset = 0;
        const bool noteDelay = e == 0xE && x == 0xD;

        if (s != 0) {
            mp.lastSampleNumber[channel] = static_cast<uint8_t>(s - 1);
            if (!noteDelay) mp.volume[channel] = static_cast<int8_t>(Mod.samples[s - 1].volume);
        }
        MOD_Sample_t& sample = Mod.samples[mp.lastSampleNumber[channel]];

        if (note != MOD_NO_NOTE) {
            mp.lastNote[channel] = note;
            mp.amigaPeriod[channel] = mod_amigaPeriods[note + sample.fineTune];
            if (e != 3 && e != 5) mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.amigaPeriod[channel]);
            if (!(mp.waveControl[channel] & 0x80)) mp.vibratoPos[channel] = 0;
            if (!(mp.waveControl[channel] & 0x08)) mp.tremoloPos[channel] = 0;
        }

        switch (e) {
            case 0x3:
                if (p != 0) mp.portamentoSpeed[channel] = p;
                mp.portamentoNote[channel] = mp.amigaPeriod[channel];
                note = MOD_NO_NOTE;
                break;
            case 0x4:
                if (x != 0) mp.vibratoSpeed[channel] = x;
                if (y != 0) mp.vibratoDepth[channel] = y;
                break;
            case 0x5:
                mp.portamentoNote[channel] = mp.amigaPeriod[channel];
                note = MOD_NO_NOTE;
                break;
            case 0x7:
                if (x != 0) mp.tremoloSpeed[channel] = x;
                if (y != 0) mp.tremoloDepth[channel] = y;
                break;
            case 0x8:
                Mixer.channelPanning[channel] = p >> 1;
                break;
            case 0x9:
                sampleOffset = static_cast<uint16_t>(p * 256);
                if (sample.length < sampleOffset) sampleOffset = sample.length;
                break;
            case 0xB:
                mp.orderIndex = p < Mod.songLength ? p : 0;
                mp.row = 0;
                jumpFlag = true;
                break;
            case 0xC:
                mp.volume[channel] = static_cast<int8_t>(p > 64 ? 64 : p);
                break;
            case 0xD:
                mp.row = static_cast<uint8_t>(x * 10 + y);
                if (mp.row > 63) mp.row = 0;
                if (!jumpFlag && !breakFlag) {
                    mp.orderIndex++;
                    if (mp.orderIndex >= Mod.songLength) mp.orderIndex = 0;
                }
                breakFlag = true;
                break;
            case 0xE:
                switch (x) {
                    case 0x1:
                        mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] - y);
                        break;
                    case 0x2:
                        mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] + y);
                        break;
                    case 0x4:
                        mp.waveControl[channel] = static_cast<uint8_t>((mp.waveControl[channel] & 0xF0) | y);
                        break;
                    case 0x5:
                        sample.fineTune = static_cast<int8_t>(y > 7 ? y - 16 : y);
                        break;
                    case 0x6:
                        if (y == 0) {
                            mp.patternLoopRow[channel] = mp.row;
                        } else {
                            if (mp.patternLoopCount[channel] != 0) {
                                mp.patternLoopCount[channel]--;
                            } else {
                                mp.patternLoopCount[channel] = y;
                            }
                            if (mp.patternLoopCount[channel] != 0) {
                                // Without a recorded loop start (no E60 on this channel since
                                // the module was loaded) the loop goes back to row 0.
                                mp.row = mp.patternLoopRow[channel] != 0
                                             ? static_cast<uint8_t>(mp.patternLoopRow[channel] - 1)
                                             : 0;
                            }
                        }
                        break;
                    case 0x7:
                        mp.waveControl[channel] = static_cast<uint8_t>((mp.waveControl[channel] & 0x0F) | (y << 4));
                        break;
                    case 0xA: {
                        int8_t v = static_cast<int8_t>(mp.volume[channel] + y);
                        mp.volume[channel] = v > 64 ? 64 : v;
                        break;
                    }
                    case 0xB: {
                        int8_t v = static_cast<int8_t>(mp.volume[channel] - y);
                        mp.volume[channel] = v < 0 ? 0 : v;
                        break;
                    }
                    case 0xC:
                        note = MOD_NO_NOTE;
                        break;
                    case 0xE:
                        mp.patternDelay = y;
                        break;
                    default:
                        break;
                }
                break;
            case 0xF:
                if (p <= 31) {
                    mp.speed = p;
                } else {
                    mp.samplesPerTick = samplesPerTickFromTempo(p);
                }
                break;
            default:
                break;
        }

        if (note != MOD_NO_NOTE || (mp.lastAmigaPeriod[channel] != 0 && e != 4 && e != 6 && !noteDelay)) {
            setFrequency(channel, mp.lastAmigaPeriod[channel]);
        }
        if (note != MOD_NO_NOTE) Mixer.channelSampleOffset[channel] = static_cast<uint32_t>(sampleOffset) * 1024u;
        if (s != 0) Mixer.channelSampleNumber[channel] = mp.lastSampleNumber[channel];
        if (e != 7) Mixer.channelVolume[channel] = static_cast<uint8_t>(mp.volume[channel]);
    }
}

void mod_processTick() {
    static uint8_t channel, s, e, p, x, y;
    static uint16_t note, index;
    mod_player_t& mp = Mod_player;

    for (channel = 0; channel < Mod.numberOfChannels; ++channel) {
        if (mp.lastAmigaPeriod[channel] == 0) continue;
        s = cellSample(mp.lastRow, channel);
        note = mp.currentPattern.note[mp.lastRow][channel];
        e = mp.currentPattern.effectNumber[mp.lastRow][channel];
        p = mp.currentPattern.effectParameter[mp.lastRow][channel];
        x = p >> 4;
        y = p & 0x0F;
        const MOD_Sample_t& sample = Mod.samples[mp.lastSampleNumber[channel]];

        switch (e) {
            case 0x0:
                if (p == 0) break;
                switch (mp.tick % 3) {
                    case 0:
                        setFrequency(channel, mp.lastAmigaPeriod[channel]);
                        break;
                    case 1:
                        index = static_cast<uint16_t>(mp.lastNote[channel] + 8 * x + sample.fineTune);
                        if (index < MOD_NUMBER_OF_PERIODS) setFrequency(channel, mod_amigaPeriods[index]);
                        break;
                    default:
                        index = static_cast<uint16_t>(mp.lastNote[channel] + 8 * y + sample.fineTune);
                        if (index < MOD_NUMBER_OF_PERIODS) setFrequency(channel, mod_amigaPeriods[index]);
                        break;
                }
                break;
            case 0x1:
                mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] - p);
                if (mp.lastAmigaPeriod[channel] <= 112) mp.lastAmigaPeriod[channel] = 113;
                setFrequency(channel, mp.lastAmigaPeriod[channel]);
                break;
            case 0x2:
                mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] + p);
                if (mp.lastAmigaPeriod[channel] > 856) mp.lastAmigaPeriod[channel] = 856;
                setFrequency(channel, mp.lastAmigaPeriod[channel]);
                break;
            case 0x3:
                mod_portamento(channel);
                break;
            case 0x4:
                mod_vibrato(channel);
                break;
            case 0x5:
                mod_portamento(channel);
                volumeSlide(channel, x, y);
                break;
            case 0x6:
                mod_vibrato(channel);
                volumeSlide(channel, x, y);
                break;
            case 0x7:
                mod_tremolo(channel);
                break;
            case 0xA:
                volumeSlide(channel, x, y);
                break;
            case 0xE:
                if (x == 0x9) {
                    if (y != 0 && mp.tick % y == 0) Mixer.channelSampleOffset[channel] = 0;
                } else if (x == 0xC) {
                    if (mp.tick == y) {
                        mp.volume[channel] = 0;
                        Mixer.channelVolume[channel] = 0;
                    }
                } else if (x == 0xD) {
                    if (mp.tick == y) {
                        if (s != 0) mp.volume[channel] = static_cast<int8_t>(sample.volume);
                        if (note != MOD_NO_NOTE) Mixer.channelSampleOffset[channel] = 0;
                        setFrequency(channel, mp.lastAmigaPeriod[channel]);
                        Mixer.channelVolume[channel] = static_cast<uint8_t>(mp.volume[channel]);
                    }
                }
                break;
            default:
                break;
        }
    }
}

void mod_portamento(uint8_t channel) {
    mod_player_t& mp = Mod_player;
    const int32_t target = mp.portamentoNote[channel];
    if (mp.lastAmigaPeriod[channel] < target) {
        mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] + mp.portamentoSpeed[channel]);
        if (mp.lastAmigaPeriod[channel] > target) mp.lastAmigaPeriod[channel] = static_cast<int16_t>(target);
    }
    if (mp.lastAmigaPeriod[channel] > target) {
        mp.lastAmigaPeriod[channel] = static_cast<int16_t>(mp.lastAmigaPeriod[channel] - mp.portamentoSpeed[channel]);
        if (mp.lastAmigaPeriod[channel] < target) mp.lastAmigaPeriod[channel] = static_cast<int16_t>(target);
    }
    setFrequency(channel, mp.lastAmigaPeriod[channel]);
}

void mod_vibrato(uint8_t channel) {
    mod_player_t& mp = Mod_player;
    const uint8_t w = waveValue(mp.waveControl[channel] & 3, mp.vibratoPos[channel]);
    const int32_t delta = (w * mp.vibratoDepth[channel]) >> 7;
    if (mp.vibratoPos[channel] >= 0) {
        setFrequency(channel, mp.lastAmigaPeriod[channel] + delta);
    } else {
        setFrequency(channel, mp.lastAmigaPeriod[channel] - delta);
    }
    mp.vibratoPos[channel] = static_cast<int8_t>(mp.vibratoPos[channel] + mp.vibratoSpeed[channel]);
    if (mp.vibratoPos[channel] > 31) mp.vibratoPos[channel] = static_cast<int8_t>(mp.vibratoPos[channel] - 64);
}

void mod_tremolo(uint8_t channel) {
    mod_player_t& mp = Mod_player;
    const uint8_t w = waveValue((mp.waveControl[channel] >> 4) & 3, mp.tremoloPos[channel]);
    int32_t delta = (w * mp.tremoloDepth[channel]) >> 6;
    const int32_t volume = mp.volume[channel];
    if (mp.tremoloPos[channel] >= 0) {
        if (volume + delta > 64) delta = 64 - volume;
        Mixer.channelVolume[channel] = static_cast<uint8_t>(volume + delta);
    } else {
        if (volume - delta < 0) delta = volume;
        Mixer.channelVolume[channel] = static_cast<uint8_t>(volume - delta);
    }
    mp.tremoloPos[channel] = static_cast<int8_t>(mp.tremoloPos[channel] + mp.tremoloSpeed[channel]);
    if (mp.tremoloPos[channel] > 31) mp.tremoloPos[channel] = static_cast<int8_t>(mp.tremoloPos[channel] - 64);
}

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

// What the MOD member of the block mixer differs in (see zr_block_mixer.h).
struct ModBlockTraits {
    using Byte = int8_t;
    static constexpr int32_t kZero = 0;
    static constexpr int kGainShift = 6;
    static uint32_t channels() { return Mod.numberOfChannels; }
    static bool playable(uint32_t s) { return s < MOD_NUMBER_OF_SAMPLES && Mod.samples[s].length != 0; }
    // Left gain min(128 - p, 64), right gain min(p, 64): the left one is full up to the centre.
    static ZR_PanGains gains(int32_t pan) {
        const int32_t pastCentre = ZR_SatU<8>(pan - 64);
        return pan <= 64 ? ZR_PanGains{false, pan} : ZR_PanGains{true, 64 - pastCentre};
    }
    static ZR_BytePair readBounded(const ZR_MOD_File* modfile, uint32_t p) { return mod_readBounded(modfile->table, modfile, p); }
};

// One frame of every channel. The game's controls (mutes, the song's volume, effect voices) have
// a copy of the loop of their own, so that the loop of the default state stays as short as it is
// without them.
template <bool Busy>
[[gnu::always_inline]] inline void mod_mixFrame(ZR_MOD_File* modfile) {
    // The working values (sums, channel, sample pointer, the two bytes, the contribution) are set
    // afresh in every call and nothing reads them between calls, so they live in registers here.
    const uint8_t* const table = modfile->table;
    // The two sums wrap in 16 bits; adding in 32 bits and truncating once at the end gives the
    // same 16-bit result, in whatever order the channels are added. They are visited from the
    // last down, so the loop ends at channel 0 and keeps no channel count in a register.
    int32_t sumL = 0;
    int32_t sumR = 0;
    const uint32_t muteMask = Busy ? MixControl.muteMask : 0;
    for (uint32_t channel = Mod.numberOfChannels; channel-- != 0;) {
        const uint32_t step = Mixer.channelFrequency[channel];
        if (step == 0) continue;  // stopped: its sample header is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        // A slot number beyond the 31 MOD samples (left in Mixer by the other engine) is skipped
        // like an empty sample.
        if (s >= MOD_NUMBER_OF_SAMPLES || Mod.samples[s].length == 0) continue;
        uint32_t position = Mixer.channelSampleOffset[channel] + step;
        const int32_t volume = Mixer.channelVolume[channel];
        if (volume == 0) {
            Mixer.channelSampleOffset[channel] = position;
            continue;
        }
        const auto read = [table](uint32_t p) {
            return ZR_BytePair{static_cast<int8_t>(table[p]), static_cast<int8_t>(table[p + 1])};
        };
        const auto readBounded = [table, modfile](uint32_t p) { return mod_readBounded(table, modfile, p); };
        const auto [current, next] = ZR_Mixer_Advance(channel, s, position, read, readBounded);
        if (Busy && ZR_Mixer_IsMuted(muteMask, channel)) continue;  // kept in time, not heard
        int32_t out = current + (((next - current) * static_cast<int32_t>(position & 1023u)) >> 10);
        // Scaled by 16, then by volume / 64 rounded down: one shift by 2 gives the same.
        out = (out * volume) >> 2;
        // Gains min(128 - p, 64) and min(p, 64), both 64 less what lies right of the centre
        // (pan - 64 is at most 191, so the saturation only cuts below 0; on the Cortex-M4 it is
        // one instruction).
        const int32_t pan = Mixer.channelPanning[channel];
        const int32_t pastCentre = ZR_SatU<8>(pan - 64);
        sumL += (out * (64 - pastCentre)) >> 6;
        sumR += (out * (pan - pastCentre)) >> 6;
    }
    if (Busy) {
        ZR_Mixer_FinishFrame(sumL, sumR);
    } else {
        ZR_Mixer_PushFrame(sumL, sumR);
    }
}

}  // namespace

void ZR_MOD_Mixer(ZR_MOD_File* modfile) {
    if (MixControl.busy != 0) {
        mod_mixFrame<true>(modfile);
    } else {
        mod_mixFrame<false>(modfile);
    }
}


void ZR_MOD_MixerBlock(ZR_MOD_File* modfile, uint32_t frames) { ZR_Block_Mix<ModBlockTraits>(modfile, frames); }
