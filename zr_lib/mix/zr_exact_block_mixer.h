// The exact option's block mixer: a run of frames, one channel at a time, as the block mixer of
// the default state mixes them, into sums of 32 bits per frame and side (the option's sums are
// the default state's times 2^ZR_EXACT_SUM_SHIFT, beyond the ring's 16-bit slots). It makes the
// very frames that as many calls of the exact frame mixer make, and leaves Mixer and the ramp
// levels as they leave them.
//
// The frames between two ends are runs with the heard volume and the pan gains folded into one
// factor per side: steady runs once the channel has reached its volume, and ramp runs while its
// heard volume moves by ZR_RAMP_STEP a frame towards it (at most ZR_RAMP_FRAMES frames, at a
// note's start, a volume change or a stop), whose factors move on each frame. The frame that
// reaches an end, and a ramp's last step where it is less than a whole one, go through the frame
// mixer's own step and ramp. The block's first heard channel sets the sums (its products on the
// sums' start) where the others add to them, and a block where no channel sounds is the silent
// frame, set into the ring as it is.
//
// Each engine supplies, beside what the block mixer asks of it (zr_block_mixer.h):
//   exactEngine(s)              the record of the traits that play slot s (ZR_ExactEngineOf)
//   exactGains(pan)             the tracker pan gains (ZR_FrameGains)
//   Whole                       for traits of 16-bit data: int16_t or uint16_t, the type of one
//                               value (signed or unsigned data), which the runs read whole
#pragma once

#include <cstdint>
#include <type_traits>

#include "zr_block_mixer.h"
#include "zr_frame_mixer.h"
#include "zr_mix_control.h"
#include "zr_mixer.h"

// One frame's sums, left and right, side by side.
struct ZR_ExactSum {
    int32_t left;
    int32_t right;
};

// The sums of a block, from its first frame on (a block never holds more frames than the ring).
alignas(8) inline ZR_ExactSum ZR_ExactSums[ZR_RING_SIZE];

// A frame's contribution is (value x factor) >> ZR_EXACT_PRODUCT_SHIFT, the factor being the
// heard volume in whole steps times the pan gain. The frame mixer scales the value by the ramped
// level / 4 in quarter steps and then by the gain (ZR_Frame_AddExact); a level that is always a
// whole number of steps makes the two products the same.
inline constexpr int ZR_EXACT_PRODUCT_SHIFT = 15 + 6 + ZR_EXACT_GAIN_SHIFT - (13 + ZR_EXACT_SUM_SHIFT);
static_assert(ZR_RAMP_STEP % 256 == 0, "a ramped level stays a whole number of volume steps");

// The sums start here: the rounding to the DAC's 12 bits and its centre, 2048, taken in ahead,
// so that a finished frame is the sum shifted down and held at 0 and 4095 (ZR_Mixer_ExactTo12).
inline constexpr int ZR_EXACT_TO_12_SHIFT = ZR_EXACT_SUM_SHIFT + 4;
inline constexpr int32_t ZR_EXACT_SUM_START = (1 << (ZR_EXACT_TO_12_SHIFT - 1)) + (2048 << ZR_EXACT_TO_12_SHIFT);

// One channel's values over a run.
struct ZR_ExactVoice {
    const uint8_t* table;
    uint32_t begin;  // sampleBegin, in sample values
    uint32_t step;
    int32_t left;  // the factors: heard volume steps times each side's gain
    int32_t right;
    int32_t leftStep;  // a ramp: what the factors move by in each frame
    int32_t rightStep;
};

// Whether the option plays the traits' samples as whole 16-bit values (their Whole, the type of
// one value, int16_t for signed data and uint16_t for unsigned, and exactReadBounded).
template <typename Traits>
concept ZR_WholeValues = requires {
    typename Traits::Whole;
};

// A value in a register of its own, rather than made again where it is used.
[[gnu::always_inline]] inline int32_t ZR_Exact_InRegister(int32_t value) {
    __asm("" : "+r"(value));
    return value;
}

