// XM engine: the loader of the packed image, the row decoder, and the calls of the engine that
// are not play or mix (position, order jump, sample as effect, reset).
//
// Every read of module bytes lies inside the image: the loader checks each header, pattern and
// sample against `size` and refuses an image that does not hold them, and the row decoder reads
// no further than its pattern's stored bytes.
#include <cstring>

#include "stm32_zr_modul_xm.h"
#include "stm32_zr_xm_internal.h"

xm_t Xm;
xm_player_t Xm_player;
zr_sequencer_t Xm_position;
const ZR_MOD_File* xm_modfile;

namespace {

constexpr uint32_t XM_VERSION = 0x0104;
constexpr uint32_t XM_ORDER_TABLE = 80;
constexpr uint32_t XM_FIRST_PATTERN = 60 + XM_HEADER_SIZE;
constexpr uint16_t XM_EMPTY_PATTERN_ROWS = 64;

bool xm_hasId(const ZR_MOD_File* modfile, const char* id) {
    return modfile->size >= XM_ID_LENGTH && std::memcmp(modfile->table, id, XM_ID_LENGTH) == 0;
}

// The song's counts and play settings from the header (its 336 bytes are inside the image).
uint8_t xm_readSongHeader(const uint8_t* t) {
    if (xm_le16(t, 58) != XM_VERSION) return XM_LOAD_VERSION;
    if (xm_le32(t, 60) != XM_HEADER_SIZE) return XM_LOAD_BAD_HEADER_SIZE;
    const uint16_t songLength = xm_le16(t, 64);
    const uint16_t channels = xm_le16(t, 68);
    const uint16_t patterns = xm_le16(t, 70);
    const uint16_t instruments = xm_le16(t, 72);
    if (songLength == 0) return XM_LOAD_EMPTY_ORDERS;
    if (songLength > XM_MAX_ORDERS || channels == 0 || channels > XM_MAX_FILE_CHANNELS || patterns > XM_MAX_PATTERNS ||
        instruments > XM_MAX_INSTRUMENTS) {
        return XM_LOAD_BAD_COUNTS;
    }
    Xm.songLength = songLength;
    Xm.restart = xm_le16(t, 66);
    Xm.channels = static_cast<uint8_t>(channels);
    Xm.playedChannels = channels < ZR_MAX_CHANNELS ? static_cast<uint8_t>(channels) : ZR_MAX_CHANNELS;
    Xm.numberOfPatterns = patterns;
    Xm.numberOfInstruments = static_cast<uint8_t>(instruments);
    Xm.linear = (xm_le16(t, 74) & 1) != 0;
    Xm.initialSpeed = static_cast<uint8_t>(xm_le16(t, 76));
    Xm.initialBpm = static_cast<uint8_t>(xm_le16(t, 78));
    std::memcpy(Xm.order, t + XM_ORDER_TABLE, XM_MAX_ORDERS);
    return XM_LOAD_OK;
}

// Every pattern header and its packed data inside the image; `pos` moves past them.
uint8_t xm_readPatterns(const ZR_MOD_File* modfile, uint32_t& pos) {
    const uint8_t* t = modfile->table;
    for (uint16_t p = 0; p < Xm.numberOfPatterns; ++p) {
        if (modfile->size - pos < XM_PATTERN_HEADER_SIZE) return XM_LOAD_TRUNCATED;
        if (xm_le32(t, pos) != XM_PATTERN_HEADER_SIZE) return XM_LOAD_BAD_HEADER_SIZE;
        const uint16_t rows = xm_le16(t, pos + 5);
        const uint16_t bytes = xm_le16(t, pos + 7);
        pos += XM_PATTERN_HEADER_SIZE;
        if (rows == 0 || rows > XM_MAX_ROWS || bytes > modfile->size - pos) return XM_LOAD_BAD_PATTERN;
        pos += bytes;
    }
    return XM_LOAD_OK;
}

// An envelope's points: at most 12, where it is switched on.
bool xm_envelopeFits(const uint8_t* h, uint32_t pointsAt, uint32_t typeAt) {
    return (h[typeAt] & 1) == 0 || h[pointsAt] <= XM_MAX_ENVELOPE_POINTS;
}

// One instrument's header, sample headers and sample data; `pos` moves past them.
uint8_t xm_readInstrument(const ZR_MOD_File* modfile, uint8_t i, uint32_t& pos) {
    const uint8_t* t = modfile->table;
    if (modfile->size - pos < XM_INSTRUMENT_HEADER_SIZE) return XM_LOAD_TRUNCATED;
    const uint8_t* h = t + pos;
    if (xm_le32(h, 0) != XM_INSTRUMENT_HEADER_SIZE) return XM_LOAD_BAD_HEADER_SIZE;
    const uint16_t samples = xm_le16(h, XM_INS_SAMPLES);
    if (samples > XM_MAX_SAMPLES_PER_INSTRUMENT) return XM_LOAD_BAD_SAMPLES;
    if (samples != 0 && xm_le32(h, 29) != XM_SAMPLE_HEADER_SIZE) return XM_LOAD_BAD_HEADER_SIZE;
    if (samples != 0 && (!xm_envelopeFits(h, XM_INS_VOL_POINTS, XM_INS_VOL_TYPE) ||
                         !xm_envelopeFits(h, XM_INS_VOL_POINTS + 1, XM_INS_VOL_TYPE + 1))) {
        return XM_LOAD_BAD_ENVELOPE;
    }
    Xm.instrumentOffset[i] = pos;
    pos += XM_INSTRUMENT_HEADER_SIZE;
    if (modfile->size - pos < XM_SAMPLE_HEADER_SIZE * samples) return XM_LOAD_TRUNCATED;
    const uint32_t headers = pos;
    pos += XM_SAMPLE_HEADER_SIZE * samples;
    for (uint16_t s = 0; s < samples; ++s) {
        const uint8_t* sh = t + headers + XM_SAMPLE_HEADER_SIZE * s;
        const uint32_t length = xm_le32(sh, XM_SMP_LENGTH);
        // The packed image holds 8-bit values with forward loops inside the sample only.
        const bool loops = (sh[XM_SMP_TYPE] & 3) != 0;
        const uint32_t loopStart = xm_le32(sh, XM_SMP_LOOP_START);
        const uint32_t loopLength = xm_le32(sh, XM_SMP_LOOP_LENGTH);
        // Positions are 20.12 fixed point: a sample holds fewer than 2^20 values.
        if (length > modfile->size - pos || length >= (1u << (32 - XM_FRACTION_BITS)) ||
            (sh[XM_SMP_TYPE] & 0x12) != 0) {
            return XM_LOAD_BAD_SAMPLES;
        }
        if (loops && (loopStart > length || loopLength > length - loopStart)) return XM_LOAD_BAD_SAMPLES;
        pos += length;
    }
    return XM_LOAD_OK;
}

uint8_t xm_readInstruments(const ZR_MOD_File* modfile, uint32_t& pos) {
    for (uint8_t i = 0; i < XM_MAX_INSTRUMENTS; ++i) Xm.instrumentOffset[i] = 0;
    for (uint8_t i = 0; i < Xm.numberOfInstruments; ++i) {
        const uint8_t result = xm_readInstrument(modfile, i, pos);
        if (result != XM_LOAD_OK) return result;
    }
    return XM_LOAD_OK;
}

}  // namespace

