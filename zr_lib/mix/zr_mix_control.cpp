// Music in a game: the song's volume and its fades, channel mute, and the effect voices that the
// mixers add after the song's channels (and mix alone while no song plays). All of it runs in the
// main loop, beside the mixers that read it.
#include "zr_mix_control.h"

#include "zr_mixer.h"

constexpr mixControl_t MIX_CONTROL_AT_POWER_ON = {0, 0, ZR_GAIN_UNITY, 0, 0, 0, 0, 0};
mixControl_t MixControl = MIX_CONTROL_AT_POWER_ON;

namespace {

struct effectVoice_t {
    ZR_Effect_t effect;
    uint32_t position;  // 22.10, from the first byte
    uint32_t started;   // serial of its start: when every voice sounds, the oldest is taken
};

effectVoice_t EffectVoice[ZR_MAX_EFFECTS];
uint32_t effectSerial;
// Kept apart from the voices and the frame's work, so that an image that never gives a priority
// or asks what ended keeps none of it: each voice's priority (a voice is taken only for an effect
// of this priority or higher), the voices started and not stopped by the game (a bit that is
// there while its voice no longer sounds: the effect ended by itself), and those found ended.
uint8_t effectPriority[ZR_MAX_EFFECTS];
uint8_t effectsStarted;
uint8_t effectsEnded;

// The voices whose effect has ended by itself, noted before one of them is taken again.
void noteEndedEffects() {
    const uint8_t ended = static_cast<uint8_t>(effectsStarted & ~MixControl.activeVoices);
    effectsEnded = static_cast<uint8_t>(effectsEnded | ended);
    effectsStarted = static_cast<uint8_t>(effectsStarted & ~ended);
}

void updateBusy() {
    MixControl.busy = MixControl.muteMask != 0 || MixControl.gain != ZR_GAIN_UNITY || MixControl.fadeFramesLeft != 0 ||
                      MixControl.activeVoices != 0;
}

int32_t gainOf(uint8_t volume) { return (volume > 64 ? 64 : volume) * 256; }

// One frame of a fade: the gain moves by the same step in every frame and is exactly the target
// on the fade's last frame.
void fadeStep() {
    if (--MixControl.fadeFramesLeft == 0) {
        MixControl.gain = MixControl.fadeTarget;
        updateBusy();
        return;
    }
    MixControl.fadeGain += MixControl.fadeStep;
    MixControl.gain = MixControl.fadeGain >> 16;
}

// One voice's frame, the way a song channel's is made: advance first, then the loop, linear
// interpolation between two bytes, volume, and the MOD channels' panning law. A voice starts one
// step before data[0], so its first frame is data[0] itself; the partner of the last byte is
// that byte (nothing after data[length - 1] is read). A voice without a loop is freed with the
// frame after which its next step would pass its end: at step 1024 an effect of n bytes sounds
// for exactly n frames, and no frame of it is ever silent.
void mixVoice(uint32_t v, int32_t& sumL, int32_t& sumR) {
    effectVoice_t& voice = EffectVoice[v];
    const ZR_Effect_t& e = voice.effect;
    uint32_t position = voice.position + e.step;
    uint32_t index = position >> 10;
    if (e.loopLength != 0) {
        if (index >= e.loopBegin + e.loopLength) {
            // A step longer than the loop can pass it more than once in a frame.
            const uint32_t back = index - (e.loopBegin + (index - e.loopBegin) % e.loopLength);
            index -= back;
            position -= back << 10;
        }
    } else if (((position + e.step) >> 10) >= e.length) {
        MixControl.activeVoices = static_cast<uint8_t>(MixControl.activeVoices & ~(1u << v));
    }
    voice.position = position;
    const uint32_t nextIndex = index + 1 < e.length ? index + 1 : index;
    int32_t current, next;
    if (e.sixteenBit == 0) {
        current = e.data[index];
        next = e.data[nextIndex];
    } else {  // 16-bit values play their high byte, the second of the two
        current = e.data[2 * index + 1];
        next = e.data[2 * nextIndex + 1];
    }
    if (e.isUnsigned) {
        current -= 128;
        next -= 128;
    } else {
        current = static_cast<int8_t>(current);
        next = static_cast<int8_t>(next);
    }
    int32_t out = current + (((next - current) * static_cast<int32_t>(position & 1023u)) >> 10);
    out = (out * e.volume) >> 2;  // scaled by 16, then by volume / 64 rounded down
    const int32_t pan = e.panning;
    const int32_t pastCentre = pan > 64 ? pan - 64 : 0;
    sumL += (out * (64 - pastCentre)) >> 6;
    sumR += (out * (pan - pastCentre)) >> 6;
}

// Adds every sounding voice to the frame's sums.
void mixEffects(int32_t& left, int32_t& right) {
    for (uint32_t v = 0; v < ZR_MAX_EFFECTS; ++v) {
        if ((MixControl.activeVoices >> v) & 1u) mixVoice(v, left, right);
    }
    if (MixControl.activeVoices == 0) updateBusy();
}

// Divided by 16 and centred on 2048 like every frame. The song alone always lies inside the 12
// bits; with effect voices on top the sum can pass them, and is held at the ends.
uint16_t dacValue(int32_t sum) {
    const int32_t value = (sum >> 4) + 2048;
    return static_cast<uint16_t>(value < 0 ? 0 : value > 4095 ? 4095 : value);
}

// A free voice, else the one that started first among those of `priority` or lower, else
// ZR_EFFECT_NONE. While every effect has priority 0, simply the one that started first.
uint8_t voiceToTake(uint8_t priority) {
    uint8_t oldest = ZR_EFFECT_NONE;
    for (uint8_t v = 0; v < ZR_MAX_EFFECTS; ++v) {
        if (((MixControl.activeVoices >> v) & 1u) == 0) return v;
        if (effectPriority[v] > priority) continue;
        // Ages counted back from the next serial, so that the serial's wrap does not matter.
        if (oldest == ZR_EFFECT_NONE ||
            effectSerial - EffectVoice[v].started > effectSerial - EffectVoice[oldest].started) {
            oldest = v;
        }
    }
    return oldest;
}

bool sounds(uint8_t voice) { return voice < ZR_MAX_EFFECTS && ((MixControl.activeVoices >> voice) & 1u) != 0; }

}  // namespace