// Where a run reads its values, and the zero line's term of its bytes.
struct ZR_ExactRead {
    const uint8_t* base;  // bytes: the first value; whole values: its low byte
    const uint8_t* next;  // whole values: the second value's low byte (its own register, so that
                          // both loads take the index as it is)
    int32_t zeroLine;     // bytes: the zero line times 2^ZR_POSITION_FRACTION_BITS (kept in a register)
};

template <typename Traits>
[[gnu::always_inline]] inline ZR_ExactRead ZR_Exact_RunRead(const ZR_ExactVoice& voice) {
    constexpr uint32_t stride = Traits::kStride;
    const uint8_t* const base = voice.table + stride * voice.begin + (ZR_WholeValues<Traits> ? 0 : stride - 1);
    const uint8_t* next = base;
    int32_t zeroLine = 0;
    if constexpr (ZR_WholeValues<Traits>) {
        next = ZR_OneBase(base + 2);
    } else if constexpr (Traits::kZero != 0) {
        // In a register, rather than a subtraction in each frame.
        zeroLine = ZR_Exact_InRegister(Traits::kZero << ZR_POSITION_FRACTION_BITS);
    }
    return {base, next, zeroLine};
}

// One whole 16-bit value at `bytes` (little-endian, of the traits' sign).
template <typename Traits>
[[gnu::always_inline]] inline int32_t ZR_Exact_LoadWhole(const uint8_t* bytes) {
    typename Traits::Whole value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return value;
}

// A run's frame value at position `at`, its bytes read without a bound. For whole values of
// unsigned data it lies ZR_Exact_RunAbove above the value (the run takes the zero line off the
// products); for bytes it is ZR_Exact_Value's, written as one product added to the current byte
// times 2^ZR_POSITION_FRACTION_BITS less the zero line's, then shifted down: the same value, as
// that term is a multiple of the shift.
template <typename Traits>
[[gnu::always_inline]] inline int32_t ZR_Exact_RunValueAbove(const ZR_ExactRead& read, uint32_t at) {
    constexpr int fb = ZR_POSITION_FRACTION_BITS;
    const int32_t fraction = static_cast<int32_t>(at & ZR_POSITION_FRACTION_MASK);
    if constexpr (ZR_WholeValues<Traits>) {
        const uint32_t index = 2 * (at >> fb);
        const int32_t current = ZR_Exact_LoadWhole<Traits>(read.base + index);
        const int32_t next = ZR_Exact_LoadWhole<Traits>(read.next + index);
        return current + (((next - current) * fraction) >> fb);
    } else {
        using Byte = typename Traits::Byte;
        constexpr uint32_t stride = Traits::kStride;
        const Byte* const p = ZR_OneBase(reinterpret_cast<const Byte*>(read.base) + stride * (at >> fb));
        const int32_t current = p[0];
        const int32_t next = p[stride];
        return ((current << fb) - read.zeroLine + (next - current) * fraction) >> (fb - 8);
    }
}

// What a run's value lies above the frame's value: for whole values of unsigned data their zero
// line, 32,768; else nothing.
template <typename Traits>
consteval int32_t ZR_Exact_RunAboveOf() {
    if constexpr (ZR_WholeValues<Traits>) {
        return std::is_signed_v<typename Traits::Whole> ? 0 : 32768;
    } else {
        return 0;
    }
}
template <typename Traits>
inline constexpr int32_t ZR_Exact_RunAbove = ZR_Exact_RunAboveOf<Traits>();

