// The frame mixer shared by both engines: one frame of every channel, added into two sums and
// put into the ring. The engine's frame mixer call picks the copy of the loop (the default
// state's or the game controls', with or without 16-bit samples) and hands it the engine's
// traits, the struct that describes the engine to its block mixer too (zr_block_mixer.h). What
// the frame mixer asks of it:
//   Byte, kZero, kGainShift, kStride, flip(), channels(), playable(s)
//                                     as for the block mixer
//   frameGains(pan)                   the left and the right pan gain (ZR_FrameGains)
//   frameReadBounded(table, modfile, p, flip)
//                                     the byte pair of value p, bounded by the image, from the
//                                     table and the flip the loop holds in registers
//   isWide(s)                         true for a slot of 16-bit values, false where there are none
//   kFrameLanes                       (optional) true: the default state's sums as two 16-bit lanes
//   framePlayable(s)                  (optional) what playable(s) says, read from Mixer
//   Wide                              where isWide can be true: the traits of those slots, which
//                                     with the exact option give wholeFlip() (what a whole
//                                     16-bit value read as signed is xor-ed with, ZR_WholeValue) and
//                                     exactReadBounded(modfile, p) (those values, bounded)
#pragma once

#include <cstdint>

#include "zr_mix_control.h"
#include "zr_mixer.h"

// A channel's left and right gains, in the engine's scale (1 << kGainShift is full). The block
// mixer takes the same two as ZR_PanGains, which says which of them is full.
struct ZR_FrameGains {
    int32_t left;
    int32_t right;
};

// The byte pair of value p and the next, not bounded: the high bytes of 16-bit values (the
// second, little-endian), xor-ed with `flip`.
template <typename Traits>
[[gnu::always_inline]] inline ZR_BytePair ZR_Frame_Read(const uint8_t* table, uint32_t p, uint32_t flip) {
    using Byte = typename Traits::Byte;
    constexpr uint32_t stride = Traits::kStride;
    return ZR_BytePair{static_cast<int32_t>(static_cast<Byte>(table[stride * p + (stride - 1)]) ^ flip),
                       static_cast<int32_t>(static_cast<Byte>(table[stride * p + (2 * stride - 1)]) ^ flip)};
}

// The exact option's pan gains: left + right is always 1 << ZR_EXACT_GAIN_SHIFT, as in the
// trackers' mixers (a centred channel sounds at half on each side).
inline constexpr int ZR_EXACT_GAIN_SHIFT = 8;

// A frame's value with the exact option, interpolated with 8 more bits than a sample byte (a
// value of 16 bits): `up` is 8 for bytes (less the zero line `zero`), 0 for the whole 16-bit
// values of 16-bit data (signed, about 0), which the option plays beyond their high byte.
[[gnu::always_inline]] inline int32_t ZR_Exact_Value(int32_t current, int32_t next, uint32_t position, int32_t zero,
                                                     int up = 8) {
    const int fractionDown = ZR_POSITION_FRACTION_BITS - up;
    const int32_t fraction = static_cast<int32_t>(position & ZR_POSITION_FRACTION_MASK);
    return ((current - zero) << up) + (((next - current) * fraction) >> fractionDown);
}

// A whole 16-bit value at `bytes`, little-endian, read as signed (one LDRSH on the chip) and
// xor-ed with `flip`: 0 for signed data, 0xFFFF8000 for unsigned data (s ^ 0xFFFF8000 is
// u - 32768 for the signed reading s of u), so that it is a signed value about 0.
[[gnu::always_inline]] inline int32_t ZR_WholeValue(const uint8_t* bytes, uint32_t flip) {
    int16_t value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return static_cast<int32_t>(static_cast<uint32_t>(value) ^ flip);
}

// The whole 16-bit values of value p and the next, not bounded.
[[gnu::always_inline]] inline ZR_BytePair ZR_Frame_ReadWhole(const uint8_t* table, uint32_t p, uint32_t flip) {
    return ZR_BytePair{ZR_WholeValue(table + 2 * p, flip), ZR_WholeValue(table + 2 * p + 2, flip)};
}

