// XM engine, the sequencer: the play step (rows, ticks, pattern delay, jumps, song end, tick
// lengths), the cells' notes and instruments, and the commands of the effect and volume columns
// as FastTracker 2 plays them.
#include "stm32_zr_modul_xm.h"
#include "stm32_zr_xm_internal.h"

namespace {

// Effect column commands (0-9, then the letters from A = 10).
enum : uint8_t {
    FX_ARPEGGIO = 0x0,
    FX_PORTA_UP = 0x1,
    FX_PORTA_DOWN = 0x2,
    FX_TONE_PORTA = 0x3,
    FX_VIBRATO = 0x4,
    FX_TONE_PORTA_VOLUME = 0x5,
    FX_VIBRATO_VOLUME = 0x6,
    FX_TREMOLO = 0x7,
    FX_PANNING = 0x8,
    FX_SAMPLE_OFFSET = 0x9,
    FX_VOLUME_SLIDE = 0xA,
    FX_POSITION_JUMP = 0xB,
    FX_VOLUME = 0xC,
    FX_PATTERN_BREAK = 0xD,
    FX_EXTENDED = 0xE,
    FX_SPEED = 0xF,
    FX_GLOBAL_VOLUME = 16,        // G
    FX_GLOBAL_VOLUME_SLIDE = 17,  // H
    FX_KEY_OFF = 20,              // K
    FX_ENVELOPE_POSITION = 21,    // L
    FX_PANNING_SLIDE = 25,        // P
    FX_RETRIGGER = 27,            // R
    FX_TREMOR = 29,               // T
    FX_EXTRA_FINE = 33,           // X
};

// Sub-commands of E, by the parameter's high nibble.
enum : uint8_t {
    EX_FILTER = 0x0,  // the Amiga filter switch: nothing to play; the game's cue (RowCues)
    EX_FINE_PORTA_UP = 0x1,
    EX_FINE_PORTA_DOWN = 0x2,
    EX_GLISSANDO = 0x3,
    EX_VIBRATO_WAVE = 0x4,
    EX_FINETUNE = 0x5,
    EX_PATTERN_LOOP = 0x6,
    EX_TREMOLO_WAVE = 0x7,
    EX_RETRIGGER = 0x9,
    EX_FINE_VOLUME_UP = 0xA,
    EX_FINE_VOLUME_DOWN = 0xB,
    EX_NOTE_CUT = 0xC,
    EX_NOTE_DELAY = 0xD,
    EX_PATTERN_DELAY = 0xE,
};

// Volume column commands, by the high nibble (1..5 set the volume).
enum : uint8_t {
    VOL_SLIDE_DOWN = 0x6,
    VOL_SLIDE_UP = 0x7,
    VOL_FINE_DOWN = 0x8,
    VOL_FINE_UP = 0x9,
    VOL_VIBRATO_SPEED = 0xA,
    VOL_VIBRATO = 0xB,
    VOL_PANNING = 0xC,
    VOL_PANNING_LEFT = 0xD,
    VOL_PANNING_RIGHT = 0xE,
    VOL_TONE_PORTA = 0xF,
};

constexpr uint16_t XM_MIN_PERIOD = 1;
constexpr uint16_t XM_MAX_PERIOD = 31999;
constexpr uint8_t XM_MAX_VOLUME = 64;
// 41,015.625 frames per second x 2.5 / bpm = 1,640,625 / (16 bpm) frames per tick.
constexpr uint32_t XM_TICK_FRAMES_NUMERATOR = 1640625;

uint8_t hi(uint8_t v) { return static_cast<uint8_t>(v >> 4); }
uint8_t lo(uint8_t v) { return static_cast<uint8_t>(v & 0x0F); }

void remember(uint8_t& memory, uint8_t parameter) {
    if (parameter != 0) memory = parameter;
}

uint8_t clampVolume(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > XM_MAX_VOLUME ? XM_MAX_VOLUME : v)); }