// The song's sums are taken to 16 bits as always (ZR_Mixer_SumTo16); the gain is applied to
// them, rounded down, before the effect voices are added:
// frame = floor((floor(sum16 * volume / 64) + effects) / 16) + 2048.
// At volume 64 with no voice sounding this is exactly floor(sum16 / 16) + 2048, the plain frame.
namespace {

void finishValues(int32_t sumL, int32_t sumR, uint16_t& left, uint16_t& right) {
    if (MixControl.fadeFramesLeft != 0) fadeStep();
    const int32_t gain = MixControl.gain;
    int32_t l = (ZR_Mixer_SumTo16(sumL) * gain) >> 14;
    int32_t r = (ZR_Mixer_SumTo16(sumR) * gain) >> 14;
    if (MixControl.activeVoices != 0) mixEffects(l, r);
    left = dacValue(l);
    right = dacValue(r);
}

// The exact option on the host: the frame finished at ring slot `slot`, its values before the
// division into 12 bits kept beside the ring. Not published.
void finishKeepingAt(int32_t sumL, int32_t sumR, uint32_t slot) {
    if (MixControl.fadeFramesLeft != 0) fadeStep();
    int32_t values[2] = {(ZR_Mixer_SumTo16(sumL) * MixControl.gain) >> 14,
                         (ZR_Mixer_SumTo16(sumR) * MixControl.gain) >> 14};
    if (MixControl.activeVoices != 0) mixEffects(values[0], values[1]);
    ZR_Ring_SetPcm16(slot, values[0], values[1]);
    SoundBuffer.left[slot] = dacValue(values[0]);
    SoundBuffer.right[slot] = dacValue(values[1]);
}

}  // namespace

void ZR_Mixer_FinishAt(int32_t sumL, int32_t sumR, uint32_t slot) { finishKeepingAt(sumL, sumR, slot); }

void ZR_Mixer_FinishFrame(int32_t sumL, int32_t sumR) {
    if constexpr (ZR_RING_KEEPS_PCM16) {
        const uint16_t slot = SoundBuffer.writePos;
        finishKeepingAt(sumL, sumR, slot);
        ZR_Ring_PublishWritePos(static_cast<uint16_t>((slot + 1) % ZR_RING_SIZE));
        return;
    }
    uint16_t left, right;
    finishValues(sumL, sumR, left, right);
    ZR_Ring_Push(left, right);
}

void ZR_Mixer_FinishBlock(uint16_t* left, uint16_t* right, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        finishValues(static_cast<int16_t>(left[i] ^ 0x8000u), static_cast<int16_t>(right[i] ^ 0x8000u), left[i],
                     right[i]);
    }
}

// Without a song the fade does not move: it counts the song's frames.
void ZR_Mixer_EffectsFrame() {
    int32_t left = 0;
    int32_t right = 0;
    mixEffects(left, right);
    if constexpr (ZR_RING_KEEPS_PCM16) {
        ZR_Ring_PushPcm16(dacValue(left), dacValue(right), left, right);
        return;
    }
    ZR_Ring_Push(dacValue(left), dacValue(right));
}