// Frames of one channel at a steady volume whose sample pointer stays before its end: no test
// but the count, two frames a pass (an odd count enters the pass at its second frame). Set: the
// block's first channel, whose products are added to the sums' start rather than to the sums.
// A function of its own, compiled for speed, so that all its values stay in registers.
template <typename Traits, bool Set>
[[gnu::noinline, gnu::optimize("O2")]] uint32_t ZR_ExactBlock_MixPlain(const ZR_ExactVoice& voice, uint32_t position,
                                                                       ZR_ExactSum* sum, uint32_t frames) {
    const ZR_ExactRead read = ZR_Exact_RunRead<Traits>(voice);
    const uint32_t step = voice.step;
    const int32_t left = voice.left;
    const int32_t right = voice.right;
    // What comes off each product for the zero line: a multiple of 2^ZR_EXACT_PRODUCT_SHIFT, so
    // that it comes off the product shifted down just as well, from the sums' start (Set, one
    // register a side) or from the product.
    const int32_t offLeft = -ZR_Exact_RunAbove<Traits> * left;
    const int32_t offRight = -ZR_Exact_RunAbove<Traits> * right;
    static_assert(ZR_Exact_RunAbove<Traits> % (1 << ZR_EXACT_PRODUCT_SHIFT) == 0);
    const int32_t startLeft = Set ? ZR_Exact_InRegister(ZR_EXACT_SUM_START + (offLeft >> ZR_EXACT_PRODUCT_SHIFT)) : 0;
    const int32_t startRight = Set ? ZR_Exact_InRegister(ZR_EXACT_SUM_START + (offRight >> ZR_EXACT_PRODUCT_SHIFT)) : 0;
    int32_t* pair = &sum->left;
    // One frame's sums moved on: each frame is added before the next is read (the sums' step
    // does not let reads pass it), so that two frames' values do not take registers at once.
    const auto frame = [read, step, left, right, offLeft, offRight, startLeft, startRight](uint32_t& at, int32_t*& to) {
        at += step;
        // Kept as it is: the position after the run is this register, not one worked out from
        // the count (which would take three more registers over the loop).
        __asm("" : "+r"(at));
        const int32_t v = ZR_Exact_RunValueAbove<Traits>(read, at);
        if constexpr (Set) {
            ZR_Sums_SetShifted<ZR_EXACT_PRODUCT_SHIFT>(to, startLeft, startRight, v * left, v * right);
        } else {
            ZR_Sums_AddShifted<ZR_EXACT_PRODUCT_SHIFT>(to, v * left + offLeft, v * right + offRight);
        }
    };
    const int32_t* const end = pair + 2 * frames;
    if ((frames & 1u) != 0) goto odd;  // an odd count: into the pass at its second frame
    while (pair != end) {
        frame(position, pair);
    odd:
        frame(position, pair);
    }
    return position;
}

// Frames of one channel whose heard volume moves by a whole ramp step in each, its sample
// pointer before its end: the factors move on before each frame.
template <typename Traits>
[[gnu::noinline, gnu::optimize("O2")]] uint32_t ZR_ExactBlock_MixRamp(const ZR_ExactVoice& voice, uint32_t position,
                                                                      ZR_ExactSum* sum, uint32_t frames) {
    const ZR_ExactRead read = ZR_Exact_RunRead<Traits>(voice);
    const uint32_t step = voice.step;
    int32_t left = voice.left;
    int32_t right = voice.right;
    int32_t* pair = &sum->left;
    for (const int32_t* const end = pair + 2 * frames; pair != end;) {
        position += step;
        left += voice.leftStep;
        right += voice.rightStep;
        const int32_t v = ZR_Exact_RunValueAbove<Traits>(read, position) - ZR_Exact_RunAbove<Traits>;
        ZR_Sums_AddShifted<ZR_EXACT_PRODUCT_SHIFT>(pair, v * left, v * right);
    }
    return position;
}

// What the channel body needs of an engine: its plain run (in two forms: adding to the sums, and
// setting them, [1], for the block's first channel), its ramp run (which adds: the first channel's
// ramps are short, and their sums are set to the start before them), its byte-pair read bounded
// by the image, and the byte value of its zero line. One constant record per engine.
using ZR_ExactRun = uint32_t (*)(const ZR_ExactVoice& voice, uint32_t position, ZR_ExactSum* sum, uint32_t frames);
struct ZR_ExactEngine {
    ZR_ExactRun mixPlain[2];
    ZR_ExactRun mixRamp;
    ZR_BytePair (*readBounded)(const ZR_MOD_File* modfile, uint32_t p);
    int32_t zero;
    int up;  // ZR_Exact_Value's: 8 for bytes, 0 for whole 16-bit values
};