// One channel's contribution with the exact option, into sums ZR_EXACT_SUM_SHIFT bits finer
// than the default state's: the frame's value (ZR_Exact_Value) scaled by the ramped volume
// (`level`, 1/256 steps) / 64 and by the engine's tracker pan gains (Traits::exactGains); a
// channel at full volume and full gain reaches 4 x the default state's 2048, the level of the
// trackers' four-channel mix, and nothing is rounded before the frame's end.
template <typename Traits>
[[gnu::always_inline]] inline void ZR_Frame_AddExact(int32_t value, int32_t level, int32_t pan, int32_t& sumL,
                                                     int32_t& sumR) {
    // The value (magnitude 2^15) times the volume in quarter steps (2^8), taken back to whole
    // steps, times the gain (2^8) is 2^29 at most, taken down to 2^13 << ZR_EXACT_SUM_SHIFT =
    // 2^24: 32 channels fit the sum many times over.
    constexpr int down = 15 + 6 + ZR_EXACT_GAIN_SHIFT - (13 + ZR_EXACT_SUM_SHIFT);
    static_assert(down == 5);
    const int32_t scaled = (value * (level >> 6)) >> 2;
    const ZR_FrameGains gains = Traits::exactGains(pan);
    sumL += (scaled * gains.left) >> down;
    sumR += (scaled * gains.right) >> down;
}

// Whether the engine's traits ask for the default state's sums as two 16-bit lanes (kFrameLanes).
template <typename Traits>
concept ZR_FrameLanes = requires {
    requires Traits::kFrameLanes;
};

// Whether the sample of slot `s` has data, as the traits' framePlayable says where they have one
// (the same answer, from what the frame loop reads anyway), else as their playable says.
template <typename Traits>
[[gnu::always_inline]] inline bool ZR_Frame_Playable(uint32_t s) {
    if constexpr (requires { Traits::framePlayable(s); }) return Traits::framePlayable(s);
    return Traits::playable(s);
}

