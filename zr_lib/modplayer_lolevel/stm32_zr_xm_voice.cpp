// XM engine, the channel's sound each tick: note periods and steps in both frequency tables,
// the volume and panning envelopes, fadeout, auto-vibrato, and the voice's step and gains.
#include "stm32_zr_modul_mod.h"
#include "stm32_zr_modul_xm.h"
#include "stm32_zr_xm_internal.h"

namespace {

// 2^(s / 12) for the semitones of an octave and 2^(f / 768) for the 64 steps of 1/64 semitone
// within one, both in 1.15 fixed point: their product is 2^(i / 768) of the
// linear table's period units.
constexpr uint16_t xm_semitoneRatio[12] = {32768, 34716, 36781, 38968, 41285, 43740,
                                           46341, 49097, 52016, 55109, 58386, 61858};
constexpr uint16_t xm_fineRatio[64] = {
    32768, 32798, 32827, 32857, 32887, 32916, 32946, 32976, 33005, 33035, 33065, 33095, 33125, 33155, 33185, 33215,
    33245, 33275, 33305, 33335, 33365, 33395, 33425, 33455, 33486, 33516, 33546, 33576, 33607, 33637, 33667, 33698,
    33728, 33759, 33789, 33820, 33850, 33881, 33911, 33942, 33973, 34003, 34034, 34065, 34095, 34126, 34157, 34188,
    34219, 34250, 34281, 34312, 34343, 34374, 34405, 34436, 34467, 34498, 34529, 34560, 34591, 34623, 34654, 34685,
};

constexpr int32_t XM_LAST_NOTE = 119;
constexpr uint32_t XM_MAX_PERIOD = 32000;
// The frame rate, 41,015.625 Hz, is 2,625,000 / 64: a rate of r Hz is a step of
// r x 64 x 2^XM_FRACTION_BITS / 2,625,000 values per frame.
// Linear table: C-4 (period 4608) sounds at 8363 Hz; its step in 22.10, with 16 more fraction
// bits (the shifts below take it to the voices' 20.12).
constexpr int32_t XM_LINEAR_C4 = 4608;
constexpr uint64_t XM_LINEAR_C4_STEP = (8363ull << 32) / 2625000ull;
constexpr int32_t XM_LINEAR_SHIFT = 46 - static_cast<int32_t>(XM_FRACTION_BITS - 10);
// Amiga table: 8363 Hz at period 1712; the dividend of a 22.10 step with 8 more fraction bits.
constexpr uint32_t XM_AMIGA_DIVIDEND = static_cast<uint32_t>((8363ull * 1712ull << 24) / 2625000ull);
constexpr uint32_t XM_AMIGA_SHIFT = 8 - (XM_FRACTION_BITS - 10);

// The Amiga table's period of a note (0..119) and a finetune in sixteenths of a semitone
// (-16..15), as FastTracker 2 plays it: ProTracker's periods, eight finetune steps per semitone
// (mod_amigaPeriods, from C-1 at finetune -8), doubled for octave 4 and shifted by octave; an
// odd sixteenth lies half-way between two of them.
uint16_t xm_amigaPeriod(int32_t note, int32_t sixteenths) {
    const uint32_t index = static_cast<uint32_t>(8 + 8 * (note % 12) + (sixteenths >> 1));  // 0..103
    const uint32_t period =
        (sixteenths & 1) != 0 ? mod_amigaPeriods[index] + mod_amigaPeriods[index + 1] : 2u * mod_amigaPeriods[index];
    const int32_t octave = note / 12;
    return static_cast<uint16_t>(octave < 4 ? period << (4 - octave) : period >> (octave - 4));
}

}  // namespace

// The finetune counts in sixteenths of a semitone (finetune / 8, -16..15), as FastTracker 2's
// period tables do. Linear: 7680 - 64 note - 4 sixteenths; Amiga: xm_amigaPeriod.
uint16_t xm_notePeriod(int32_t note, int32_t finetune) {
    if (note < 0) note = 0;
    if (note > XM_LAST_NOTE) note = XM_LAST_NOTE;
    const int32_t sixteenths = finetune >> 3;
    if (Xm.linear) return static_cast<uint16_t>(7680 - 64 * note - 4 * sixteenths);
    return xm_amigaPeriod(note, sixteenths);
}

// Linear: the step of C-4 x 2^((4608 - period) / 768); Amiga: the dividend / period. Both in
// integers without a division of 64-bit values.
uint32_t xm_periodToStep(uint32_t period) {
    if (period == 0) return 0;
    if (!Xm.linear) return (XM_AMIGA_DIVIDEND / period) >> XM_AMIGA_SHIFT;
    const int32_t e = XM_LINEAR_C4 - static_cast<int32_t>(period);
    const int32_t octave = e >= 0 ? e / 768 : -((767 - e) / 768);
    if (octave < XM_LINEAR_SHIFT - 63) return 0;                      // far below hearing: the step is 0 anyway
    const uint32_t within = static_cast<uint32_t>(e - 768 * octave);  // 0..767
    const uint64_t scaled = XM_LINEAR_C4_STEP * xm_semitoneRatio[within / 64] * xm_fineRatio[within % 64];
    return static_cast<uint32_t>(scaled >> (XM_LINEAR_SHIFT - octave));
}