uint8_t xm_loadHeader(ZR_MOD_File* modfile) {
    if (xm_hasId(modfile, XM_FILE_ID)) return XM_LOAD_NOT_PACKED;
    if (!xm_hasId(modfile, XM_PACKED_ID)) return XM_LOAD_NO_ID;
    if (modfile->size < XM_FIRST_PATTERN) return XM_LOAD_TRUNCATED;
    uint8_t result = xm_readSongHeader(modfile->table);
    uint32_t pos = XM_FIRST_PATTERN;
    if (result == XM_LOAD_OK) result = xm_readPatterns(modfile, pos);
    if (result == XM_LOAD_OK) result = xm_readInstruments(modfile, pos);
    if (result != XM_LOAD_OK) Xm.songLength = 0;
    return result;
}

uint8_t xm_orderAt(uint16_t index) { return xm_modfile->table[XM_ORDER_TABLE + index]; }

// The pattern's header found by walking the headers before it (each checked by the loader).
XM_Pattern_t xm_pattern(uint8_t pattern) {
    if (pattern >= Xm.numberOfPatterns) return XM_Pattern_t{0, XM_EMPTY_PATTERN_ROWS, 0};
    const uint8_t* t = xm_modfile->table;
    uint32_t pos = XM_FIRST_PATTERN;
    for (uint8_t p = 0; p < pattern; ++p) pos += XM_PATTERN_HEADER_SIZE + xm_le16(t, pos + 7);
    const uint16_t bytes = xm_le16(t, pos + 7);
    return XM_Pattern_t{bytes != 0 ? pos + XM_PATTERN_HEADER_SIZE : 0, xm_le16(t, pos + 5), bytes};
}

