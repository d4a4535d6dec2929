// XM engine, the channel's sound each tick: note periods and steps in both frequency tables,
// the volume and panning envelopes, fadeout, auto-vibrato, and the voice's step and gains.
#include "stm32_zr_modul_xm.h"
#include "stm32_zr_xm_internal.h"

namespace {

// 2^(i / 768) in 1.15 fixed point: one octave of the linear table in 1/64 semitones.
constexpr uint16_t xm_octave[768] = {
    32768, 32798, 32827, 32857, 32887, 32916, 32946, 32976, 33005, 33035, 33065, 33095, 33125, 33155, 33185, 33215,
    33245, 33275, 33305, 33335, 33365, 33395, 33425, 33455, 33486, 33516, 33546, 33576, 33607, 33637, 33667, 33698,
    33728, 33759, 33789, 33820, 33850, 33881, 33911, 33942, 33973, 34003, 34034, 34065, 34095, 34126, 34157, 34188,
    34219, 34250, 34281, 34312, 34343, 34374, 34405, 34436, 34467, 34498, 34529, 34560, 34591, 34623, 34654, 34685,
    34716, 34748, 34779, 34811, 34842, 34874, 34905, 34937, 34968, 35000, 35031, 35063, 35095, 35126, 35158, 35190,
    35221, 35253, 35285, 35317, 35349, 35381, 35413, 35445, 35477, 35509, 35541, 35573, 35605, 35637, 35669, 35702,
    35734, 35766, 35798, 35831, 35863, 35895, 35928, 35960, 35993, 36025, 36058, 36090, 36123, 36155, 36188, 36221,
    36254, 36286, 36319, 36352, 36385, 36417, 36450, 36483, 36516, 36549, 36582, 36615, 36648, 36681, 36715, 36748,
    36781, 36814, 36847, 36881, 36914, 36947, 36981, 37014, 37047, 37081, 37114, 37148, 37181, 37215, 37249, 37282,
    37316, 37350, 37383, 37417, 37451, 37485, 37518, 37552, 37586, 37620, 37654, 37688, 37722, 37756, 37790, 37824,
    37859, 37893, 37927, 37961, 37996, 38030, 38064, 38099, 38133, 38167, 38202, 38236, 38271, 38305, 38340, 38375,
    38409, 38444, 38479, 38513, 38548, 38583, 38618, 38653, 38688, 38723, 38757, 38792, 38828, 38863, 38898, 38933,
    38968, 39003, 39038, 39074, 39109, 39144, 39180, 39215, 39250, 39286, 39321, 39357, 39392, 39428, 39463, 39499,
    39535, 39570, 39606, 39642, 39678, 39714, 39749, 39785, 39821, 39857, 39893, 39929, 39965, 40001, 40037, 40074,
    40110, 40146, 40182, 40219, 40255, 40291, 40328, 40364, 40400, 40437, 40473, 40510, 40547, 40583, 40620, 40656,
    40693, 40730, 40767, 40804, 40840, 40877, 40914, 40951, 40988, 41025, 41062, 41099, 41136, 41173, 41211, 41248,
    41285, 41322, 41360, 41397, 41434, 41472, 41509, 41547, 41584, 41622, 41659, 41697, 41735, 41772, 41810, 41848,
    41886, 41923, 41961, 41999, 42037, 42075, 42113, 42151, 42189, 42227, 42265, 42304, 42342, 42380, 42418, 42457,
    42495, 42533, 42572, 42610, 42649, 42687, 42726, 42764, 42803, 42841, 42880, 42919, 42958, 42996, 43035, 43074,
    43113, 43152, 43191, 43230, 43269, 43308, 43347, 43386, 43425, 43465, 43504, 43543, 43582, 43622, 43661, 43701,
    43740, 43780, 43819, 43859, 43898, 43938, 43978, 44017, 44057, 44097, 44137, 44176, 44216, 44256, 44296, 44336,
    44376, 44416, 44456, 44497, 44537, 44577, 44617, 44657, 44698, 44738, 44779, 44819, 44859, 44900, 44941, 44981,
    45022, 45062, 45103, 45144, 45185, 45225, 45266, 45307, 45348, 45389, 45430, 45471, 45512, 45553, 45594, 45635,
    45677, 45718, 45759, 45800, 45842, 45883, 45925, 45966, 46008, 46049, 46091, 46132, 46174, 46216, 46257, 46299,
    46341, 46383, 46425, 46467, 46509, 46551, 46593, 46635, 46677, 46719, 46761, 46803, 46846, 46888, 46930, 46973,
    47015, 47057, 47100, 47142, 47185, 47228, 47270, 47313, 47356, 47398, 47441, 47484, 47527, 47570, 47613, 47656,
    47699, 47742, 47785, 47828, 47871, 47915, 47958, 48001, 48044, 48088, 48131, 48175, 48218, 48262, 48305, 48349,
    48393, 48436, 48480, 48524, 48568, 48612, 48655, 48699, 48743, 48787, 48831, 48875, 48920, 48964, 49008, 49052,
    49097, 49141, 49185, 49230, 49274, 49319, 49363, 49408, 49452, 49497, 49542, 49586, 49631, 49676, 49721, 49766,
    49811, 49856, 49901, 49946, 49991, 50036, 50081, 50126, 50172, 50217, 50262, 50308, 50353, 50399, 50444, 50490,
    50535, 50581, 50626, 50672, 50718, 50764, 50810, 50855, 50901, 50947, 50993, 51039, 51085, 51132, 51178, 51224,
    51270, 51317, 51363, 51409, 51456, 51502, 51549, 51595, 51642, 51688, 51735, 51782, 51829, 51875, 51922, 51969,
    52016, 52063, 52110, 52157, 52204, 52251, 52298, 52346, 52393, 52440, 52488, 52535, 52582, 52630, 52677, 52725,
    52773, 52820, 52868, 52916, 52963, 53011, 53059, 53107, 53155, 53203, 53251, 53299, 53347, 53395, 53444, 53492,
    53540, 53588, 53637, 53685, 53734, 53782, 53831, 53879, 53928, 53977, 54026, 54074, 54123, 54172, 54221, 54270,
    54319, 54368, 54417, 54466, 54515, 54565, 54614, 54663, 54713, 54762, 54811, 54861, 54910, 54960, 55010, 55059,
    55109, 55159, 55209, 55258, 55308, 55358, 55408, 55458, 55508, 55558, 55609, 55659, 55709, 55759, 55810, 55860,
    55911, 55961, 56012, 56062, 56113, 56163, 56214, 56265, 56316, 56367, 56417, 56468, 56519, 56570, 56622, 56673,
    56724, 56775, 56826, 56878, 56929, 56980, 57032, 57083, 57135, 57186, 57238, 57290, 57341, 57393, 57445, 57497,
    57549, 57601, 57653, 57705, 57757, 57809, 57861, 57914, 57966, 58018, 58071, 58123, 58176, 58228, 58281, 58333,
    58386, 58439, 58491, 58544, 58597, 58650, 58703, 58756, 58809, 58862, 58915, 58968, 59022, 59075, 59128, 59182,
    59235, 59289, 59342, 59396, 59449, 59503, 59557, 59611, 59664, 59718, 59772, 59826, 59880, 59934, 59988, 60043,
    60097, 60151, 60205, 60260, 60314, 60369, 60423, 60478, 60532, 60587, 60642, 60696, 60751, 60806, 60861, 60916,
    60971, 61026, 61081, 61136, 61191, 61247, 61302, 61357, 61413, 61468, 61524, 61579, 61635, 61690, 61746, 61802,
    61858, 61914, 61970, 62025, 62081, 62138, 62194, 62250, 62306, 62362, 62419, 62475, 62531, 62588, 62644, 62701,
    62757, 62814, 62871, 62928, 62984, 63041, 63098, 63155, 63212, 63269, 63326, 63384, 63441, 63498, 63555, 63613,
    63670, 63728, 63785, 63843, 63901, 63958, 64016, 64074, 64132, 64190, 64248, 64306, 64364, 64422, 64480, 64538,
    64596, 64655, 64713, 64772, 64830, 64889, 64947, 65006, 65065, 65123, 65182, 65241, 65300, 65359, 65418, 65477,
};

// Amiga periods of octave 0 (C-0 .. B-0); octave n is these shifted right by n.
constexpr uint16_t xm_amigaOctave[12] = {27392, 25856, 24384, 23040, 21696, 20480,
                                         19328, 18240, 17216, 16256, 15360, 14496};

constexpr int32_t XM_LAST_NOTE = 119;
constexpr uint32_t XM_MAX_PERIOD = 32000;
// The frame rate's 41,015.625 Hz as 2,625,000 / 64: a step of 1024 per frame is one value.
constexpr uint64_t XM_STEP_DIVISOR = 2625000;
// Linear table: C-4 (period 4608) sounds at 8363 Hz.
constexpr int32_t XM_LINEAR_C4 = 4608;
// Amiga table: 8363 Hz x 1712.
constexpr uint64_t XM_AMIGA_CLOCK = 8363ull * 1712ull;

uint16_t xm_amigaPeriod(int32_t note) {
    if (note < 0) note = 0;
    if (note > XM_LAST_NOTE) note = XM_LAST_NOTE;
    return static_cast<uint16_t>(xm_amigaOctave[note % 12] >> (note / 12));
}

}  // namespace