namespace {

const uint8_t* xm_instrumentHeader(const XM_Channel_t& ch) {
    return xm_modfile->table + Xm.instrumentOffset[ch.sampleInstrument];
}

}  // namespace

// The value between the two points around `tick`, interpolated; before the first point its
// value, after the last the last one's. Points whose ticks do not rise count as a step.
uint8_t xm_envelopeValue(const ZR_MOD_File* modfile, uint32_t instrument, uint32_t envelope, uint8_t points,
                         uint16_t tick) {
    const uint8_t* e = modfile->table + instrument + envelope;
    if (points == 0) return 64;
    uint16_t x0 = xm_le16(e, 0);
    uint16_t y0 = xm_le16(e, 2);
    if (tick <= x0 || points == 1) return static_cast<uint8_t>(y0 > 64 ? 64 : y0);
    for (uint8_t p = 1; p < points; ++p) {
        const uint16_t x1 = xm_le16(e, 4u * p);
        const uint16_t y1 = xm_le16(e, 4u * p + 2);
        if (tick < x1 && x1 > x0) {
            const int32_t y = y0 + (static_cast<int32_t>(y1) - y0) * (tick - x0) / (x1 - x0);
            return static_cast<uint8_t>(y < 0 ? 0 : (y > 64 ? 64 : y));
        }
        x0 = x1;
        y0 = y1;
    }
    return static_cast<uint8_t>(y0 > 64 ? 64 : y0);
}

namespace {

// Envelope flags of the instrument header.
constexpr uint8_t XM_ENV_ON = 1;
constexpr uint8_t XM_ENV_SUSTAIN = 2;
constexpr uint8_t XM_ENV_LOOP = 4;

// Where an envelope's settings lie in the instrument header.
struct xm_envelopeLayout_t {
    uint32_t points;   // its 12 points (tick, value)
    uint32_t count;    // the number of points
    uint32_t sustain;  // sustain point, loop start point, loop end point
    uint32_t type;     // XM_ENV_* flags
};
constexpr xm_envelopeLayout_t XM_VOLUME_ENVELOPE{XM_INS_VOL_ENV, XM_INS_VOL_POINTS, XM_INS_VOL_SUSTAIN,
                                                 XM_INS_VOL_TYPE};
constexpr xm_envelopeLayout_t XM_PANNING_ENVELOPE{XM_INS_PAN_ENV, XM_INS_VOL_POINTS + 1, XM_INS_VOL_SUSTAIN + 3,
                                                  XM_INS_VOL_TYPE + 1};

// One tick of an envelope: its value now, then the position moves on, held at the sustain point
// while the key is down, and back from the loop's end to its start.
void xm_stepEnvelope(const XM_Channel_t& ch, XM_EnvelopeState_t& state, const xm_envelopeLayout_t& layout) {
    const uint8_t* h = xm_instrumentHeader(ch);
    const uint8_t points = h[layout.count];
    const uint8_t type = h[layout.type];
    const uint32_t instrument = Xm.instrumentOffset[ch.sampleInstrument];
    state.value = xm_envelopeValue(xm_modfile, instrument, layout.points, points, state.tick);
    const auto pointTick = [h, &layout, points](uint8_t p) {
        return p < points ? xm_le16(h, layout.points + 4u * p) : static_cast<uint16_t>(0xFFFF);
    };
    if ((type & XM_ENV_SUSTAIN) != 0 && ch.keyOn && state.tick == pointTick(h[layout.sustain])) return;
    ++state.tick;
    const uint8_t loopEnd = h[layout.sustain + 2];
    if ((type & XM_ENV_LOOP) != 0 && loopEnd < points && state.tick >= pointTick(loopEnd)) {
        state.tick = pointTick(h[layout.sustain + 1]);
        if (state.tick == 0xFFFF) state.tick = pointTick(loopEnd);
    }
}

// The auto-vibrato's wave at `pos` (0..255 one cycle), -64..64: sine, square, ramp down, ramp up.
int32_t xm_autoVibratoWave(uint8_t type, uint8_t pos) {
    switch (type) {
        case 1: return pos < 128 ? 64 : -64;
        case 2: return 64 - ((pos + 128) & 255) / 2;
        case 3: return ((pos + 128) & 255) / 2 - 64;
        default: {
            const int32_t s = zr_sine[(pos >> 2) & 31] >> 2;
            return pos < 128 ? s : -s;
        }
    }
}

// The auto-vibrato's period change this tick: its depth grows over `sweep` ticks from the note.
int32_t xm_autoVibrato(XM_Channel_t& ch) {
    const uint8_t* h = xm_instrumentHeader(ch);
    const uint8_t type = h[XM_INS_VIB_TYPE];
    const uint8_t sweep = h[XM_INS_VIB_TYPE + 1];
    const uint8_t depth = h[XM_INS_VIB_TYPE + 2];
    const uint8_t rate = h[XM_INS_VIB_TYPE + 3];
    if (depth == 0) return 0;
    const uint16_t full = static_cast<uint16_t>(depth << 8);
    if (sweep == 0) {
        ch.autoVibratoAmplitude = full;
    } else if (ch.keyOn && ch.autoVibratoAmplitude < full) {
        const uint32_t grown = ch.autoVibratoAmplitude + full / sweep;
        ch.autoVibratoAmplitude = static_cast<uint16_t>(grown > full ? full : grown);
    }
    const int32_t delta = (xm_autoVibratoWave(type, ch.autoVibratoPos) * ch.autoVibratoAmplitude) >> 13;
    ch.autoVibratoPos = static_cast<uint8_t>(ch.autoVibratoPos + rate);
    return delta;
}

// The panning envelope moves the panning by up to the distance to the nearer side.
uint8_t xm_envelopePanning(uint8_t panning, uint8_t envelope) {
    const int32_t room = 128 - (panning >= 128 ? panning - 128 : 128 - panning);
    const int32_t pan = panning + (static_cast<int32_t>(envelope) - 32) * room / 32;
    return static_cast<uint8_t>(pan < 0 ? 0 : (pan > 255 ? 255 : pan));
}

}  // namespace