// An instrument beyond the count has no samples (its offset is 0).
uint8_t xm_sampleCount(uint8_t instrument) {
    const uint32_t h = Xm.instrumentOffset[instrument];
    return h != 0 ? xm_modfile->table[h + XM_INS_SAMPLES] : 0;
}

uint32_t xm_sampleData(uint8_t instrument) {
    return Xm.instrumentOffset[instrument] + XM_INSTRUMENT_HEADER_SIZE +
           XM_SAMPLE_HEADER_SIZE * xm_sampleCount(instrument);
}

uint32_t xm_sampleHeader(uint8_t instrument, uint8_t index) {
    return Xm.instrumentOffset[instrument] + XM_INSTRUMENT_HEADER_SIZE + XM_SAMPLE_HEADER_SIZE * index;
}

xm_sample_t xm_sampleOf(const uint8_t* table, uint8_t instrument, uint8_t index) {
    uint32_t begin = xm_sampleData(instrument);
    const uint32_t first = xm_sampleHeader(instrument, 0);
    for (uint8_t s = 0; s < index; ++s) begin += xm_le32(table, first + XM_SAMPLE_HEADER_SIZE * s + XM_SMP_LENGTH);
    const uint8_t* h = table + first + XM_SAMPLE_HEADER_SIZE * index;
    xm_sample_t sample{begin,
                       xm_le32(h, XM_SMP_LENGTH),
                       0,
                       0,
                       h[XM_SMP_VOLUME],
                       static_cast<int8_t>(h[XM_SMP_FINETUNE]),
                       h[XM_SMP_PANNING],
                       static_cast<int8_t>(h[XM_SMP_RELATIVE_NOTE])};
    if ((h[XM_SMP_TYPE] & 3) != 0 && xm_le32(h, XM_SMP_LOOP_LENGTH) != 0) {
        sample.loopStart = xm_le32(h, XM_SMP_LOOP_START);
        sample.loopLength = xm_le32(h, XM_SMP_LOOP_LENGTH);
        sample.length = sample.loopStart + sample.loopLength;  // nothing after the loop sounds
    }
    if (sample.volume > 64) sample.volume = 64;
    return sample;
}

namespace {

// One packed cell at `pos`, not past `end`: a first byte with bit 7 set says which fields follow,
// any other is the note with all four fields after it. False where the cell's bytes run past the
// end; `pos` then stands at the end.
bool xm_readCell(const uint8_t* t, uint32_t& pos, uint32_t end, XM_Cell_t& cell) {
    cell = XM_Cell_t{};
    const uint8_t first = t[pos++];
    const uint8_t fields = (first & 0x80) != 0 ? first : 0x1F;
    if ((first & 0x80) == 0) --pos;  // the first byte is the note itself
    uint8_t* out[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect, &cell.parameter};
    for (uint8_t f = 0; f < 5; ++f) {
        if ((fields & (1u << f)) == 0) continue;
        if (pos >= end) {
            pos = end;
            cell = XM_Cell_t{};
            return false;
        }
        *out[f] = t[pos++];
    }
    if (cell.note > XM_NOTE_OFF) cell.note = XM_NOTE_NONE;
    return true;
}

// Moves the decoder to the start of row `row` of its pattern, from the pattern's start where it
// must go back.
void xm_seekRow(const uint8_t* t, uint16_t row) {
    xm_player_t& xp = Xm_player;
    if (xp.decodedRow > row || xp.decodeOffset == 0) {
        xp.decodedRow = 0;
        xp.decodeOffset = xp.pattern.offset;
    }
    const uint32_t end = xp.pattern.offset + xp.pattern.bytes;
    XM_Cell_t skipped;
    while (xp.decodedRow < row) {
        for (uint8_t c = 0; c < Xm.channels && xp.decodeOffset < end; ++c)
            xm_readCell(t, xp.decodeOffset, end, skipped);
        ++xp.decodedRow;
    }
}

}  // namespace