// The finetune counts in sixteenths of a semitone (finetune / 8, -16..15), as FastTracker 2's
// period tables do. Linear: 7680 - 64 note - 4 sixteenths. Amiga: the table's period, moved
// towards the next note's (or the previous one's) by that many sixteenths of the way.
uint16_t xm_notePeriod(int32_t note, int32_t finetune) {
    if (note < 0) note = 0;
    if (note > XM_LAST_NOTE) note = XM_LAST_NOTE;
    const int32_t sixteenths = finetune >> 3;
    if (Xm.linear) return static_cast<uint16_t>(7680 - 64 * note - 4 * sixteenths);
    const int32_t period = xm_amigaPeriod(note);
    const int32_t neighbour = xm_amigaPeriod(sixteenths >= 0 ? note + 1 : note - 1);
    const int32_t share = sixteenths >= 0 ? sixteenths : -sixteenths;
    return static_cast<uint16_t>(period + (neighbour - period) * share / 16);
}

// Linear: 8363 Hz x 2^((4608 - period) / 768); Amiga: 8363 x 1712 / period Hz. The step is
// the rate x 65,536 / 2,625,000 (22.10 per frame), in 64-bit integers.
uint32_t xm_periodToStep(uint32_t period) {
    if (period == 0) return 0;
    if (!Xm.linear) return static_cast<uint32_t>((XM_AMIGA_CLOCK << 16) / (XM_STEP_DIVISOR * period));
    const int32_t e = XM_LINEAR_C4 - static_cast<int32_t>(period);
    const int32_t octave = e >= 0 ? e / 768 : -((767 - e) / 768);
    const int32_t fraction = e - 768 * octave;
    uint64_t rate = 8363ull * 2ull * xm_octave[fraction];  // x 65,536 / 32,768
    uint64_t divisor = XM_STEP_DIVISOR;
    if (octave >= 0) {
        rate <<= octave;
    } else {
        divisor <<= -octave;
    }
    return static_cast<uint32_t>(rate / divisor);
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