template <typename Traits>
constexpr ZR_ExactEngine ZR_ExactEngineFor() {
    constexpr ZR_ExactRun plain[2] = {&ZR_ExactBlock_MixPlain<Traits, false>, &ZR_ExactBlock_MixPlain<Traits, true>};
    if constexpr (ZR_WholeValues<Traits>) {
        return {{plain[0], plain[1]}, &ZR_ExactBlock_MixRamp<Traits>, &Traits::exactReadBounded, 0, 0};
    } else {
        return {{plain[0], plain[1]}, &ZR_ExactBlock_MixRamp<Traits>, &Traits::readBounded, Traits::kZero, 8};
    }
}

template <typename Traits>
inline constexpr ZR_ExactEngine ZR_ExactEngineOf = ZR_ExactEngineFor<Traits>();

// One frame's value added to a frame's sums (or to their start, for the block's first channel),
// at `steps` whole volume steps.
[[gnu::always_inline]] inline void ZR_Exact_Add(ZR_ExactSum& sum, bool first, int32_t value, int32_t steps,
                                                ZR_FrameGains gains) {
    const ZR_ExactSum before = first ? ZR_ExactSum{ZR_EXACT_SUM_START, ZR_EXACT_SUM_START} : sum;
    sum.left = before.left + ((value * (steps * gains.left)) >> ZR_EXACT_PRODUCT_SHIFT);
    sum.right = before.right + ((value * (steps * gains.right)) >> ZR_EXACT_PRODUCT_SHIFT);
}

// The sums of `frames` frames from `from` on set to their start, up to a whole number of eight
// words where the buffer has room, which the platform's word setting does in whole groups: the
// sums past the block's frames are not read, and those past a first channel's ramp within the
// block are set again by that channel or after it stops.
[[gnu::noinline]] inline void ZR_ExactBlock_Start(ZR_ExactSum* from, uint32_t frames) {
    int32_t* const words = &from->left;
    const uint32_t room = 2 * static_cast<uint32_t>(ZR_ExactSums + ZR_RING_SIZE - from);
    uint32_t count = (2 * frames + 7) & ~7u;
    if (count > room) count = room;
    for (uint32_t i = ZR_Sums_Set(words, count, ZR_EXACT_SUM_START); i < count; ++i) words[i] = ZR_EXACT_SUM_START;
}

