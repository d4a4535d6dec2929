// The host's wide runs: eight frames of one channel at a time in SSE2 registers, for the block
// mixer's frames between two ends (ZR_Block_MixPlain in zr_block_mixer.h) and the XM mixer's
// runs (xm_runSlots into the ring's slots, xm_run into the 32-bit sums of its passes). The chip mixes one or two frames
// per step; the host has eight lanes, and the same integer arithmetic done lane by lane gives the same frames to the
// bit:
//   between = current + ((next - current) * fraction >> 10)
//           = (current * (1024 - fraction) + next * fraction) >> 10   (one PMADDWD per 4 frames)
//   value   = ((between - zero) * volume) >> 2                        (fits 16 bits: |.| <= 128 * 255)
//   partial = (value * gain) >> gainShift
//           = high half of (value * 4) * (gain << (14 - gainShift))   (one PMULHW per 8 frames)
// The last form needs the gain moved up to fit a signed 16-bit lane; a gain that does not (none
// of the engines' pan gains) leaves the whole run to the caller's own loop. The XM runs
// interpolate with 12 bits of fraction the same way and scale by each side's gain: into the
// slots, (value * gain) >> 8 = high half of (value << 8) * gain (one PMULHW per side); into the
// 32-bit sums, the products shifted down by 8 (PMADDWD against the gain in the low half of each
// 32-bit lane).
//
// The eight frames' byte pairs come either from eight loads (the SSE2 gather) or, where the CPU
// has SSSE3 (checked at start-up), from one 16-byte load and a byte shuffle: while eight frames
// span fewer sample values than the load holds, which is so for every step below about twice
// the output rate. That load may take bytes that no frame of the group reads, but only bytes
// between the first byte of the run's sample and the last byte that the run reads: all in the
// image.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Frames the wide run takes at a time; the block mixer's own loop mixes what is left.
#define ZR_WIDE_MIX_FRAMES 8u
// Frames of an XM block pass (the chip's is 64), where the XM block is mixed in 32-bit sums (more
// than 16 channels, or the exact option): longer passes spread each voice's set-up and each
// run's over more frames. The frames are the same for any length.
#define ZR_WIDE_XM_PASS_FRAMES 512u

namespace zr_wide {

// How a run's sample values lie in the image: positions with `Shift` bits of fraction, `Stride`
// bytes per value (2: 16-bit values, of which the high byte is played, xor-ed with the run's
// flip), bytes signed or not.
template <unsigned Shift, unsigned Stride, bool Signed>
struct Layout {
    static constexpr unsigned kShift = Shift;
    static constexpr unsigned kStride = Stride;
    static constexpr bool kSigned = Signed;
    // Values one 16-byte load holds.
    static constexpr uint32_t kWindow = 16 / Stride;
};

// The instruction sets the wide runs are built for.
enum class Set : uint8_t { Sse2, Ssse3, Avx2 };

// The set the runs take: the CPU's best, or a lesser one that ZR_HOST_SIMD names ("sse2",
// "ssse3"), to compare them. All give the same frames.
inline Set instructions() {
    static const Set chosen = [] {
        __builtin_cpu_init();
        Set best = __builtin_cpu_supports("avx2")    ? Set::Avx2
                   : __builtin_cpu_supports("ssse3") ? Set::Ssse3
                                                     : Set::Sse2;
        const char* const asked = std::getenv("ZR_HOST_SIMD");
        if (asked != nullptr && std::strcmp(asked, "sse2") == 0) best = Set::Sse2;
        if (asked != nullptr && std::strcmp(asked, "ssse3") == 0 && best == Set::Avx2) best = Set::Ssse3;
        return best;
    }();
    return chosen;
}

}  // namespace zr_wide

// The runs, once per instruction set: SSE2 (the gather from eight loads), SSSE3 and AVX2 (the
// shuffle gather; AVX2's three-operand forms also save the copies between registers).
#define ZR_WIDE_SHUFFLE 0
#define ZR_WIDE_AVX2 0
namespace zr_wide::sse2 {
#include "zr_wide_runs.h"
}  // namespace zr_wide::sse2
#undef ZR_WIDE_SHUFFLE
#define ZR_WIDE_SHUFFLE 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
namespace zr_wide::ssse3 {
#include "zr_wide_runs.h"
}  // namespace zr_wide::ssse3
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef ZR_WIDE_AVX2
#define ZR_WIDE_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace zr_wide::avx2 {
#include "zr_wide_runs.h"
}  // namespace zr_wide::avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef ZR_WIDE_SHUFFLE
#undef ZR_WIDE_AVX2