// One frame of every channel. The game's controls (mutes, the song's volume, effect voices) have
// a copy of the loop of their own (Busy), so that the loop of the default state stays as short
// as it is without them; and only a module that holds 16-bit samples needs the copy that tells
// the two kinds of sample apart (WithWide).
template <typename Traits, bool Busy, bool WithWide = false>
[[gnu::always_inline]] inline void ZR_Frame_Mix(ZR_MOD_File* modfile) {
    // The working values (sums, channel, sample pointer, the two bytes, the contribution) are set
    // afresh in every call and nothing reads them between calls, so they live in registers here.
    const uint8_t* const table = modfile->table;
    // The two sums wrap in 16 bits; adding in 32 bits and truncating once at the end gives the
    // same 16-bit result, in whatever order the channels are added. They are visited from the
    // last down, so the loop ends at channel 0 and keeps no channel count in a register.
    int32_t sumL = 0;
    int32_t sumR = 0;
    // In the default state of a build whose sums wrap in 16 bits (ZR_Mixer_SumTo16), an engine
    // whose traits ask for it (kFrameLanes) adds into the two 16-bit lanes of one word, which
    // each wrap on their own: one register fewer in its loop. The copy that tells 16-bit samples
    // apart keeps two sums, with which GCC gives its loop the fewer instructions.
    constexpr bool kLanes = ZR_FrameLanes<Traits> && !WithWide && !Busy && !ZR_EXACT && ZR_MAX_CHANNELS <= 16;
    uint32_t lanes = 0;
    const uint32_t muteMask = Busy ? MixControl.muteMask : 0;
    for (uint32_t channel = Traits::channels(); channel-- != 0;) {
        const uint32_t step = Mixer.channelFrequency[channel];
        if (step == 0) continue;  // stopped: its sample header is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        if (!ZR_Frame_Playable<Traits>(s)) continue;
        uint32_t position = Mixer.channelSampleOffset[channel] + step;
        const int32_t volume = Mixer.channelVolume[channel];
        if (ZR_Mixer_IsSilent(channel, volume)) {
            Mixer.channelSampleOffset[channel] = position;
            continue;
        }
        // The reads are written here, in each copy of the loop, so that each is called from one
        // place only and GCC inlines it at -Os.
        ZR_BytePair pair;
        [[maybe_unused]] bool whole = false;  // the exact option's whole 16-bit values
        if (!WithWide || !Traits::isWide(s)) {
            const auto read = [table](uint32_t p) { return ZR_Frame_Read<Traits>(table, p, Traits::flip()); };
            const auto readBounded = [table, modfile](uint32_t p) {
                return Traits::frameReadBounded(table, modfile, p, Traits::flip());
            };
            pair = ZR_Mixer_Advance(channel, s, position, read, readBounded);
        } else if constexpr (WithWide && ZR_EXACT) {
            using Wide = typename Traits::Wide;
            const uint32_t flip = Wide::wholeFlip();
            const auto read = [table, flip](uint32_t p) { return ZR_Frame_ReadWhole(table, p, flip); };
            const auto readBounded = [modfile](uint32_t p) { return Wide::exactReadBounded(modfile, p); };
            pair = ZR_Mixer_Advance(channel, s, position, read, readBounded);
            whole = true;
        } else if constexpr (WithWide) {
            using Wide = typename Traits::Wide;
            const uint32_t flip = Wide::flip();
            const auto read = [table, flip](uint32_t p) { return ZR_Frame_Read<Wide>(table, p, flip); };
            const auto readBounded = [table, modfile, flip](uint32_t p) {
                return Wide::frameReadBounded(table, modfile, p, flip);
            };
            pair = ZR_Mixer_Advance(channel, s, position, read, readBounded);
        }
        const auto [current, next] = pair;
        if (Busy && ZR_Mixer_IsMuted(muteMask, channel)) continue;  // kept in time, not heard
        if constexpr (ZR_EXACT) {
            const int32_t value = whole ? ZR_Exact_Value(current, next, position, 0, 0)
                                        : ZR_Exact_Value(current, next, position, Traits::kZero);
            ZR_Frame_AddExact<Traits>(value, ZR_Mixer_RampTo(channel, volume), Mixer.channelPanning[channel], sumL,
                                      sumR);
            continue;
        }
        int32_t out = (current - Traits::kZero) + (((next - current) * static_cast<int32_t>(position & 1023u)) >> 10);
        // Scaled by 16, then by volume / 64 rounded down: one shift by 2 gives the same.
        out = (out * volume) >> 2;
        const ZR_FrameGains gains = Traits::frameGains(Mixer.channelPanning[channel]);
        const int32_t left = out * gains.left;
        const int32_t right = out * gains.right;
        if constexpr (kLanes) {
            // The high half of right << (16 - kGainShift) is right >> kGainShift, wrapped to 16 bits.
            constexpr int up = 16 - Traits::kGainShift;
            lanes = ZR_Add16x2(lanes, ZR_Pack16x2Shifted<Traits::kGainShift>(left, static_cast<uint32_t>(right) << up));
        } else {
            sumL += left >> Traits::kGainShift;
            sumR += right >> Traits::kGainShift;
        }
    }
    if (Busy) {
        if constexpr (ZR_EXACT) {
            // The copy of the controls also plays modules of signed S3M data in the default
            // state, whose frames are rounded once, as the other copy rounds them.
            if (MixControl.busy == 0) {
                ZR_Mixer_PushExactFrame(sumL, sumR);
                return;
            }
            sumL = ZR_Mixer_ExactTo16(sumL);
            sumR = ZR_Mixer_ExactTo16(sumR);
        }
        ZR_Mixer_FinishFrame(sumL, sumR);
    } else if constexpr (ZR_EXACT) {
        ZR_Mixer_PushExactFrame(sumL, sumR);
    } else if constexpr (kLanes) {
        ZR_Mixer_PushFrame(static_cast<int16_t>(lanes), static_cast<int16_t>(lanes >> 16));
    } else {
        ZR_Mixer_PushFrame(sumL, sumR);
    }
}
