// Records shared by the player control, both engines, both mixers and the output interrupt.
#pragma once

#include <cstddef>
#include <cstdint>

// Interrupt masking, ordered index accesses and ZR_Random, from the platform in use.
#include "zr_platform.h"

// Fixed configuration of the player. The channel count is a build option (CMake
// -DZR_MAX_CHANNELS=N, 14 to 32): MOD tags of up to N channels are accepted and S3M file
// channels 0 to N - 1 play; the channel records grow with it.
#ifndef ZR_CONFIG_MAX_CHANNELS
#define ZR_CONFIG_MAX_CHANNELS 14
#endif
inline constexpr uint8_t ZR_MAX_CHANNELS = ZR_CONFIG_MAX_CHANNELS;
static_assert(ZR_MAX_CHANNELS >= 14 && ZR_MAX_CHANNELS <= 32, "ZR_MAX_CHANNELS is 14 to 32");
inline constexpr uint8_t ZR_MAX_SAMPLES = 99;
inline constexpr uint8_t ZR_ROWS_PER_PATTERN = 64;
inline constexpr uint16_t ZR_RING_SIZE = 512;

// A module image held in memory; never written through `table`.
typedef struct ZR_MOD_File_t {
    const uint8_t* table;
    uint32_t size;
} ZR_MOD_File;

// Hand-over from the engines to the mixers. Offsets count bytes from `table`; a sample's stored
// bytes lie at sampleBegin + 1 .. sampleEnd. Positions and steps are 22.10 fixed point.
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

// Stereo ring of finished 12-bit frames (silence = 2048) between the main loop and the
// sample-clock interrupt. Single producer (main loop), single consumer (interrupt).
struct soundBuffer_t {
    uint16_t left[ZR_RING_SIZE];
    uint16_t right[ZR_RING_SIZE];
    uint16_t writePos;
    volatile uint16_t readPos;
};

static_assert(offsetof(soundBuffer_t, right) == 2 * ZR_RING_SIZE);
static_assert(offsetof(soundBuffer_t, writePos) == 4 * ZR_RING_SIZE);
static_assert(offsetof(soundBuffer_t, readPos) == 4 * ZR_RING_SIZE + 2);

extern mixer_t Mixer;
extern soundBuffer_t SoundBuffer;

// Where the song is: the order position and pattern of the row being played, that row, and the
// frames the song has made since it started (those still in the ring included; the count wraps
// after 2^32 frames, some 29 hours). Before the first row: order position 0, row 0.
struct ZR_Position_t {
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
    uint32_t frames;
};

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

// floor(255 * sin(pi * i / 32)) for i = 0..31: the half sine wave of both engines' vibrato and
// tremolo (`mod_sine`, `s3m_sine`). The index is always a 5-bit magnitude, so entries 32..63
// (zero) are never read. One table in flash for both engines.
inline constexpr uint8_t zr_sine[64] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

// Ring index access. Each side publishes its own index with release order after it has written
// (or read) the frame, and reads the other side's index with acquire order. Always inlined: each
// is one load or store on the Cortex-M4, and at -Os GCC would otherwise make calls of them once
// they are used in enough places (the interrupt handler and the mixers among them).
[[gnu::always_inline]] inline uint16_t ZR_Ring_LoadWritePos() { return ZR_Sync_LoadAcquire16(&SoundBuffer.writePos); }
[[gnu::always_inline]] inline uint16_t ZR_Ring_LoadReadPos() { return ZR_Sync_LoadAcquire16(&SoundBuffer.readPos); }
[[gnu::always_inline]] inline void ZR_Ring_PublishWritePos(uint16_t pos) {
    ZR_Sync_StoreRelease16(&SoundBuffer.writePos, pos);
}
[[gnu::always_inline]] inline void ZR_Ring_PublishReadPos(uint16_t pos) {
    ZR_Sync_StoreRelease16(&SoundBuffer.readPos, pos);
}
[[gnu::always_inline]] inline bool ZR_Ring_IsFull() {
    return static_cast<uint16_t>((SoundBuffer.writePos + 1) % ZR_RING_SIZE) == ZR_Ring_LoadReadPos();
}
// Producer side: append one frame and publish it. Always inlined: it is the tail of every
// mixer call, and a call would cost more than its body.
[[gnu::always_inline]] inline void ZR_Ring_Push(uint16_t left, uint16_t right) {
    const uint16_t pos = SoundBuffer.writePos;
    SoundBuffer.left[pos] = left;
    SoundBuffer.right[pos] = right;
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((pos + 1) % ZR_RING_SIZE));
}
// Empties the ring when a module starts (write index first, then read index). The interrupt is
// held off meanwhile, so its own update of readPos can never land between the two stores.
inline void ZR_Ring_Reset() {
    const ZR_IrqState irq = ZR_Irq_Disable();
    ZR_Ring_PublishWritePos(0);
    ZR_Ring_PublishReadPos(0);
    ZR_Irq_Restore(irq);
}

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

// Effect voices mixed after the song's channels (a build option: 1 to 8).
#ifndef ZR_EFFECT_VOICES
#define ZR_EFFECT_VOICES 2
#endif
inline constexpr uint8_t ZR_MAX_EFFECTS = ZR_EFFECT_VOICES;
static_assert(ZR_MAX_EFFECTS >= 1 && ZR_MAX_EFFECTS <= 8, "one bit per voice in mixControl_t::activeVoices");

// The song's gain at volume 64, in 1/256 of a volume step.
inline constexpr int32_t ZR_GAIN_UNITY = 64 * 256;

// What a game sets over the mix: the song's volume (and a fade of it), the channels heard, and
// the effect voices mixed after the song's channels. In the default state (volume 64, no fade,
// nothing muted, no voice sounding) `busy` is 0, the mixers run their plain loop and every frame
// is exactly what the song's channels make. The player control writes it; the mixers read it (main loop only).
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