// The pattern the decoder reads, found afresh when it is another.
const XM_Pattern_t& xm_decodedPattern(uint8_t pattern) {
    xm_player_t& xp = Xm_player;
    if (!xp.patternFound || xp.decodedPattern != pattern) {
        xp.pattern = xm_pattern(pattern);
        xp.decodedPattern = pattern;
        xp.patternFound = true;
        xp.decodeOffset = 0;
    }
    return xp.pattern;
}

uint16_t xm_patternRows(uint8_t pattern) { return xm_decodedPattern(pattern).rows; }

void xm_decodeRow(const ZR_MOD_File* modfile, uint8_t pattern, uint16_t row, XM_Cell_t* cells) {
    for (uint8_t c = 0; c < Xm.playedChannels; ++c) cells[c] = XM_Cell_t{};
    if (xm_decodedPattern(pattern).offset == 0) return;
    const uint8_t* t = modfile->table;
    xm_seekRow(t, row);
    xm_player_t& xp = Xm_player;
    const uint32_t end = xp.pattern.offset + xp.pattern.bytes;
    XM_Cell_t cell;
    for (uint8_t c = 0; c < Xm.channels && xp.decodeOffset < end; ++c) {
        if (xm_readCell(t, xp.decodeOffset, end, cell) && c < Xm.playedChannels) cells[c] = cell;
    }
    ++xp.decodedRow;
}

namespace {

void xm_initVar() {
    xm_player_t& xp = Xm_player;
    std::memset(&xp, 0, sizeof xp);
    xp.speed = Xm.initialSpeed != 0 ? Xm.initialSpeed : 6;
    xp.bpm = Xm.initialBpm < 32 ? 125 : Xm.initialBpm;
    xp.globalVolume = 64;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        xp.channel[c].panning = 128;
        xp.channel[c].fadeout = 32768;
    }
    xm_publishPosition();
    ZR_Ring_Reset();
}

}  // namespace

uint8_t ZR_XM_Init(ZR_MOD_File* modfile) {
    const uint8_t result = xm_loadHeader(modfile);
    if (result != XM_LOAD_OK) {
        xm_modfile = nullptr;
        return result;
    }
    xm_modfile = modfile;
    xm_initVar();
    return XM_LOAD_OK;
}

void ZR_XM_Reset() {
    std::memset(&Xm, 0, sizeof Xm);
    std::memset(&Xm_player, 0, sizeof Xm_player);
    std::memset(&Xm_position, 0, sizeof Xm_position);
    xm_modfile = nullptr;
}

void xm_publishPosition() {
    const xm_player_t& xp = Xm_player;
    zr_sequencer_t& p = Xm_position;
    const bool rowNext = xp.orderRequested || (xp.tick == 0 && xp.rowRepeat == 0);
    p.samplesPerTick = xp.samplesPerTick;
    p.speed = xp.speed;
    p.tick = rowNext ? xp.speed : xp.tick;
    // The repeats of a row that a pattern delay still holds, as the MOD and S3M sequencers count
    // them: the game's watch tells a repeat from a row start by it.
    p.patternDelay = static_cast<uint8_t>(xp.rowRepeat + xp.patternDelay);
    p.lastRow = static_cast<uint8_t>(xp.row);
    p.oldOrderIndex = xp.started ? xp.orderIndex : 255;
    p.row = static_cast<uint8_t>(!xp.started ? xp.row : xp.jump ? xp.nextRow : xp.row + 1);
    p.orderIndex = static_cast<uint8_t>(xp.jump ? xp.nextOrder : xp.orderIndex);
    p.orderRequested = xp.orderRequested;
    p.requestedOrder = xp.requestedOrder;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) p.patternLoopCount[c] = xp.channel[c].loopCount;
}

uint16_t ZR_XM_SamplesPerTick() { return Xm_player.samplesPerTick; }