uint8_t clampPanning(int32_t p) { return static_cast<uint8_t>(p < 0 ? 0 : (p > 255 ? 255 : p)); }

void setPeriod(XM_Channel_t& ch, int32_t period) {
    ch.period = static_cast<uint16_t>(period < XM_MIN_PERIOD ? XM_MIN_PERIOD
                                                             : (period > XM_MAX_PERIOD ? XM_MAX_PERIOD : period));
}

bool isNoteDelay(const XM_Cell_t& cell) {
    return cell.effect == FX_EXTENDED && hi(cell.parameter) == EX_NOTE_DELAY && lo(cell.parameter) != 0;
}

bool isTonePorta(const XM_Cell_t& cell) {
    return cell.effect == FX_TONE_PORTA || cell.effect == FX_TONE_PORTA_VOLUME || hi(cell.volume) == VOL_TONE_PORTA;
}

// ---- Notes and instruments ----

// The sample the instrument's keymap gives the note, started from its beginning (or from the
// cell's sample offset). An empty instrument, a keymap entry beyond its samples, or a note out
// of range with the sample's relative note silences the channel, as an empty sample does.
void startNote(uint8_t channel, const XM_Cell_t& cell) {
    XM_Channel_t& ch = Xm_player.channel[channel];
    XM_Voice_t& voice = Xm_player.voice[channel];
    const uint8_t instrument = static_cast<uint8_t>(ch.instrument - 1);
    const uint8_t* t = xm_modfile->table;
    voice = XM_Voice_t{};
    ch.sampleHeader = 0;
    if (ch.instrument == 0 || ch.instrument > Xm.numberOfInstruments || xm_sampleCount(instrument) == 0) return;
    const uint8_t index = t[Xm.instrumentOffset[instrument] + XM_INS_KEYMAP + cell.note - 1];
    if (index >= xm_sampleCount(instrument)) return;
    const xm_sample_t sample = xm_sampleOf(t, instrument, index);
    const int32_t note = cell.note - 1 + sample.relativeNote;
    if (note < 0 || note > 118) return;
    ch.sampleHeader = xm_sampleHeader(instrument, index);
    ch.sampleInstrument = instrument;
    ch.note = static_cast<uint8_t>(note);
    ch.relativeNote = sample.relativeNote;
    ch.finetune = sample.finetune;
    if (cell.effect == FX_EXTENDED && hi(cell.parameter) == EX_FINETUNE) {
        ch.finetune = static_cast<int8_t>(lo(cell.parameter) * 16 - 128);
    }
    setPeriod(ch, xm_notePeriod(note, ch.finetune));
    ch.targetPeriod = ch.period;
    voice.begin = sample.begin;
    voice.length = sample.length;
    voice.loopStart = sample.loopStart;
    voice.loopLength = sample.loopLength;
    if (cell.effect == FX_SAMPLE_OFFSET) {
        remember(ch.sampleOffset, cell.parameter);
        const uint32_t offset = static_cast<uint32_t>(ch.sampleOffset) << 8;
        if (offset >= voice.length) voice.length = 0;  // beyond the sample: nothing sounds
        voice.position = offset << XM_FRACTION_BITS;
    }
    if (voice.length != 0) voice.step = xm_periodToStep(ch.period);
    if ((ch.waveControl & 0x04) == 0) ch.vibratoPos = 0;
    if ((ch.waveControl & 0x40) == 0) ch.tremoloPos = 0;
    ch.retriggerCount = 0;
    ch.tremorCount = 0;
}