// Mixes the first whole groups of ZR_WIDE_MIX_FRAMES of `frames` frames of a plain run, as the
// block mixer's own loop would, and returns how many it mixed (0 when the gain does not fit).
// The caller moves its position, slots and count on by that many frames.
template <typename Traits>
[[gnu::always_inline]] inline uint32_t ZR_Wide_MixPlain(const typename Traits::Byte* base, uint32_t position,
                                                        uint32_t step, int32_t volume, int32_t gain, uint16_t* full,
                                                        uint16_t* partial, uint32_t frames) {
    constexpr int kGainUp = 14 - Traits::kGainShift;
    const int32_t gainUp = gain * (int32_t{1} << kGainUp);
    if (gainUp < INT16_MIN || gainUp > INT16_MAX || frames < ZR_WIDE_MIX_FRAMES) return 0;
    switch (zr_wide::instructions()) {
        case zr_wide::Set::Avx2:
            return zr_wide::avx2::mixPlain<Traits>(base, position, step, volume, gainUp, full, partial, frames);
        case zr_wide::Set::Ssse3:
            return zr_wide::ssse3::mixPlain<Traits>(base, position, step, volume, gainUp, full, partial, frames);
        case zr_wide::Set::Sse2: break;
    }
    return zr_wide::sse2::mixPlain<Traits>(base, position, step, volume, gainUp, full, partial, frames);
}

namespace zr_wide {

// The XM runs of the instruction set the host takes, picked once.
struct XmRuns {
    decltype(&sse2::xmRun) sums;
    decltype(&sse2::xmRunSlots) slots;
};
inline const XmRuns& xmRuns() {
    static const XmRuns runs = instructions() == Set::Avx2    ? XmRuns{avx2::xmRun, avx2::xmRunSlots}
                               : instructions() == Set::Ssse3 ? XmRuns{ssse3::xmRun, ssse3::xmRunSlots}
                                                              : XmRuns{sse2::xmRun, sse2::xmRunSlots};
    return runs;
}

// Whether both of an XM voice's gains fit a signed 16-bit lane, as the wide runs take them.
inline bool xmGainsFit(int32_t gainL, int32_t gainR) {
    return gainL >= 0 && gainL <= INT16_MAX && gainR >= 0 && gainR <= INT16_MAX;
}

}  // namespace zr_wide

// The frames of an XM run (`frames` of them, the first at `position`, every value read and the
// one after it inside the sample, which starts at `values`) added into the sums from `sum` on,
// the right side's `rightOffset` after the left, as the XM mixer's own loop adds them: all of
// them (AVX2), or the first whole groups of ZR_WIDE_MIX_FRAMES. Returns how many it mixed (0
// when a gain does not fit a signed 16-bit lane).
inline uint32_t ZR_Wide_XmRun(const int8_t* values, uint32_t position, uint32_t step, int32_t gainL, int32_t gainR,
                              int32_t* sum, uint32_t rightOffset, uint32_t frames) {
    if (!zr_wide::xmGainsFit(gainL, gainR)) return 0;
    return zr_wide::xmRuns().sums(values, position, step, gainL, gainR, sum, rightOffset, frames);
}

// The same frames added into the ring's 16-bit slots from `left` and `right` on, as the XM
// mixer's own slot loop adds them: all of them (AVX2, a run of at least sixteen), or the first
// whole groups of ZR_WIDE_MIX_FRAMES.
inline uint32_t ZR_Wide_XmRunSlots(const int8_t* values, uint32_t position, uint32_t step, int32_t gainL, int32_t gainR,
                                   uint16_t* left, uint16_t* right, uint32_t frames) {
    if (!zr_wide::xmGainsFit(gainL, gainR)) return 0;
    return zr_wide::xmRuns().slots(values, position, step, gainL, gainR, left, right, frames);
}