// One channel that the frame mixer does not skip (step not 0, its sample playable, not silent)
// over `frames` frames into the sums from `sum` on; `heard` is false for a muted channel, which
// goes through its loop and ends as usual, adds nothing and keeps its ramp level. `first`, for
// the block's first channel (heard), sets the sums it reaches rather than adding to them. Returns
// the sums after the last frame it reached (before `frames` of them where it stops or falls
// silent). Out of line, one body for every engine. A sample swap at a loop end (the MOD engine's)
// changes the slot, whose bounds are read again for the frames after it.
[[gnu::noinline]] inline ZR_ExactSum* ZR_ExactBlock_MixChannel(const ZR_ExactEngine& engine, ZR_MOD_File* modfile,
                                                               uint32_t channel, ZR_FrameGains gains, bool heard,
                                                               bool first, uint32_t frames, ZR_ExactSum* sum) {
    const uint32_t step = Mixer.channelFrequency[channel];
    uint32_t position = Mixer.channelSampleOffset[channel];
    const int32_t volume = Mixer.channelVolume[channel];
    const int32_t target = volume << 8;
    const auto read = [&engine, modfile](uint32_t p) { return engine.readBounded(modfile, p); };
    constexpr uint32_t fb = ZR_POSITION_FRACTION_BITS;
    while (frames != 0) {
        const uint32_t s = Mixer.channelSampleNumber[channel];
        const uint32_t begin = Mixer.sampleBegin[s];
        const uint32_t loopBack = Mixer.sampleLoopLength[s] << fb;
        const uint32_t limit = ((loopBack != 0 ? Mixer.sampleLoopEnd[s] : Mixer.sampleEnd[s]) - begin) << fb;
        const int32_t level = ZR_RampLevel[channel];
        uint32_t plain = ZR_Block_FramesBeforeEnd(position, step, limit);
        // As in the default state's block mixer, the frame that passes the loop end and lies
        // before it once pulled back is a plain frame, unless a swap waits there.
        const uint32_t next = position + step;
        if (plain == 0 && loopBack != 0 && ZR_PendingSample[channel] == 0 && next >= limit && next >= loopBack &&
            next - loopBack < limit) {
            position -= loopBack;
            plain = ZR_Block_FramesBeforeEnd(position, step, limit);
        }
        if (plain > frames) plain = frames;
        const int32_t steps = heard ? level >> 8 : 0;
        ZR_ExactVoice voice{modfile->table, begin, step, steps * gains.left, steps * gains.right, 0, 0};
        if (heard && level != target) {
            // The frames whose heard volume moves by a whole ramp step (the last one of a ramp
            // may move by less: it goes through the single step below).
            const int32_t whole = (level < target ? target - level : level - target) / ZR_RAMP_STEP;
            if (plain > static_cast<uint32_t>(whole)) plain = static_cast<uint32_t>(whole);
            if (plain != 0) {
                const int32_t move = level < target ? ZR_RAMP_STEP : -ZR_RAMP_STEP;
                voice.leftStep = (move >> 8) * gains.left;
                voice.rightStep = (move >> 8) * gains.right;
                if (first) ZR_ExactBlock_Start(sum, plain);
                position = engine.mixRamp(voice, position, sum, plain);
                const int32_t reached = level + move * static_cast<int32_t>(plain);
                ZR_RampLevel[channel] = static_cast<uint16_t>(reached);
                sum += plain;
                frames -= plain;
                if (reached == 0 && volume == 0) {  // ramped down to silence: from here on it only moves on
                    Mixer.channelSampleOffset[channel] = position + step * frames;
                    return sum;
                }
                if (frames == 0) break;
                continue;
            }
        } else if (plain != 0) {
            position = engine.mixPlain[first](voice, position, sum, plain);
            sum += plain;
            frames -= plain;
            if (frames == 0) break;
        }
        // A frame that ramps or reaches an end: the frame mixer's own step and ramp.
        position += step;
        const ZR_BytePair pair = ZR_Mixer_Advance(channel, s, position, read, read);
        if (heard) {
            const int32_t steps = ZR_Mixer_RampTo(channel, volume) >> 8;
            ZR_Exact_Add(*sum, first, ZR_Exact_Value(pair.current, pair.next, position, engine.zero, engine.up), steps,
                         gains);
        }
        ++sum;
        --frames;
        if (Mixer.channelFrequency[channel] == 0) return sum;  // stopped at its end; offset stored
        if (heard && ZR_Mixer_IsSilent(channel, volume)) {
            // Ramped down to silence: from here on the frame mixer only moves it on.
            Mixer.channelSampleOffset[channel] = position + step * frames;
            return sum;
        }
    }
    Mixer.channelSampleOffset[channel] = position;
    return sum;
}