// A cell's note and instrument. With a tone portamento the note only sets where the glide goes.
// An instrument number sets the volume and panning of the sounding sample and restarts the
// envelopes, fadeout and auto-vibrato; a note alone leaves them.
void takeCell(uint8_t channel, const XM_Cell_t& cell) {
    XM_Channel_t& ch = Xm_player.channel[channel];
    if (cell.instrument != 0) ch.instrument = cell.instrument;
    const bool hasNote = cell.note != XM_NOTE_NONE && cell.note <= XM_NOTE_LAST;
    if (cell.note == XM_NOTE_OFF) {
        xm_keyOff(ch);
        return;
    }
    if (hasNote && isTonePorta(cell) && ch.sampleHeader != 0) {
        ch.targetPeriod = xm_notePeriod(cell.note - 1 + ch.relativeNote, ch.finetune);
    } else if (hasNote) {
        startNote(channel, cell);
    }
    if (cell.instrument != 0 && ch.sampleHeader != 0) {
        const uint8_t* h = xm_modfile->table + ch.sampleHeader;
        ch.volume = h[XM_SMP_VOLUME] > XM_MAX_VOLUME ? XM_MAX_VOLUME : h[XM_SMP_VOLUME];
        ch.panning = h[XM_SMP_PANNING];
        xm_restartInstrument(ch);
    }
}

// ---- Shared steps of the commands ----

void volumeSlide(XM_Channel_t& ch, uint8_t parameter) {
    ch.volume = clampVolume(hi(parameter) != 0 ? ch.volume + hi(parameter) : ch.volume - lo(parameter));
}

void tonePorta(XM_Channel_t& ch) {
    const int32_t speed = 4 * ch.tonePortaSpeed;
    if (ch.period < ch.targetPeriod) {
        ch.period = static_cast<uint16_t>(ch.period + speed > ch.targetPeriod ? ch.targetPeriod : ch.period + speed);
    } else if (ch.period > ch.targetPeriod) {
        ch.period = static_cast<uint16_t>(ch.period - speed < ch.targetPeriod ? ch.targetPeriod : ch.period - speed);
    }
}

// The vibrato and tremolo wave at `pos` (0..255 one cycle), 0..255 with the sign apart: sine,
// ramp down, square.
int32_t wave(uint8_t control, uint8_t pos) {
    const uint8_t index = static_cast<uint8_t>((pos >> 2) & 31);
    int32_t value;
    switch (control & 3) {
        case 1: value = pos < 128 ? index * 8 : 255 - index * 8; break;
        case 2: value = 255; break;
        default: value = zr_sine[index]; break;
    }
    return pos < 128 ? value : -value;
}

// Depth x wave / 32 period units (four to the Amiga's one), the position moving by 4 x speed.
void vibrato(XM_Channel_t& ch) {
    ch.periodDelta = static_cast<int16_t>((wave(ch.waveControl, ch.vibratoPos) * ch.vibratoDepth) >> 5);
    ch.vibratoPos = static_cast<uint8_t>(ch.vibratoPos + 4 * ch.vibratoSpeed);
}

void tremolo(XM_Channel_t& ch) {
    ch.volumeDelta = static_cast<int8_t>((wave(ch.waveControl >> 4, ch.tremoloPos) * ch.tremoloDepth) >> 6);
    ch.tremoloPos = static_cast<uint8_t>(ch.tremoloPos + 4 * ch.tremoloSpeed);
}

// T: on for x + 1 ticks, off for y + 1, counting on across rows.
void tremor(XM_Channel_t& ch) {
    const uint8_t on = static_cast<uint8_t>(hi(ch.tremor) + 1);
    const uint8_t off = static_cast<uint8_t>(lo(ch.tremor) + 1);
    ch.tremorCount = static_cast<uint8_t>(ch.tremorCount % (on + off));
    ch.tremorMute = ch.tremorCount >= on;
    ++ch.tremorCount;
}

void restartSample(uint8_t channel) {
    XM_Voice_t& voice = Xm_player.voice[channel];
    voice.position = 0;
    if (Xm_player.channel[channel].sampleHeader != 0 && voice.length == 0) {
        const xm_sample_t sample =
            xm_sampleOf(xm_modfile->table, Xm_player.channel[channel].sampleInstrument,
                        static_cast<uint8_t>((Xm_player.channel[channel].sampleHeader -
                                              xm_sampleHeader(Xm_player.channel[channel].sampleInstrument, 0)) /
                                             XM_SAMPLE_HEADER_SIZE));
        voice.begin = sample.begin;
        voice.length = sample.length;
        voice.loopStart = sample.loopStart;
        voice.loopLength = sample.loopLength;
    }
}

