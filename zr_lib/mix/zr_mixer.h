// The hand-over from the engines to the mixers: the module image, where each sample lies in it,
// and what each channel plays at this moment; and the steps every frame of every engine shares
// (a channel's advance through its sample, the sums taken to 16 bits, the frame into the ring).
#pragma once

#include <cstdint>

#include "zr_config.h"
#include "zr_ring.h"

// A module image held in memory; never written through `table`.
typedef struct ZR_MOD_File_t {
    const uint8_t* table;
    uint32_t size;
} ZR_MOD_File;

// Offsets count bytes from `table`; a sample's stored bytes lie at sampleBegin + 1 .. sampleEnd.
// Positions and steps are fixed point with ZR_POSITION_FRACTION_BITS fraction bits (22.10 by
// default).
struct mixer_t {
    uint32_t sampleBegin[ZR_MAX_SAMPLES];
    uint32_t sampleEnd[ZR_MAX_SAMPLES];
    uint32_t sampleLoopBegin[ZR_MAX_SAMPLES];
    uint32_t sampleLoopLength[ZR_MAX_SAMPLES];
    uint32_t sampleLoopEnd[ZR_MAX_SAMPLES];
    uint8_t channelSampleNumber[ZR_MAX_CHANNELS];
    uint32_t channelSampleOffset[ZR_MAX_CHANNELS];
    zr_step_t channelFrequency[ZR_MAX_CHANNELS];
    uint8_t channelVolume[ZR_MAX_CHANNELS];   // 0..64
    uint8_t channelPanning[ZR_MAX_CHANNELS];  // MOD: 0..128 (exact option: 0..255), S3M: 0..15
};

extern mixer_t Mixer;

// The whole mix layer back to its power-on state: Mixer and the ring all zero (the interrupt held
// off meanwhile), and the game's controls as they start (ZR_MixControl_Reset).
void ZR_Mix_Reset();

// The exact option's volume ramps, against clicks where a note starts or its volume jumps (a
// set volume, a slide's tick, a note cut): each channel's heard volume, in 1/256 of a volume
// step, moves toward Mixer.channelVolume by at most ZR_RAMP_STEP a frame, so that a jump of the
// whole 64 steps takes ZR_RAMP_FRAMES frames (0.78 ms), a smaller one less; a note starts from
// silence. Unused (and not in the image) without the option.
inline constexpr int32_t ZR_RAMP_FRAMES = 32;
inline constexpr int32_t ZR_RAMP_STEP = 64 * 256 / ZR_RAMP_FRAMES;
inline uint16_t ZR_RampLevel[ZR_MAX_CHANNELS];

// The exact option's sample swap, as ProTracker's: a sample number without a note names the
// slot (plus 1; 0 none) that a looping channel takes over where its loop ends next.
inline uint8_t ZR_PendingSample[ZR_MAX_CHANNELS];

// A note starts on `channel`: with the exact option its heard volume ramps up from silence, and
// a swap still waiting is dropped.
[[gnu::always_inline]] inline void ZR_Mixer_NoteStarts(uint32_t channel) {
    if constexpr (ZR_EXACT) {
        ZR_RampLevel[channel] = 0;
        ZR_PendingSample[channel] = 0;
    }
}

// The channel's heard volume for this frame, moved one ramp step toward `volume` (0..64); in
// 1/256 of a volume step.
[[gnu::always_inline]] inline int32_t ZR_Mixer_RampTo(uint32_t channel, int32_t volume) {
    const int32_t target = volume << 8;
    int32_t level = ZR_RampLevel[channel];
    if (level < target) {
        level = level + ZR_RAMP_STEP < target ? level + ZR_RAMP_STEP : target;
    } else if (level > target) {
        level = level - ZR_RAMP_STEP > target ? level - ZR_RAMP_STEP : target;
    }
    ZR_RampLevel[channel] = static_cast<uint16_t>(level);
    return level;
}

// Whether the frame mixer may skip the channel's sound (it still advances): at volume 0, and
// with the exact option once it has ramped down to silence.
[[gnu::always_inline]] inline bool ZR_Mixer_IsSilent(uint32_t channel, int32_t volume) {
    if constexpr (ZR_EXACT) return volume == 0 && ZR_RampLevel[channel] == 0;
    return volume == 0;
}

// The two sample bytes that one channel's frame interpolates between.
struct ZR_BytePair {
    int32_t current;
    int32_t next;
};

// The swap where the loop of slot `s` ends (`position` past it): the new slot plays on from its
// loop's start, what the step took past the old loop's end carried; a slot without a loop (or
// without data) leaves the channel silent, stopped. The position is stored back into Mixer and
// left in `position`; the byte pair at the new place is returned.
template <typename ReadBounded>
ZR_BytePair ZR_Mixer_SwapAtLoopEnd(uint32_t channel, uint32_t s, uint32_t& position, ReadBounded readBounded) {
    const uint32_t next = ZR_PendingSample[channel] - 1u;
    ZR_PendingSample[channel] = 0;
    Mixer.channelSampleNumber[channel] = static_cast<uint8_t>(next);
    const uint32_t past = position - ((Mixer.sampleLoopEnd[s] - Mixer.sampleBegin[s]) << ZR_POSITION_FRACTION_BITS);
    if (Mixer.sampleLoopLength[next] == 0) {
        Mixer.channelFrequency[channel] = 0;
        position = 0;
        Mixer.channelSampleOffset[channel] = 0;
        return ZR_BytePair{0, 0};
    }
    position = ((Mixer.sampleLoopBegin[next] - Mixer.sampleBegin[next]) << ZR_POSITION_FRACTION_BITS) + past;
    Mixer.channelSampleOffset[channel] = position;
    return readBounded(Mixer.sampleBegin[next] + (position >> ZR_POSITION_FRACTION_BITS));
}