// The block's end: each frame's sums rounded to 12 bits into the ring (and to 16 bits beside it,
// where those are kept), or, while the game's controls apply, rounded to 16 bits and finished as
// the frame mixer finishes them (which can end within the block, when a fade or the last effect
// voice ends); then the frames published. Where no channel sounds (`sounding` false) and the
// controls do not apply, the frames are the sums' start finished, the silent frame (2048, and 0
// in 16 bits), set as they are.
[[gnu::noinline]] inline void ZR_ExactBlock_End(uint32_t frames, bool sounding) {
    const uint32_t writePos = SoundBuffer.writePos;
    uint16_t* const left = SoundBuffer.left + writePos;
    if (!sounding && MixControl.busy == 0) {
        static_assert(ZR_EXACT_SUM_START >> ZR_EXACT_TO_12_SHIFT == 2048, "the sums' start is the silent frame");
        if constexpr (ZR_RING_KEEPS_PCM16) {
            const int32_t silent = ZR_Mixer_ExactTo16(0);
            for (uint32_t k = 0; k < frames; ++k) ZR_Ring_SetPcm16(writePos + k, silent, silent);
        }
        ZR_Block_SetBoth(left, frames, 0x0800u);
        ZR_Ring_PublishWritePos(static_cast<uint16_t>((writePos + frames) % ZR_RING_SIZE));
        return;
    }
    if (!sounding) ZR_ExactBlock_Start(ZR_ExactSums, frames);
    uint32_t i = 0;
    for (; i < frames && MixControl.busy != 0; ++i) {
        ZR_Mixer_FinishAt(ZR_Mixer_ExactTo16(ZR_ExactSums[i].left - ZR_EXACT_SUM_START),
                          ZR_Mixer_ExactTo16(ZR_ExactSums[i].right - ZR_EXACT_SUM_START), writePos + i);
    }
    if constexpr (ZR_RING_KEEPS_PCM16) {
        for (uint32_t k = i; k < frames; ++k) {
            ZR_Ring_SetPcm16(writePos + k, ZR_Mixer_ExactTo16(ZR_ExactSums[k].left - ZR_EXACT_SUM_START),
                             ZR_Mixer_ExactTo16(ZR_ExactSums[k].right - ZR_EXACT_SUM_START));
        }
    }
    const auto finish = [left](uint32_t k) {
        left[k] = static_cast<uint16_t>(ZR_SatU<12>(ZR_ExactSums[k].left >> ZR_EXACT_TO_12_SHIFT));
        left[k + ZR_RING_SIZE] = static_cast<uint16_t>(ZR_SatU<12>(ZR_ExactSums[k].right >> ZR_EXACT_TO_12_SHIFT));
    };
    if (i == 0 && frames != 0) {
        // A first slot that is not on a word boundary alone, so that the rest go two to a word.
        if ((reinterpret_cast<uintptr_t>(left) & 2u) != 0) finish(i++);
        i += ZR_Sums_Finish12<ZR_EXACT_TO_12_SHIFT, 2 * ZR_RING_SIZE>(&ZR_ExactSums[i].left, left + i, frames - i);
    }
    for (; i < frames; ++i) finish(i);
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((writePos + frames) % ZR_RING_SIZE));
}

// The whole block: every channel the frame mixer would not skip added into the sums (the first
// one heard sets them, and the sums it does not reach are set to their start; before a muted
// first one they are all set), and the frames finished and published (the silent frame where
// none sounds).
template <typename Traits>
void ZR_ExactBlock_Mix(ZR_MOD_File* modfile, uint32_t frames) {
    bool sounding = false;
    const uint32_t muteMask = MixControl.muteMask;
    for (uint32_t channel = Traits::channels(); channel-- != 0;) {
        const uint32_t step = Mixer.channelFrequency[channel];
        if (step == 0) continue;  // stopped: its sample header is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        if (!Traits::playable(s)) continue;
        if (ZR_Mixer_IsSilent(channel, Mixer.channelVolume[channel])) {  // it advances, with no loop or end
            Mixer.channelSampleOffset[channel] += step * frames;
            continue;
        }
        const bool heard = !ZR_Mixer_IsMuted(muteMask, channel);
        const bool first = !sounding && heard;
        if (!sounding && !heard) ZR_ExactBlock_Start(ZR_ExactSums, frames);
        sounding = true;
        ZR_ExactSum* const reached = ZR_ExactBlock_MixChannel(Traits::exactEngine(s), modfile, channel,
                                                              Traits::exactGains(Mixer.channelPanning[channel]), heard,
                                                              first, frames, ZR_ExactSums);
        if (first) ZR_ExactBlock_Start(reached, frames - static_cast<uint32_t>(reached - ZR_ExactSums));
    }
    ZR_ExactBlock_End(frames, sounding);
}