// R: every y ticks the sample starts again after the volume change x.
void multiRetrigger(uint8_t channel) {
    XM_Channel_t& ch = Xm_player.channel[channel];
    const uint8_t interval = lo(ch.retrigger);
    if (interval == 0) return;
    if (++ch.retriggerCount < interval) return;
    ch.retriggerCount = 0;
    ch.volume = clampVolume(zr_retriggerVolume(ch.volume, hi(ch.retrigger)));
    restartSample(channel);
}

// ---- Jumps ----

void jumpTo(uint16_t order, uint16_t row) {
    xm_player_t& xp = Xm_player;
    xp.nextOrder = order;
    xp.nextRow = row;
    xp.jump = true;
}

void patternLoop(XM_Channel_t& ch, uint8_t y) {
    xm_player_t& xp = Xm_player;
    if (y == 0) {
        ch.loopRow = static_cast<uint8_t>(xp.row);
        return;
    }
    if (ch.loopCount == 0) {
        ch.loopCount = y;
    } else if (--ch.loopCount == 0) {
        return;
    }
    jumpTo(xp.orderIndex, ch.loopRow);
}

// ---- The row's first tick ----

void rowVolumeColumn(XM_Channel_t& ch, uint8_t v) {
    const uint8_t y = lo(v);
    switch (hi(v)) {
        case 1:
        case 2:
        case 3:
        case 4: ch.volume = static_cast<uint8_t>(v - 0x10); break;
        case 5: ch.volume = clampVolume(v - 0x10); break;
        case VOL_FINE_DOWN: ch.volume = clampVolume(ch.volume - y); break;
        case VOL_FINE_UP: ch.volume = clampVolume(ch.volume + y); break;
        case VOL_VIBRATO_SPEED: remember(ch.vibratoSpeed, y); break;
        case VOL_VIBRATO: remember(ch.vibratoDepth, y); break;
        case VOL_PANNING: ch.panning = static_cast<uint8_t>(y << 4); break;
        case VOL_TONE_PORTA: remember(ch.tonePortaSpeed, static_cast<uint8_t>(y << 4)); break;
        default: break;
    }
}

void rowExtended(XM_Channel_t& ch, uint8_t p) {
    const uint8_t y = lo(p);
    switch (hi(p)) {
        case EX_FINE_PORTA_UP:
            remember(ch.finePortaUp, y);
            setPeriod(ch, ch.period - 4 * ch.finePortaUp);
            break;
        case EX_FINE_PORTA_DOWN:
            remember(ch.finePortaDown, y);
            setPeriod(ch, ch.period + 4 * ch.finePortaDown);
            break;
        case EX_VIBRATO_WAVE: ch.waveControl = static_cast<uint8_t>((ch.waveControl & 0xF0) | y); break;
        case EX_TREMOLO_WAVE: ch.waveControl = static_cast<uint8_t>((ch.waveControl & 0x0F) | (y << 4)); break;
        case EX_FINETUNE: ch.finetune = static_cast<int8_t>(y * 16 - 128); break;
        case EX_PATTERN_LOOP: patternLoop(ch, y); break;
        case EX_FINE_VOLUME_UP:
            remember(ch.fineVolumeUp, y);
            ch.volume = clampVolume(ch.volume + ch.fineVolumeUp);
            break;
        case EX_FINE_VOLUME_DOWN:
            remember(ch.fineVolumeDown, y);
            ch.volume = clampVolume(ch.volume - ch.fineVolumeDown);
            break;
        case EX_NOTE_CUT:
            if (y == 0) ch.volume = 0;
            break;
        case EX_PATTERN_DELAY: Xm_player.patternDelay = y; break;
        case EX_FILTER:
        case EX_GLISSANDO:
        case EX_RETRIGGER:
        case EX_NOTE_DELAY:
        default: break;
    }
}