// `count` 32-bit sums turned into frames as ZR_Mixer_PushFrame turns them: cut to 16 bits
// (`Saturate`: held at the 16-bit range, as a build of more than 16 channels does; otherwise
// wrapped), shifted right by 4 and moved up by 2048. Whole groups of sixteen (AVX2) or eight at
// a time, the rest one by one.
namespace zr_wide {

// Sixteen sums at a time in AVX2 registers; returns how many it did.
template <bool Saturate>
[[gnu::target("avx2")]] uint32_t sumsToFramesAvx2(const int32_t* sums, uint16_t* frames, uint32_t count) {
    const __m256i middle = _mm256_set1_epi16(2048);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8));
        if constexpr (!Saturate) {
            low = _mm256_srai_epi32(_mm256_slli_epi32(low, 16), 16);
            high = _mm256_srai_epi32(_mm256_slli_epi32(high, 16), 16);
        }
        // The pack works within each 128-bit half: the quarters back in order after it.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frames + i),
                            _mm256_add_epi16(_mm256_srai_epi16(packed, 4), middle));
    }
    return i;
}

}  // namespace zr_wide

template <bool Saturate>
inline void ZR_Wide_SumsToFrames(const int32_t* sums, uint16_t* frames, uint32_t count) {
    auto to16 = [](__m128i sum) { return Saturate ? sum : _mm_srai_epi32(_mm_slli_epi32(sum, 16), 16); };
    const __m128i middle = _mm_set1_epi16(2048);
    uint32_t i = 0;
    if (zr_wide::instructions() == zr_wide::Set::Avx2) i = zr_wide::sumsToFramesAvx2<Saturate>(sums, frames, count);
    for (; i + ZR_WIDE_MIX_FRAMES <= count; i += ZR_WIDE_MIX_FRAMES) {
        const __m128i low = to16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)));
        const __m128i high = to16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4)));
        const __m128i frame = _mm_add_epi16(_mm_srai_epi16(_mm_packs_epi32(low, high), 4), middle);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + i), frame);
    }
    for (; i < count; ++i) {
        int32_t sum = sums[i];
        if (Saturate) sum = sum > INT16_MAX ? INT16_MAX : sum < INT16_MIN ? INT16_MIN : sum;
        frames[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>(sum) >> 4) + 2048);
    }
}

namespace zr_wide {

// The slots' passes sixteen at a time in AVX2 registers, `count` (at least 16) slots: where
// `count` is not a multiple of 16, the last sixteen slots are done as one more group, which
// overlaps the one before (for the finish, read before that group is written).
[[gnu::target("avx2")]] inline void setAvx2(uint16_t* slot, uint32_t count, uint16_t value) {
    const __m256i values = _mm256_set1_epi16(static_cast<int16_t>(value));
    for (uint32_t i = 0; i + 16 <= count; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + i), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + count - 16), values);
}
[[gnu::target("avx2")]] inline void finishAvx2(uint16_t* slot, uint32_t count) {
    auto* const last = reinterpret_cast<__m256i*>(slot + count - 16);
    const __m256i lastFrames = _mm256_srli_epi16(_mm256_loadu_si256(last), 4);
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        auto* const lanes = reinterpret_cast<__m256i*>(slot + i);
        _mm256_storeu_si256(lanes, _mm256_srli_epi16(_mm256_loadu_si256(lanes), 4));
    }
    _mm256_storeu_si256(last, lastFrames);
}

}  // namespace zr_wide

// The block's slots set to `value`, and turned into frames (shifted right by 4): all of them
// with AVX2 where there are at least sixteen, otherwise a whole group of ZR_WIDE_MIX_FRAMES at a
// time; each returns how many slots it did.
inline uint32_t ZR_Wide_Set(uint16_t* slot, uint32_t frames, uint16_t value) {
    if (zr_wide::instructions() == zr_wide::Set::Avx2 && frames >= 16) {
        zr_wide::setAvx2(slot, frames, value);
        return frames;
    }
    const uint32_t wide = frames / ZR_WIDE_MIX_FRAMES * ZR_WIDE_MIX_FRAMES;
    for (uint32_t i = 0; i < wide; i += ZR_WIDE_MIX_FRAMES) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + i), _mm_set1_epi16(static_cast<int16_t>(value)));
    }
    return wide;
}
inline uint32_t ZR_Wide_Finish(uint16_t* slot, uint32_t frames) {
    if (zr_wide::instructions() == zr_wide::Set::Avx2 && frames >= 16) {
        zr_wide::finishAvx2(slot, frames);
        return frames;
    }
    const uint32_t wide = frames / ZR_WIDE_MIX_FRAMES * ZR_WIDE_MIX_FRAMES;
    for (uint32_t i = 0; i < wide; i += ZR_WIDE_MIX_FRAMES) {
        auto* const lanes = reinterpret_cast<__m128i*>(slot + i);
        _mm_storeu_si128(lanes, _mm_srli_epi16(_mm_loadu_si128(lanes), 4));
    }
    return wide;
}

#endif