// One channel's step through its sample for one frame, the same in both mixers. `position` is
// the channel's position already advanced by its step. A looping sample whose byte lies
// at or past the loop end is pulled back by one loop length (the fraction stays as it is); a
// sample without a loop that has reached its end stops the channel and plays its last byte.
// The position is stored back into Mixer and left in `position` for the interpolation; the
// byte pair at the sample pointer is returned.
//
// While the pointer lies before the loop end (or, without a loop, before the sample end), both
// bytes lie at or before that end, which the loaders keep at or before the last byte of the
// image: `read` takes them without a bound. `readBounded` bounds them by the image: it serves the
// frame in which a sample without a loop stops (its partner byte may lie past the image) and a
// looping channel still beyond its loop end after the pull-back (it drifted while silent, or its
// step is longer than its loop). Always inlined: it runs once per sounding channel and frame.
template <typename Read, typename ReadBounded>
[[gnu::always_inline]] inline ZR_BytePair ZR_Mixer_Advance(uint32_t channel, uint32_t s, uint32_t& position, Read read,
                                                           ReadBounded readBounded) {
    uint32_t samplePointer = Mixer.sampleBegin[s] + (position >> ZR_POSITION_FRACTION_BITS);
    const uint32_t loopLength = Mixer.sampleLoopLength[s];
    if (loopLength != 0) {
        const uint32_t loopEnd = Mixer.sampleLoopEnd[s];
        if (samplePointer >= loopEnd) {
            if constexpr (ZR_EXACT) {
                if (ZR_PendingSample[channel] != 0) return ZR_Mixer_SwapAtLoopEnd(channel, s, position, readBounded);
            }
            samplePointer -= loopLength;
            position -= loopLength << ZR_POSITION_FRACTION_BITS;
            if (samplePointer >= loopEnd) {
                Mixer.channelSampleOffset[channel] = position;
                return readBounded(samplePointer);
            }
        }
        Mixer.channelSampleOffset[channel] = position;
        return read(samplePointer);
    }
    Mixer.channelSampleOffset[channel] = position;
    const uint32_t end = Mixer.sampleEnd[s];
    if (samplePointer < end) return read(samplePointer);
    Mixer.channelFrequency[channel] = 0;
    return readBounded(end);
}

// One channel contributes -2048 .. 2032 to a sum, so up to 16 channels always fit in 16 bits.
// With more, a loud passage can go beyond: such a sum is cut at the 16-bit range (the output's
// 0 .. 4095) rather than left to wrap. Within the range both give the same value, so a module
// of 16 channels or fewer plays alike in every build.
[[gnu::always_inline]] inline int32_t ZR_Mixer_SumTo16(int32_t sum) {
    if constexpr (ZR_MAX_CHANNELS > 16) {
        if (sum > INT16_MAX) return INT16_MAX;
        if (sum < INT16_MIN) return INT16_MIN;
        return sum;
    } else {
        return static_cast<int16_t>(sum);
    }
}

// The exact option's frame mixer adds its channels in a finer scale: its sums are the default
// state's 16-bit sums times 2^ZR_EXACT_SUM_SHIFT.
inline constexpr int ZR_EXACT_SUM_SHIFT = 11;

// An exact sum rounded to the default state's 16-bit scale, held at the 16-bit range.
[[gnu::always_inline]] inline int32_t ZR_Mixer_ExactTo16(int32_t sum) {
    const int32_t value = (sum + (1 << (ZR_EXACT_SUM_SHIFT - 1))) >> ZR_EXACT_SUM_SHIFT;
    return value > INT16_MAX ? INT16_MAX : value < INT16_MIN ? INT16_MIN : value;
}

// An exact sum rounded to the DAC's 12 bits, centred on 2048 and held at 0 and 4095: one
// rounding from the sum, rather than a cut of the 16-bit value.
[[gnu::always_inline]] inline uint16_t ZR_Mixer_ExactTo12(int32_t sum) {
    constexpr int shift = ZR_EXACT_SUM_SHIFT + 4;
    return static_cast<uint16_t>(ZR_SatU<12>(((sum + (1 << (shift - 1))) >> shift) + 2048));
}

// The end of the exact option's frame mixer: its sums rounded to 12 bits, into the ring.
[[gnu::always_inline]] inline void ZR_Mixer_PushExactFrame(int32_t sumL, int32_t sumR) {
    ZR_Ring_PushPcm16(ZR_Mixer_ExactTo12(sumL), ZR_Mixer_ExactTo12(sumR), ZR_Mixer_ExactTo16(sumL),
                      ZR_Mixer_ExactTo16(sumR));
}

// The end of both mixers in the default state: the two sums are taken to 16 bits, divided by 16
// and centred on 2048, and go into the ring as one frame.
[[gnu::always_inline]] inline void ZR_Mixer_PushFrame(int32_t sumL, int32_t sumR) {
    const int16_t left = static_cast<int16_t>(ZR_Mixer_SumTo16(sumL) >> 4);
    const int16_t right = static_cast<int16_t>(ZR_Mixer_SumTo16(sumR) >> 4);
    ZR_Ring_Push(static_cast<uint16_t>(left + 2048), static_cast<uint16_t>(right + 2048));
}
