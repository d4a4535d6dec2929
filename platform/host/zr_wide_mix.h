// The host's wide plain run: eight frames of one channel at a time in SSE2 registers, for the
// block mixer's frames between two ends (ZR_Block_MixPlain in zr_block_mixer.h). The chip mixes
// two frames per step in its 16-bit lanes; the host has eight lanes, and the same integer
// arithmetic done lane by lane gives the same frames to the bit:
//   between = current + ((next - current) * fraction >> 10)
//           = (current * (1024 - fraction) + next * fraction) >> 10   (one PMADDWD per 4 frames)
//   value   = ((between - zero) * volume) >> 2                        (fits 16 bits: |.| <= 128 * 255)
//   partial = (value * gain) >> gainShift
//           = high half of (value * 4) * (gain << (14 - gainShift))   (one PMULHW per 8 frames)
// The last form needs the gain moved up to fit a signed 16-bit lane; a gain that does not (none
// of the engines' pan gains) leaves the whole run to the caller's own loop.
//
// Each frame reads only the bytes the caller's loop reads: the byte pair of an 8-bit sample, or
// the two 16-bit values whose high bytes a 16-bit sample plays.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

// Frames the wide run takes at a time; the block mixer's own loop mixes what is left.
#define ZR_WIDE_MIX_FRAMES 8u

namespace zr_wide {

// The byte pairs (current, next) of the eight frames after `position`, each pair as two 16-bit
// lanes, sign- or zero-extended as `Byte`: frames 1 to 4 in `low`, 5 to 8 in `high`.
template <typename Traits>
[[gnu::always_inline]] inline void readPairs(const typename Traits::Byte* base, uint32_t position, uint32_t step,
                                             __m128i& low, __m128i& high) {
    using Byte = typename Traits::Byte;
    const auto* const bytes = reinterpret_cast<const uint8_t*>(base);
    if constexpr (Traits::kStride == 1) {
        // The eight byte pairs side by side, then each byte widened to a lane.
        __m128i pairs = _mm_setzero_si128();
        auto nextPair = [&] {
            position += step;
            uint16_t pair;
            __builtin_memcpy(&pair, bytes + (position >> 10), sizeof pair);
            return pair;
        };
        pairs = _mm_insert_epi16(pairs, nextPair(), 0);
        pairs = _mm_insert_epi16(pairs, nextPair(), 1);
        pairs = _mm_insert_epi16(pairs, nextPair(), 2);
        pairs = _mm_insert_epi16(pairs, nextPair(), 3);
        pairs = _mm_insert_epi16(pairs, nextPair(), 4);
        pairs = _mm_insert_epi16(pairs, nextPair(), 5);
        pairs = _mm_insert_epi16(pairs, nextPair(), 6);
        pairs = _mm_insert_epi16(pairs, nextPair(), 7);
        if constexpr (std::is_signed_v<Byte>) {
            low = _mm_srai_epi16(_mm_unpacklo_epi8(pairs, pairs), 8);
            high = _mm_srai_epi16(_mm_unpackhi_epi8(pairs, pairs), 8);
        } else {
            low = _mm_unpacklo_epi8(pairs, _mm_setzero_si128());
            high = _mm_unpackhi_epi8(pairs, _mm_setzero_si128());
        }
    } else {
        // `base` points at the high byte of the sample's first value: the word from the low byte
        // on holds the frame's two values, whose high bytes are the pair.
        static_assert(Traits::kStride == 2 && !std::is_signed_v<Byte>, "16-bit data is read as unsigned bytes");
        int32_t values[8];
        for (int32_t& v : values) {
            position += step;
            __builtin_memcpy(&v, bytes + 2 * (position >> 10) - 1, sizeof v);
        }
        const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(Traits::flip() << 8));
        low = _mm_srli_epi16(_mm_xor_si128(_mm_set_epi32(values[3], values[2], values[1], values[0]), flip), 8);
        high = _mm_srli_epi16(_mm_xor_si128(_mm_set_epi32(values[7], values[6], values[5], values[4]), flip), 8);
    }
}

// The interpolation weights of four frames as 16-bit lane pairs (1024 - fraction, fraction).
[[gnu::always_inline]] inline __m128i weights(__m128i positions) {
    const __m128i fraction = _mm_and_si128(positions, _mm_set1_epi32(1023));
    return _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(fraction, 16), fraction), _mm_set1_epi32(1024));
}

}  // namespace zr_wide