bool xm_volumeEnvelopeOn(const XM_Channel_t& ch) {
    if (ch.sampleHeader == 0) return false;
    return (xm_instrumentHeader(ch)[XM_INS_VOL_TYPE] & XM_ENV_ON) != 0;
}

void xm_restartInstrument(XM_Channel_t& ch) {
    ch.keyOn = true;
    ch.fadeout = 32768;
    ch.volumeEnvelope = XM_EnvelopeState_t{0, 64};
    ch.panningEnvelope = XM_EnvelopeState_t{0, 32};
    ch.autoVibratoPos = 0;
    ch.autoVibratoAmplitude = 0;
}

void xm_keyOff(XM_Channel_t& ch) {
    ch.keyOn = false;
    if (!xm_volumeEnvelopeOn(ch)) ch.volume = 0;
}

namespace {

// The volume of this tick, 0..4096: the channel's volume with tremolo or tremor, the volume
// envelope, the fadeout and the global volume.
int32_t xm_tickVolume(XM_Channel_t& ch, const uint8_t* h) {
    int32_t volume = ch.volume + ch.volumeDelta;
    volume = volume < 0 ? 0 : (volume > 64 ? 64 : volume);
    if (ch.tremorMute) volume = 0;
    int32_t envelope = 64;
    if ((h[XM_INS_VOL_TYPE] & XM_ENV_ON) != 0) {
        xm_stepEnvelope(ch, ch.volumeEnvelope, XM_VOLUME_ENVELOPE);
        envelope = ch.volumeEnvelope.value;
        if (!ch.keyOn) {
            const uint16_t speed = xm_le16(h, XM_INS_FADEOUT);
            ch.fadeout = static_cast<uint16_t>(ch.fadeout > speed ? ch.fadeout - speed : 0);
        }
    }
    const int32_t scaled = (volume * envelope * Xm_player.globalVolume) >> 6;  // 0..4096
    return (scaled * ch.fadeout) >> 15;
}

}  // namespace

void xm_updateVoice(uint8_t channel) {
    XM_Channel_t& ch = Xm_player.channel[channel];
    XM_Voice_t& voice = Xm_player.voice[channel];
    if (ch.sampleHeader == 0 || voice.length == 0) return;  // silent or ended
    const uint8_t* h = xm_instrumentHeader(ch);
    const int32_t volume = xm_tickVolume(ch, h);
    uint8_t panning = ch.panning;
    if ((h[XM_INS_VOL_TYPE + 1] & XM_ENV_ON) != 0) {
        xm_stepEnvelope(ch, ch.panningEnvelope, XM_PANNING_ENVELOPE);
        panning = xm_envelopePanning(panning, ch.panningEnvelope.value);
    }
    // The two gains add up to full: half on each side at the centre (128), all on one at 0 and
    // 255. Measured against libopenmpt's renders, this law follows the songs' loudness better
    // than full gains at the centre.
    const int32_t right = panning == 255 ? 256 : panning;
    const int32_t left = 256 - right;
    voice.gainLeft = (volume * left) >> 8;
    voice.gainRight = (volume * right) >> 8;
    int32_t period = ch.period + ch.periodDelta + xm_autoVibrato(ch);
    if (period < 1) period = 1;
    if (period > static_cast<int32_t>(XM_MAX_PERIOD)) period = XM_MAX_PERIOD;
    voice.step = xm_periodToStep(static_cast<uint32_t>(period));
}
