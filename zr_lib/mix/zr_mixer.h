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
// Positions and steps are 22.10 fixed point.
struct mixer_t {
    uint32_t sampleBegin[ZR_MAX_SAMPLES];
    uint32_t sampleEnd[ZR_MAX_SAMPLES];
    uint32_t sampleLoopBegin[ZR_MAX_SAMPLES];
    uint32_t sampleLoopLength[ZR_MAX_SAMPLES];
    uint32_t sampleLoopEnd[ZR_MAX_SAMPLES];
    uint8_t channelSampleNumber[ZR_MAX_CHANNELS];
    uint32_t channelSampleOffset[ZR_MAX_CHANNELS];
    uint16_t channelFrequency[ZR_MAX_CHANNELS];
    uint8_t channelVolume[ZR_MAX_CHANNELS];   // 0..64
    uint8_t channelPanning[ZR_MAX_CHANNELS];  // MOD: 0..128, S3M: 0..15
};

extern mixer_t Mixer;

// The whole mix layer back to its power-on state: Mixer and the ring all zero (the interrupt held
// off meanwhile), and the game's controls as they start (ZR_MixControl_Reset).
void ZR_Mix_Reset();

// The two sample bytes that one channel's frame interpolates between.
struct ZR_BytePair {
    int32_t current;
    int32_t next;
};

// One channel's step through its sample for one frame, the same in both mixers. `position` is
// the channel's 22.10 position already advanced by its step. A looping sample whose byte lies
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
    uint32_t samplePointer = Mixer.sampleBegin[s] + (position >> 10);
    const uint32_t loopLength = Mixer.sampleLoopLength[s];
    if (loopLength != 0) {
        const uint32_t loopEnd = Mixer.sampleLoopEnd[s];
        if (samplePointer >= loopEnd) {
            samplePointer -= loopLength;
            position -= loopLength << 10;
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

// The end of both mixers in the default state: the two sums are taken to 16 bits, divided by 16
// and centred on 2048, and go into the ring as one frame.
[[gnu::always_inline]] inline void ZR_Mixer_PushFrame(int32_t sumL, int32_t sumR) {
    const int16_t left = static_cast<int16_t>(ZR_Mixer_SumTo16(sumL) >> 4);
    const int16_t right = static_cast<int16_t>(ZR_Mixer_SumTo16(sumR) >> 4);
    ZR_Ring_Push(static_cast<uint16_t>(left + 2048), static_cast<uint16_t>(right + 2048));
}
