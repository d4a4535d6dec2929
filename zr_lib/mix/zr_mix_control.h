// What a game sets over the mix, and the end of every frame while it applies: the song's volume
// and its fades, the channels heard, and the effect voices mixed after the song's channels (and
// mixed alone while no song plays). All of it runs in the main loop, beside the mixers that read it.
#pragma once

#include <cstdint>

#include "zr_config.h"

// A sound effect: 8-bit sample bytes in flash, played by an effect voice over the song. The
// bytes are data[0] .. data[length - 1]; with a loop the voice goes back from loopBegin +
// loopLength to loopBegin and sounds until it is stopped, without one it ends after its last
// byte. The step is the advance per frame in 22.10 fixed point (1024 = one byte per frame).
// With sixteenBit the data are 16-bit little-endian values, of which the high byte plays: the
// length, the loop and the step count values.
struct ZR_Effect_t {
    const uint8_t* data;
    uint32_t length;
    uint32_t loopBegin;
    uint32_t loopLength;  // 0: no loop
    uint16_t step;
    uint8_t volume;          // 0..64
    uint8_t panning;         // 0 left, 64 centre (full on both sides), 128 right, as MOD channels
    uint8_t isUnsigned;      // 0: signed bytes (MOD samples), 1: unsigned, 128 the zero line (S3M)
    uint8_t sixteenBit = 0;  // 0: one byte per value; 1: two (an S3M instrument of 16-bit data)
};

// The song's gain at volume 64, in 1/256 of a volume step.
inline constexpr int32_t ZR_GAIN_UNITY = 64 * 256;
// Voice number of an effect that was not started.
inline constexpr uint8_t ZR_EFFECT_NONE = 0xFF;
inline constexpr uint32_t ZR_EFFECT_MAX_LENGTH = (1u << 22) - 64;  // values (bytes of 8-bit data)

// In the default state (volume 64, no fade, nothing muted, no voice sounding) `busy` is 0, the
// mixers run their plain loop and every frame is exactly what the song's channels make.
struct mixControl_t {
    uint32_t muteMask;   // bit c: mixer channel c advances as usual and is not heard
    uint32_t busy;       // non-zero: a mute, the gain, a fade or effects apply
    int32_t gain;        // the song's gain, 1/256 of a volume step: ZR_GAIN_UNITY = 64
    int32_t fadeGain;    // during a fade: the gain with 16 more fraction bits
    int32_t fadeStep;    // added to fadeGain in each frame of the song
    int32_t fadeTarget;  // the gain on the fade's last frame
    uint32_t fadeFramesLeft;
    uint8_t activeVoices;  // bit v: effect voice v sounds
};
extern mixControl_t MixControl;

// A frame's end when `busy`: the song's sums (wrapped to 16 bits) times the gain, the effect
// voices added, divided by 16, centred on 2048 and put into the ring (out of line: it never runs
// in the default state).
void ZR_Mixer_FinishFrame(int32_t sumL, int32_t sumR);
// A frame as ZR_Mixer_FinishFrame makes it, into ring slot `slot` without publishing it (the
// exact option's block mixer finishes its frames with it).
void ZR_Mixer_FinishAt(int32_t sumL, int32_t sumR, uint32_t slot);
// The block mixers' end when the gain, a fade or effect voices apply: each of the `frames` slots
// from `left` and `right` holds 0x8000 + the song's sum (modulo 65536) and is turned in place
// into the frame's value, frame by frame as ZR_Mixer_FinishFrame makes it. Publishes nothing.
void ZR_Mixer_FinishBlock(uint16_t* left, uint16_t* right, uint32_t frames);
// A frame of the effect voices alone (no song playing, or it is paused), into the ring.
void ZR_Mixer_EffectsFrame();

// True when mixer channel `channel` is muted: the mixers advance it (loop and end included) and
// add nothing of it.
[[gnu::always_inline]] inline bool ZR_Mixer_IsMuted(uint32_t muteMask, uint32_t channel) {
    return ((muteMask >> channel) & 1u) != 0;
}

// The controls themselves, for the player's game calls (which say what each does).
void ZR_Mix_SetVolume(uint8_t volume);
void ZR_Mix_FadeTo(uint8_t volume, uint32_t frames);
uint8_t ZR_Mix_GetVolume();
void ZR_Mix_MuteChannels(uint32_t mask);
// Starts `effect` on a free voice (or the one that started first) and returns the voice, or
// ZR_EFFECT_NONE for an effect without bytes, with step 0 or longer than ZR_EFFECT_MAX_LENGTH.
uint8_t ZR_Mix_PlayEffect(const ZR_Effect_t* effect);
void ZR_Mix_StopEffect(uint8_t voice);
uint8_t ZR_Mix_EffectsPlaying();
// Starts `effect` on a free voice, or on the one that started first among those of `priority` or
// lower; ZR_EFFECT_NONE when every voice sounds an effect of higher priority (or as PlayEffect
// refuses it). PlayEffect starts its effects at priority 0.
uint8_t ZR_Mix_PlayEffectAt(const ZR_Effect_t* effect, uint8_t priority);
// A sounding voice steered from its next frame on: volume (0..64, above taken as 64), panning
// (0..128, above taken as 128), step (not 0). 0 done, 1 the voice does not sound (or step 0).
uint8_t ZR_Mix_SetEffectVolume(uint8_t voice, uint8_t volume);
uint8_t ZR_Mix_SetEffectPanning(uint8_t voice, uint8_t panning);
uint8_t ZR_Mix_SetEffectStep(uint8_t voice, uint16_t step);
// Ends a voice's loop: it plays on from where it is to its last byte and ends there. 0 done, 1 the
// voice does not sound.
uint8_t ZR_Mix_ReleaseEffect(uint8_t voice);
// Bit v set for each voice whose effect has ended by itself (its last byte played) since the last
// call; the bits start again at 0.
uint8_t ZR_Mix_EffectsEnded();
// The controls back to their power-on state: volume 64, no fade, nothing muted, no voice sounding.
void ZR_MixControl_Reset();