void rowEffect(uint8_t channel, const XM_Cell_t& cell) {
    xm_player_t& xp = Xm_player;
    XM_Channel_t& ch = xp.channel[channel];
    const uint8_t p = cell.parameter;
    switch (cell.effect) {
        case FX_PORTA_UP: remember(ch.portaUp, p); break;
        case FX_PORTA_DOWN: remember(ch.portaDown, p); break;
        case FX_TONE_PORTA: remember(ch.tonePortaSpeed, p); break;
        case FX_VIBRATO:
            remember(ch.vibratoSpeed, hi(p));
            remember(ch.vibratoDepth, lo(p));
            break;
        case FX_TONE_PORTA_VOLUME:
        case FX_VIBRATO_VOLUME:
        case FX_VOLUME_SLIDE: remember(ch.volumeSlide, p); break;
        case FX_TREMOLO:
            remember(ch.tremoloSpeed, hi(p));
            remember(ch.tremoloDepth, lo(p));
            break;
        case FX_PANNING: ch.panning = p; break;
        case FX_POSITION_JUMP:
            jumpTo(p, xp.rowBreak ? xp.nextRow : 0);
            xp.orderJump = true;
            break;
        case FX_VOLUME: ch.volume = clampVolume(p); break;
        case FX_PATTERN_BREAK:
            jumpTo(xp.orderJump ? xp.nextOrder : xp.orderIndex + 1u, static_cast<uint16_t>(hi(p) * 10 + lo(p)));
            xp.rowBreak = true;
            break;
        case FX_EXTENDED: rowExtended(ch, p); break;
        case FX_SPEED:
            if (p != 0 && p < 32) xp.speed = p;
            if (p >= 32) xp.bpm = p;
            break;
        case FX_GLOBAL_VOLUME: xp.globalVolume = clampVolume(p); break;
        case FX_GLOBAL_VOLUME_SLIDE: remember(ch.globalVolumeSlide, p); break;
        case FX_KEY_OFF:
            if (p == 0) xm_keyOff(ch);
            break;
        case FX_ENVELOPE_POSITION:
            ch.volumeEnvelope.tick = p;
            ch.panningEnvelope.tick = p;
            break;
        case FX_PANNING_SLIDE: remember(ch.panningSlide, p); break;
        case FX_RETRIGGER:
            if (hi(p) != 0) ch.retrigger = static_cast<uint8_t>((ch.retrigger & 0x0F) | (p & 0xF0));
            if (lo(p) != 0) ch.retrigger = static_cast<uint8_t>((ch.retrigger & 0xF0) | lo(p));
            break;
        case FX_TREMOR: remember(ch.tremor, p); break;
        case FX_EXTRA_FINE:
            if (hi(p) == 1) {
                remember(ch.extraFineUp, lo(p));
                setPeriod(ch, ch.period - ch.extraFineUp);
            } else if (hi(p) == 2) {
                remember(ch.extraFineDown, lo(p));
                setPeriod(ch, ch.period + ch.extraFineDown);
            }
            break;
        case FX_ARPEGGIO:
        case FX_SAMPLE_OFFSET:
        default: break;
    }
}

// A cell on the tick its note sounds: the note and instrument, the volume column, the command.
void playCell(uint8_t channel, const XM_Cell_t& cell) {
    XM_Channel_t& ch = Xm_player.channel[channel];
    takeCell(channel, cell);
    rowVolumeColumn(ch, cell.volume);
}