// Mixes the first whole groups of ZR_WIDE_MIX_FRAMES of `frames` frames of a plain run, as the
// block mixer's own loop would, and returns how many it mixed (0 when the gain does not fit).
// The caller moves its position, slots and count on by that many frames.
template <typename Traits>
[[gnu::always_inline]] inline uint32_t ZR_Wide_MixPlain(const typename Traits::Byte* base, uint32_t position,
                                                        uint32_t step, int32_t volume, int32_t gain, uint16_t* full,
                                                        uint16_t* partial, uint32_t frames) {
    constexpr int kGainUp = 14 - Traits::kGainShift;
    const int32_t gainUp = gain * (int32_t{1} << kGainUp);
    if (gainUp < INT16_MIN || gainUp > INT16_MAX) return 0;
    const uint32_t groups = frames / ZR_WIDE_MIX_FRAMES;
    const __m128i zero = _mm_set1_epi16(static_cast<int16_t>(Traits::kZero));
    const __m128i volumes = _mm_set1_epi16(static_cast<int16_t>(volume));
    const __m128i gains = _mm_set1_epi16(static_cast<int16_t>(gainUp));
    // The positions of the group's frames, 1 to 4 and 5 to 8, moved on by eight steps a group.
    const __m128i steps = _mm_set1_epi32(static_cast<int32_t>(8 * step));
    __m128i atLow = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(position)),
                                  _mm_set_epi32(static_cast<int32_t>(4 * step), static_cast<int32_t>(3 * step),
                                                static_cast<int32_t>(2 * step), static_cast<int32_t>(step)));
    __m128i atHigh = _mm_add_epi32(atLow, _mm_set1_epi32(static_cast<int32_t>(4 * step)));
    for (uint32_t g = 0; g < groups; ++g, full += 8, partial += 8) {
        __m128i pairsLow, pairsHigh;
        zr_wide::readPairs<Traits>(base, position, step, pairsLow, pairsHigh);
        position += 8 * step;
        const __m128i betweenLow = _mm_srai_epi32(_mm_madd_epi16(pairsLow, zr_wide::weights(atLow)), 10);
        const __m128i betweenHigh = _mm_srai_epi32(_mm_madd_epi16(pairsHigh, zr_wide::weights(atHigh)), 10);
        const __m128i between = _mm_sub_epi16(_mm_packs_epi32(betweenLow, betweenHigh), zero);
        const __m128i value = _mm_srai_epi16(_mm_mullo_epi16(between, volumes), 2);
        const __m128i part = _mm_mulhi_epi16(_mm_slli_epi16(value, 2), gains);
        auto* const fullLanes = reinterpret_cast<__m128i*>(full);
        auto* const partialLanes = reinterpret_cast<__m128i*>(partial);
        _mm_storeu_si128(fullLanes, _mm_add_epi16(_mm_loadu_si128(fullLanes), value));
        _mm_storeu_si128(partialLanes, _mm_add_epi16(_mm_loadu_si128(partialLanes), part));
        atLow = _mm_add_epi32(atLow, steps);
        atHigh = _mm_add_epi32(atHigh, steps);
    }
    return groups * ZR_WIDE_MIX_FRAMES;
}

// The block's slots set to `value`, and turned into frames (shifted right by 4), a whole group
// of ZR_WIDE_MIX_FRAMES at a time; each returns how many slots it did.
inline uint32_t ZR_Wide_Set(uint16_t* slot, uint32_t frames, uint16_t value) {
    const uint32_t wide = frames / ZR_WIDE_MIX_FRAMES * ZR_WIDE_MIX_FRAMES;
    for (uint32_t i = 0; i < wide; i += ZR_WIDE_MIX_FRAMES) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + i), _mm_set1_epi16(static_cast<int16_t>(value)));
    }
    return wide;
}
inline uint32_t ZR_Wide_Finish(uint16_t* slot, uint32_t frames) {
    const uint32_t wide = frames / ZR_WIDE_MIX_FRAMES * ZR_WIDE_MIX_FRAMES;
    for (uint32_t i = 0; i < wide; i += ZR_WIDE_MIX_FRAMES) {
        auto* const lanes = reinterpret_cast<__m128i*>(slot + i);
        _mm_storeu_si128(lanes, _mm_srli_epi16(_mm_loadu_si128(lanes), 4));
    }
    return wide;
}

#endif