void ZR_Mix_SetVolume(uint8_t volume) {
    MixControl.fadeFramesLeft = 0;
    MixControl.gain = gainOf(volume);
    updateBusy();
}

void ZR_Mix_FadeTo(uint8_t volume, uint32_t frames) {
    if (frames == 0) {
        ZR_Mix_SetVolume(volume);
        return;
    }
    const int32_t target = gainOf(volume);
    // Beyond 2^31 frames (over 14 hours) the step is 0 anyway: the gain then jumps at the end.
    const int32_t count = frames > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(frames);
    MixControl.fadeTarget = target;
    MixControl.fadeGain = MixControl.gain * 65536;
    MixControl.fadeStep = (target - MixControl.gain) * 65536 / count;
    MixControl.fadeFramesLeft = frames;
    updateBusy();
}

uint8_t ZR_Mix_GetVolume() { return static_cast<uint8_t>(MixControl.gain >> 8); }

void ZR_Mix_MuteChannels(uint32_t mask) {
    MixControl.muteMask = mask;
    updateBusy();
}

uint8_t ZR_Mix_PlayEffect(const ZR_Effect_t* effect) { return ZR_Mix_PlayEffectAt(effect, 0); }

uint8_t ZR_Mix_PlayEffectAt(const ZR_Effect_t* effect, uint8_t priority) {
    noteEndedEffects();
    // Positions are 22.10 fixed point: 4 MB less a step is the longest effect they can count.
    if (effect == nullptr || effect->data == nullptr || effect->length == 0 || effect->step == 0 ||
        effect->length > ZR_EFFECT_MAX_LENGTH) {
        return ZR_EFFECT_NONE;
    }
    const uint8_t v = voiceToTake(priority);
    if (v == ZR_EFFECT_NONE) return ZR_EFFECT_NONE;
    effectVoice_t& voice = EffectVoice[v];
    voice.effect = *effect;
    effectPriority[v] = priority;
    effectsStarted = static_cast<uint8_t>(effectsStarted | (1u << v));
    ZR_Effect_t& e = voice.effect;
    if (e.volume > 64) e.volume = 64;
    if (e.panning > 128) e.panning = 128;
    // A loop that starts at or beyond the end is no loop; one that runs past the end is cut there.
    if (e.loopBegin >= e.length) e.loopLength = 0;
    if (e.loopLength > e.length - e.loopBegin) e.loopLength = e.length - e.loopBegin;
    if (e.loopLength == 0) e.loopBegin = 0;
    voice.position = 0u - e.step;
    voice.started = effectSerial++;
    MixControl.activeVoices = static_cast<uint8_t>(MixControl.activeVoices | (1u << v));
    updateBusy();
    return v;
}

void ZR_Mix_StopEffect(uint8_t voice) {
    if (voice >= ZR_MAX_EFFECTS) return;
    noteEndedEffects();
    effectsStarted = static_cast<uint8_t>(effectsStarted & ~(1u << voice));
    MixControl.activeVoices = static_cast<uint8_t>(MixControl.activeVoices & ~(1u << voice));
    updateBusy();
}

uint8_t ZR_Mix_EffectsPlaying() { return MixControl.activeVoices; }

uint8_t ZR_Mix_SetEffectVolume(uint8_t voice, uint8_t volume) {
    if (!sounds(voice)) return 1;
    EffectVoice[voice].effect.volume = volume > 64 ? 64 : volume;
    return 0;
}

uint8_t ZR_Mix_SetEffectPanning(uint8_t voice, uint8_t panning) {
    if (!sounds(voice)) return 1;
    EffectVoice[voice].effect.panning = panning > 128 ? 128 : panning;
    return 0;
}

// The position counts from one step before the first byte: a new step takes effect from the next
// advance on.
uint8_t ZR_Mix_SetEffectStep(uint8_t voice, uint16_t step) {
    if (!sounds(voice) || step == 0) return 1;
    EffectVoice[voice].effect.step = step;
    return 0;
}

uint8_t ZR_Mix_ReleaseEffect(uint8_t voice) {
    if (!sounds(voice)) return 1;
    EffectVoice[voice].effect.loopLength = 0;
    EffectVoice[voice].effect.loopBegin = 0;
    return 0;
}

uint8_t ZR_Mix_EffectsEnded() {
    noteEndedEffects();
    const uint8_t ended = effectsEnded;
    effectsEnded = 0;
    return ended;
}

void ZR_MixControl_Reset() {
    MixControl = MIX_CONTROL_AT_POWER_ON;
    for (effectVoice_t& voice : EffectVoice) voice = effectVoice_t{};
    effectSerial = 0;
    for (uint8_t& priority : effectPriority) priority = 0;
    effectsStarted = 0;
    effectsEnded = 0;
}