void processRow() {
    xm_player_t& xp = Xm_player;
    XM_Cell_t cells[ZR_MAX_CHANNELS];
    xp.orderJump = false;
    xp.rowBreak = false;
    xm_decodeRow(xm_modfile, xm_orderAt(xp.orderIndex), xp.row, cells);
    for (uint8_t c = 0; c < Xm.playedChannels; ++c) {
        XM_Channel_t& ch = xp.channel[c];
        ch.cell = cells[c];
        ch.periodDelta = 0;
        ch.volumeDelta = 0;
        ch.tremorMute = false;
        if (!isNoteDelay(ch.cell)) playCell(c, ch.cell);
        rowEffect(c, ch.cell);
    }
}

// ---- Later ticks ----

void tickVolumeColumn(XM_Channel_t& ch, uint8_t v) {
    const uint8_t y = lo(v);
    switch (hi(v)) {
        case VOL_SLIDE_DOWN: ch.volume = clampVolume(ch.volume - y); break;
        case VOL_SLIDE_UP: ch.volume = clampVolume(ch.volume + y); break;
        case VOL_VIBRATO: vibrato(ch); break;
        case VOL_PANNING_LEFT: ch.panning = clampPanning(ch.panning - y); break;
        case VOL_PANNING_RIGHT: ch.panning = clampPanning(ch.panning + y); break;
        case VOL_TONE_PORTA: tonePorta(ch); break;
        default: break;
    }
}

void arpeggio(XM_Channel_t& ch, uint8_t p) {
    const uint8_t phase = Xm_player.tick % 3;
    const uint8_t semitones = phase == 0 ? 0 : (phase == 1 ? hi(p) : lo(p));
    ch.periodDelta =
        static_cast<int16_t>(xm_notePeriod(ch.note + semitones, ch.finetune) - xm_notePeriod(ch.note, ch.finetune));
}

void tickExtended(uint8_t channel, XM_Channel_t& ch, uint8_t p) {
    const uint8_t y = lo(p);
    const uint8_t tick = Xm_player.tick;
    switch (hi(p)) {
        case EX_RETRIGGER:
            if (y != 0 && tick % y == 0) restartSample(channel);
            break;
        case EX_NOTE_CUT:
            if (tick == y) ch.volume = 0;
            break;
        case EX_NOTE_DELAY:
            if (tick == y) playCell(channel, ch.cell);
            break;
        default: break;
    }
}

void tickEffect(uint8_t channel) {
    xm_player_t& xp = Xm_player;
    XM_Channel_t& ch = xp.channel[channel];
    const XM_Cell_t& cell = ch.cell;
    const uint8_t p = cell.parameter;
    switch (cell.effect) {
        case FX_ARPEGGIO:
            if (p != 0) arpeggio(ch, p);
            break;
        case FX_PORTA_UP: setPeriod(ch, ch.period - 4 * ch.portaUp); break;
        case FX_PORTA_DOWN: setPeriod(ch, ch.period + 4 * ch.portaDown); break;
        case FX_TONE_PORTA: tonePorta(ch); break;
        case FX_VIBRATO: vibrato(ch); break;
        case FX_TONE_PORTA_VOLUME:
            tonePorta(ch);
            volumeSlide(ch, ch.volumeSlide);
            break;
        case FX_VIBRATO_VOLUME:
            vibrato(ch);
            volumeSlide(ch, ch.volumeSlide);
            break;
        case FX_TREMOLO: tremolo(ch); break;
        case FX_VOLUME_SLIDE: volumeSlide(ch, ch.volumeSlide); break;
        case FX_EXTENDED: tickExtended(channel, ch, p); break;
        case FX_GLOBAL_VOLUME_SLIDE: {
            const uint8_t s = ch.globalVolumeSlide;
            xp.globalVolume = clampVolume(hi(s) != 0 ? xp.globalVolume + hi(s) : xp.globalVolume - lo(s));
            break;
        }
        case FX_KEY_OFF:
            if (xp.tick == p) xm_keyOff(ch);
            break;
        case FX_PANNING_SLIDE: {
            const uint8_t s = ch.panningSlide;
            ch.panning = clampPanning(hi(s) != 0 ? ch.panning + hi(s) : ch.panning - lo(s));
            break;
        }
        case FX_RETRIGGER: multiRetrigger(channel); break;
        case FX_TREMOR: tremor(ch); break;
        default: break;
    }
}