uint8_t ZR_XM_SetOrder(uint8_t order) {
    if (order >= Xm.songLength) return 1;
    Xm_player.requestedOrder = order;
    Xm_player.orderRequested = true;
    xm_publishPosition();
    return 0;
}

uint8_t ZR_XM_CancelJump() {
    const bool waiting = Xm_player.orderRequested;
    Xm_player.orderRequested = false;
    xm_publishPosition();
    return waiting ? 1 : 0;
}

// A cue is E0x, value x, as in MOD: the Amiga filter switch, which FastTracker 2 keeps in the
// format and plays nothing for (nor do this player and the players on other machines).
uint8_t ZR_XM_RowCues(uint8_t* values, uint8_t most) {
    constexpr uint8_t EXTENDED = 0xE;
    const auto cueOf = [](uint8_t channel, uint8_t& value) {
        const XM_Cell_t& cell = Xm_player.channel[channel].cell;
        value = cell.parameter & 0x0F;
        return cell.effect == EXTENDED && (cell.parameter >> 4) == 0;
    };
    return zr_rowCues(Xm.playedChannels, cueOf, values, most);
}

void ZR_XM_SaveState(uint8_t* area) {
    zr_saveRecords(area, Xm, Xm_player);
    uint8_t* rest = area + sizeof Xm + sizeof Xm_player;
    std::memcpy(rest, &Xm_position, sizeof Xm_position);
    std::memcpy(rest + sizeof Xm_position, &xm_modfile, sizeof xm_modfile);
}

void ZR_XM_RestoreState(const uint8_t* area) {
    zr_restoreRecords(area, Xm, Xm_player);
    const uint8_t* rest = area + sizeof Xm + sizeof Xm_player;
    std::memcpy(&Xm_position, rest, sizeof Xm_position);
    std::memcpy(&xm_modfile, rest + sizeof Xm_position, sizeof xm_modfile);
}

// Every sounding voice's step is worked out afresh in each play step (xm_updateVoice), from the
// note's period: scaled right after it, each step is the scale times the song's, rounded down as
// the periods' steps are (so that twice C-4's step is C-5's).
void ZR_XM_ScalePitch(uint32_t scale) {
    if (scale == ZR_SCALE_UNITY) return;
    for (uint8_t c = 0; c < Xm.playedChannels; ++c) {
        XM_Voice_t& voice = Xm_player.voice[c];
        if (Xm_player.channel[c].sampleHeader == 0 || voice.length == 0 || voice.step == 0) continue;
        const uint64_t scaled = (static_cast<uint64_t>(voice.step) * scale) >> 16;
        voice.step = scaled == 0 ? 1u : scaled > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(scaled);
    }
}

void ZR_XM_GetPosition(ZR_Position_t* position) {
    position->order = Xm_player.orderIndex;
    position->pattern = xm_modfile != nullptr ? xm_orderAt(Xm_player.orderIndex) : 0;
    position->row = static_cast<uint8_t>(Xm_player.row);
}

// Instrument `number` (from 1) as a sound effect: the sample its keymap gives C-4, at the pitch
// of C-4 with the sample's relative note and finetune.
uint8_t ZR_XM_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect) {
    if (number == 0 || number > Xm.numberOfInstruments) return 1;
    const uint8_t instrument = static_cast<uint8_t>(number - 1);
    if (xm_sampleCount(instrument) == 0) return 1;
    const uint8_t index = modfile->table[Xm.instrumentOffset[instrument] + XM_INS_KEYMAP + 48];
    if (index >= xm_sampleCount(instrument)) return 1;
    const xm_sample_t sample = xm_sampleOf(modfile->table, instrument, index);
    if (sample.length == 0) return 1;
    const uint32_t step = xm_periodToStep(xm_notePeriod(48 + sample.relativeNote, sample.finetune));
    effect->data = modfile->table + sample.begin;
    effect->length = sample.length;
    effect->loopBegin = sample.loopStart;
    effect->loopLength = sample.loopLength;
    // The effect voices step in 22.10.
    const uint32_t effectStep = step >> (XM_FRACTION_BITS - 10);
    effect->step = static_cast<uint16_t>(effectStep > 65535 ? 65535 : effectStep);
    effect->volume = sample.volume;
    effect->panning = 64;
    effect->isUnsigned = 0;
    return 0;
}