void processTick() {
    for (uint8_t c = 0; c < Xm.playedChannels; ++c) {
        XM_Channel_t& ch = Xm_player.channel[c];
        ch.periodDelta = 0;
        ch.volumeDelta = 0;
        tickVolumeColumn(ch, ch.cell.volume);
        tickEffect(c);
    }
}

// ---- The play step ----

// The order position and row after the row just played: a jump of the row, else the next row,
// past the pattern's last on to the next position. Past the last position the song goes on at
// its restart position, or ends when it is played once.
bool advanceRow(uint8_t loop) {
    xm_player_t& xp = Xm_player;
    uint32_t order = xp.orderIndex;
    uint32_t row = xp.row + 1u;
    if (xp.jump) {
        order = xp.nextOrder;
        row = xp.nextRow;
        xp.jump = false;
    } else if (row >= xm_patternRows(xm_orderAt(static_cast<uint16_t>(order)))) {
        row = 0;
        ++order;
    }
    if (order >= Xm.songLength) {
        if (loop == 0) return false;
        order = Xm.restart < Xm.songLength ? Xm.restart : 0;
    }
    if (row >= xm_patternRows(xm_orderAt(static_cast<uint16_t>(order)))) row = 0;
    xp.orderIndex = static_cast<uint8_t>(order);
    xp.row = static_cast<uint16_t>(row);
    return true;
}

// A jump the game asked for: row 0 of the position, the pattern loops and a pattern delay dropped.
void takeOrderRequest() {
    xm_player_t& xp = Xm_player;
    xp.orderRequested = false;
    xp.orderIndex = xp.requestedOrder;
    xp.row = 0;
    xp.tick = 0;
    xp.patternDelay = 0;
    xp.rowRepeat = 0;
    xp.jump = false;
    xp.started = false;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        xp.channel[c].loopRow = 0;
        xp.channel[c].loopCount = 0;
    }
}

// The tick's length in frames, its fraction carried on so that ticks do not drift.
void nextTickLength() {
    xm_player_t& xp = Xm_player;
    const uint32_t unit = 16u * xp.bpm;
    const uint32_t total = XM_TICK_FRAMES_NUMERATOR + xp.tickRemainder;
    xp.samplesPerTick = static_cast<uint16_t>(total / unit);
    xp.tickRemainder = total % unit;
}

// One play step: a row start (after moving on to the next row) or a later tick's commands,
// then every voice's sound for the tick and the tick's length. 1 when a song played once ends.
uint8_t xm_playStep(uint8_t loop) {
    xm_player_t& xp = Xm_player;
    if (xp.orderRequested) takeOrderRequest();
    if (xp.tick == 0 && xp.patternDelay == 0 && xp.rowRepeat == 0) {
        if (xp.started && !advanceRow(loop)) {
            xp.ended = true;
            return 1;
        }
        xp.started = true;
        processRow();
    } else {
        processTick();
    }
    for (uint8_t c = 0; c < Xm.playedChannels; ++c) xm_updateVoice(c);
    nextTickLength();
    if (++xp.tick >= xp.speed) {
        xp.tick = 0;
        if (xp.rowRepeat != 0) {
            --xp.rowRepeat;
        } else if (xp.patternDelay != 0) {
            xp.rowRepeat = xp.patternDelay;
            xp.patternDelay = 0;
        }
    }
    return 0;
}

}  // namespace

uint8_t ZR_XM_Play(ZR_MOD_File* modfile, uint8_t loop) {
    xm_player_t& xp = Xm_player;
    xm_modfile = modfile;
    if (xp.ended) return 1;
    const uint8_t ended = xm_playStep(loop);
    xm_publishPosition();
    return ended;
}
