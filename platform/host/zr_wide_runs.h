// The wide runs' bodies (see zr_wide_mix.h), included there once for each instruction set the
// host picks from at start-up, inside a namespace of its own. ZR_WIDE_SHUFFLE says whether the
// set has SSSE3's byte shuffle.

// Each byte of a pair widened to a 16-bit lane as the layout reads it: frames 1 to 4 in `low`,
// 5 to 8 in `high`.
template <typename L>
[[gnu::always_inline]] inline void widenPairs(__m128i pairs, __m128i& low, __m128i& high) {
    if constexpr (L::kSigned) {
        low = _mm_srai_epi16(_mm_unpacklo_epi8(pairs, pairs), 8);
        high = _mm_srai_epi16(_mm_unpackhi_epi8(pairs, pairs), 8);
    } else {
        low = _mm_unpacklo_epi8(pairs, _mm_setzero_si128());
        high = _mm_unpackhi_epi8(pairs, _mm_setzero_si128());
    }
}

// The SSE2 gather: the byte pairs (current, next) of the eight frames at `at`, at + step, ...,
// as two 16-bit lanes each. `bytes` points at the (high) byte of value 0; 16-bit values' high
// bytes are xor-ed with `flip`.
template <typename L>
[[gnu::always_inline]] inline void loadPairs(const uint8_t* bytes, uint32_t at, uint32_t step, uint8_t flip,
                                             __m128i& low, __m128i& high) {
    if constexpr (L::kStride == 1) {
        __m128i pairs = _mm_setzero_si128();
        auto nextPair = [&] {
            uint16_t pair;
            __builtin_memcpy(&pair, bytes + (at >> L::kShift), sizeof pair);
            at += step;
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
        widenPairs<L>(pairs, low, high);
    } else {
        // The word from the low byte of value i on holds values i and i + 1, whose high bytes are
        // the pair.
        static_assert(L::kStride == 2 && !L::kSigned, "16-bit data is read as unsigned bytes");
        int32_t values[8];
        for (int32_t& v : values) {
            __builtin_memcpy(&v, bytes + 2 * (at >> L::kShift) - 1, sizeof v);
            at += step;
        }
        const __m128i flips = _mm_set1_epi16(static_cast<int16_t>(flip << 8));
        low = _mm_srli_epi16(_mm_xor_si128(_mm_set_epi32(values[3], values[2], values[1], values[0]), flips), 8);
        high = _mm_srli_epi16(_mm_xor_si128(_mm_set_epi32(values[7], values[6], values[5], values[4]), flips), 8);
    }
}

#if ZR_WIDE_SHUFFLE
// Where the shuffle gather may load in a run: the run's frames are at first, first + step, ...
// (`frames` of them), and the loads start at value indexes from 0 (the first value of the
// sample the run lies in) up to `highest`, so that each lies between the sample's first byte
// and the run's last byte. `fits` is false where a load
// cannot hold eight frames' pairs (a step too large, or a run too short); the run then takes
// the SSE2 gather.
template <typename L>
struct Windows {
    bool fits;
    uint32_t highest;

    Windows(uint32_t first, uint32_t step, uint32_t frames) {
        const uint32_t lastNext = ((first + (frames - 1) * step) >> L::kShift) + 1;  // the run's last value read
        // Eight frames' first values lie within this many values of each other.
        const uint32_t spread = (7 * step + ((1u << L::kShift) - 1)) >> L::kShift;
        fits = lastNext >= L::kWindow - 1 && spread <= L::kWindow - 2;
        highest = lastNext - (L::kWindow - 1);
    }

    // The load's first value index for the group whose first frame is at `at`.
    uint32_t start(uint32_t at) const {
        const uint32_t index = at >> L::kShift;
        return index < highest ? index : highest;
    }
};
#endif

#if ZR_WIDE_SHUFFLE
// The shuffle gather: the same pairs as loadPairs, of the frames at `atLow` (1 to 4) and
// `atHigh` (5 to 8), from one load at value `start`.
template <typename L>
[[gnu::always_inline]] inline void shufflePairs(const uint8_t* bytes, uint32_t start, uint8_t flip, __m128i atLow,
                                                __m128i atHigh, __m128i& low, __m128i& high) {
    const __m128i first = _mm_set1_epi32(static_cast<int32_t>(start));
    const __m128i offsetLow = _mm_sub_epi32(_mm_srli_epi32(atLow, L::kShift), first);
    const __m128i offsetHigh = _mm_sub_epi32(_mm_srli_epi32(atHigh, L::kShift), first);
    if constexpr (L::kStride == 1) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start));
        // Each frame's lane takes the bytes at its offset and the one after.
        const __m128i offsets = _mm_packs_epi32(offsetLow, offsetHigh);
        const __m128i picks = _mm_add_epi16(_mm_or_si128(offsets, _mm_slli_epi16(offsets, 8)), _mm_set1_epi16(0x0100));
        widenPairs<L>(_mm_shuffle_epi8(window, picks), low, high);
    } else {
        // From the low byte of value `start` on: value i's high byte is at 2 i + 1. Each frame's
        // two lanes take the high bytes of its values, widened with zero bytes (index 0x80).
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * start - 1));
        const __m128i pick = _mm_set1_epi32(static_cast<int32_t>(0x80038001u));
        auto picks = [pick](__m128i offset) {
            return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(offset, 1), _mm_slli_epi32(offset, 17)), pick);
        };
        const __m128i flips = _mm_set1_epi16(flip);
        low = _mm_xor_si128(_mm_shuffle_epi8(window, picks(offsetLow)), flips);
        high = _mm_xor_si128(_mm_shuffle_epi8(window, picks(offsetHigh)), flips);
    }
}

#endif

// A group's values scaled by the volume and, for the partial side, by the pan gain moved up
// (see zr_wide_mix.h), and added to the slots. Written once for eight frames and for sixteen
// (AVX2) in 16-bit vector lanes: the products fit them, shifts are arithmetic, as the
// intrinsics'.
using Lanes8 = int16_t __attribute__((vector_size(16)));
using Lanes16 = int16_t __attribute__((vector_size(32)));
[[gnu::always_inline]] inline Lanes8 highProduct(Lanes8 a, Lanes8 b) {
    return reinterpret_cast<Lanes8>(_mm_mulhi_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
#if ZR_WIDE_AVX2
[[gnu::always_inline]] inline Lanes16 highProduct(Lanes16 a, Lanes16 b) {
    return reinterpret_cast<Lanes16>(_mm256_mulhi_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
#endif
template <typename V, typename Wide>
[[gnu::always_inline]] inline void addGroup(Wide betweenLanes, Wide volumeLanes, Wide gainLanes, uint16_t* full,
                                            uint16_t* partial) {
    // The slots' sums wrap: added as unsigned lanes.
    typedef uint16_t Slots __attribute__((vector_size(sizeof(V))));
    const V value = (reinterpret_cast<V>(betweenLanes) * reinterpret_cast<V>(volumeLanes)) >> 2;
    const V part = highProduct(V(value << 2), reinterpret_cast<V>(gainLanes));
    Slots slots;
    __builtin_memcpy(&slots, full, sizeof slots);
    slots += reinterpret_cast<Slots>(value);
    __builtin_memcpy(full, &slots, sizeof slots);
    __builtin_memcpy(&slots, partial, sizeof slots);
    slots += reinterpret_cast<Slots>(part);
    __builtin_memcpy(partial, &slots, sizeof slots);
}

// The interpolation weights of four frames as 16-bit lane pairs (unit - fraction, fraction).
template <unsigned Shift>
[[gnu::always_inline]] inline __m128i weights(__m128i positions) {
    const __m128i fraction = _mm_and_si128(positions, _mm_set1_epi32((1 << Shift) - 1));
    return _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(fraction, 16), fraction), _mm_set1_epi32(1 << Shift));
}

// The positions of frames 1 to 4 of a group whose first frame is at `at`.
[[gnu::always_inline]] inline __m128i groupPositions(uint32_t at, uint32_t step) {
    return _mm_add_epi32(
        _mm_set1_epi32(static_cast<int32_t>(at)),
        _mm_set_epi32(static_cast<int32_t>(3 * step), static_cast<int32_t>(2 * step), static_cast<int32_t>(step), 0));
}

// `groups` groups of eight frames from `at` on, each given to `mix(low, high, atLow, atHigh)`
// with its pairs and positions, gathered by the shuffle where `Shuffle` and the run allows it.
// Returns the position after them.
template <typename L, typename Mix>
[[gnu::always_inline]] inline uint32_t eachGroup(const uint8_t* bytes, uint32_t at, uint32_t step, uint8_t flip,
                                                 uint32_t groups, [[maybe_unused]] uint32_t frames, Mix mix) {
    const __m128i steps = _mm_set1_epi32(static_cast<int32_t>(8 * step));
    __m128i atLow = groupPositions(at, step);
    __m128i atHigh = _mm_add_epi32(atLow, _mm_set1_epi32(static_cast<int32_t>(4 * step)));
    auto run = [&](auto gather) {
        for (uint32_t g = 0; g < groups; ++g) {
            __m128i low, high;
            gather(low, high);
            mix(low, high, atLow, atHigh);
            at += 8 * step;
            atLow = _mm_add_epi32(atLow, steps);
            atHigh = _mm_add_epi32(atHigh, steps);
        }
    };
#if ZR_WIDE_SHUFFLE
    {
        const Windows<L> windows(at, step, frames);
        if (windows.fits) {
            run([&](__m128i& low, __m128i& high) {
                shufflePairs<L>(bytes, windows.start(at), flip, atLow, atHigh, low, high);
            });
            return at;
        }
    }
#endif
    run([&](__m128i& low, __m128i& high) { loadPairs<L>(bytes, at, step, flip, low, high); });
    return at;
}

#if ZR_WIDE_AVX2
// AVX2's runs of 8-bit data: sixteen frames at a time, eight in each 128-bit half, each half
// with its own 16-byte load (the byte shuffle stays within a half). The positions move in 16-bit
// lanes, from the half's load: u + k step, whose top bits are the frame's offset in the load and
// whose low bits its fraction (offsets up to 14 keep them below 2^16). The interpolation is one
// PMULHW:
//   ((next - current) * fraction) >> Shift
//       = high half of ((next - current) * 2) * (fraction << (15 - Shift)).
template <typename L>
struct Sixteen {
    static_assert(L::kStride == 1, "16 frames at a time: 8-bit data");
    Windows<L> windows;
    uint32_t step;
    // Whether sixteen frames' pairs fit one load (a step below about 0.93 values per frame),
    // which both halves then share.
    bool single;
    __m256i ks;      // k step in each half's lanes, k = 0 to 7; with `single`, k = 0 to 15
    __m256i halves;  // each half's u from the word (high half's u << 16 | low half's u)

    Sixteen(uint32_t at, uint32_t stepIn, uint32_t frames)
        : windows(at, stepIn, frames),
          step(stepIn),
          single(((15 * stepIn + ((1u << L::kShift) - 1)) >> L::kShift) <= L::kWindow - 2),
          ks(_mm256_mullo_epi16(_mm256_set1_epi16(static_cast<int16_t>(stepIn)),
                                single ? _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                                       : _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7))),
          halves(_mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2,
                                  3, 2, 3)) {}

    // `run(std::true_type)` where the groups take one load, `run(std::false_type)` otherwise.
    template <typename Run>
    [[gnu::always_inline]] void pick(Run run) const {
        if (single) {
            run(std::true_type{});
        } else {
            run(std::false_type{});
        }
    }

    // The interpolated values of the sixteen frames from `at` on, as 16-bit lanes: from one
    // load (`Single`) or one per half.
    template <bool Single>
    [[gnu::always_inline]] __m256i values(const uint8_t* bytes, uint32_t at) const {
        __m256i window, lanes;
        if constexpr (Single) {
            const uint32_t start = windows.start(at);
            window = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start)));
            lanes = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(at - (start << L::kShift))), ks);
        } else {
            const uint32_t at1 = at + 8 * step;
            const uint32_t start0 = windows.start(at), start1 = windows.start(at1);
            const uint32_t u = (at - (start0 << L::kShift)) | ((at1 - (start1 << L::kShift)) << 16);
            window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + start1),
                                         reinterpret_cast<const __m128i*>(bytes + start0));
            lanes = _mm256_add_epi16(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int32_t>(u)), halves), ks);
        }
        const __m256i offsets = _mm256_srli_epi16(lanes, L::kShift);
        const __m256i fraction =
            _mm256_slli_epi16(_mm256_and_si256(lanes, _mm256_set1_epi16((1 << L::kShift) - 1)), 15 - L::kShift);
        // Signed bytes read as unsigned with their sign bits flipped (each value + 128, which the
        // difference does not see), and the 128 taken away after the interpolation. Each frame's
        // byte is picked into the low byte of its lane, the high byte zero.
        if constexpr (L::kSigned) window = _mm256_xor_si256(window, _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i pick = _mm256_or_si256(offsets, _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
        const __m256i current = _mm256_shuffle_epi8(window, pick);
        const __m256i next = _mm256_shuffle_epi8(window, _mm256_add_epi16(pick, _mm256_set1_epi16(1)));
        const __m256i difference = _mm256_slli_epi16(_mm256_sub_epi16(next, current), 1);
        const __m256i between = _mm256_add_epi16(current, _mm256_mulhi_epi16(difference, fraction));
        return L::kSigned ? _mm256_sub_epi16(between, _mm256_set1_epi16(128)) : between;
    }
};

// All ones in the 16-bit lanes from `first` on, 0 in those before (`first` from 0 to 16).
[[gnu::always_inline]] inline __m256i lanesFrom(uint32_t first) {
    return _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                              _mm256_set1_epi16(static_cast<int16_t>(first - 1)));
}

// `frames` frames (at least 16) from `at` on, sixteen at a time: `mix(from, k, keep)` for the
// sixteen frames from frame k on, at position `from`, in the lanes that `keep` marks. A last
// group of fewer than sixteen is taken as the sixteen frames that end the run, with the lanes
// that earlier groups mixed left out, so that every group lies inside the run.
template <typename Mix>
[[gnu::always_inline]] inline void eachSixteen(uint32_t at, uint32_t step, uint32_t frames, Mix mix) {
    const uint32_t groups = frames / 16;
    const __m256i all = _mm256_set1_epi16(-1);
    for (uint32_t g = 0; g < groups; ++g) mix(at + 16 * g * step, 16 * g, all);
    const uint32_t rest = frames - groups * 16;
    if (rest != 0) mix(at + (frames - 16) * step, frames - 16, lanesFrom(16 - rest));
}

// The block mixer's plain run of 8-bit data, sixteen frames at a time from the first frame at
// `at`. Returns the frames it mixed: all of them, or 0 where a load cannot hold eight frames or
// the run is shorter than sixteen.
template <typename L>
[[gnu::always_inline]] inline uint32_t mixPlain16(const uint8_t* bytes, uint32_t at, uint32_t step, int32_t volume,
                                                  int32_t gainUp, int32_t zeroLine, uint16_t* full, uint16_t* partial,
                                                  uint32_t frames) {
    const Sixteen<L> sixteen(at, step, frames);
    if (!sixteen.windows.fits || frames < 16) return 0;
    const __m256i zero = _mm256_set1_epi16(static_cast<int16_t>(zeroLine));
    const __m256i volumes = _mm256_set1_epi16(static_cast<int16_t>(volume));
    const __m256i gains = _mm256_set1_epi16(static_cast<int16_t>(gainUp));
    sixteen.pick([&](auto single) {
        eachSixteen(at, step, frames, [&](uint32_t from, uint32_t k, __m256i keep) {
            // A lane left out adds a value of 0 to both sides.
            const __m256i between = _mm256_sub_epi16(sixteen.template values<single>(bytes, from), zero);
            addGroup<Lanes16>(_mm256_and_si256(between, keep), volumes, gains, full + k, partial + k);
        });
    });
    return frames;
}

// An XM run sixteen frames at a time: each value widened to 32 bits, times each side's gain
// (PMADDWD against the gain in the low half of each lane), shifted down by 8 and added to the
// sums; the last group of fewer than sixteen frames through masked loads and stores of the sums,
// its other lanes' values unused. The loads may start anywhere from the sample's first value.
// Returns the frames it mixed: all of them, or 0 where a load cannot hold eight frames.
[[gnu::always_inline]] inline uint32_t xmRun16(const uint8_t* bytes, uint32_t at, uint32_t step, int32_t gainL,
                                               int32_t gainR, int32_t* sum, uint32_t rightOffset, uint32_t frames) {
    using L = Layout<12, 1, true>;
    const Sixteen<L> sixteen(at, step, frames);
    if (!sixteen.windows.fits) return 0;
    const __m256i left = _mm256_set1_epi32(gainL);
    const __m256i right = _mm256_set1_epi32(gainR);
    auto mix = [&](__m256i values, auto add) {
        const __m256i first = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(values));
        const __m256i second = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(values, 1));
        add(sum, _mm256_madd_epi16(first, left), 0);
        add(sum + 8, _mm256_madd_epi16(second, left), 1);
        add(sum + rightOffset, _mm256_madd_epi16(first, right), 0);
        add(sum + rightOffset + 8, _mm256_madd_epi16(second, right), 1);
    };
    const uint32_t groups = frames / 16;
    sixteen.pick([&](auto single) {
        for (uint32_t g = 0; g < groups; ++g, sum += 16, at += 16 * step) {
            mix(sixteen.template values<single>(bytes, at), [](int32_t* to, __m256i part, int) {
                auto* const lanes = reinterpret_cast<__m256i*>(to);
                _mm256_storeu_si256(lanes, _mm256_add_epi32(_mm256_loadu_si256(lanes), _mm256_srai_epi32(part, 8)));
            });
        }
        const uint32_t rest = frames - groups * 16;
        if (rest == 0) return;
        const __m256i count = _mm256_set1_epi32(static_cast<int32_t>(rest));
        const __m256i masks[2] = {_mm256_cmpgt_epi32(count, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                  _mm256_cmpgt_epi32(count, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15))};
        mix(sixteen.template values<single>(bytes, at), [&masks](int32_t* to, __m256i part, int half) {
            const __m256i sums = _mm256_maskload_epi32(to, masks[half]);
            _mm256_maskstore_epi32(to, masks[half], _mm256_add_epi32(sums, _mm256_srai_epi32(part, 8)));
        });
    });
    return frames;
}
#endif

#if ZR_WIDE_AVX2
// An XM run into the ring's 16-bit slots, sixteen frames at a time (eachSixteen): each voice's
// share of a frame, (value * gain) >> 8, is the high half of (value << 8) * gain (value in
// -128 .. 127, the gain below 2^15), and the slots wrap as the frames' 16-bit sums do. Returns
// the frames it mixed: all of them, or 0 where a load cannot hold eight frames or the run is
// shorter than sixteen.
[[gnu::always_inline]] inline uint32_t xmRunSlots16(const uint8_t* bytes, uint32_t at, uint32_t step, int32_t gainL,
                                                    int32_t gainR, uint16_t* left, uint16_t* right, uint32_t frames) {
    using L = Layout<12, 1, true>;
    const Sixteen<L> sixteen(at, step, frames);
    if (!sixteen.windows.fits || frames < 16) return 0;
    const __m256i gainsL = _mm256_set1_epi16(static_cast<int16_t>(gainL));
    const __m256i gainsR = _mm256_set1_epi16(static_cast<int16_t>(gainR));
    auto add = [](uint16_t* to, __m256i part) {
        auto* const lanes = reinterpret_cast<__m256i*>(to);
        _mm256_storeu_si256(lanes, _mm256_add_epi16(_mm256_loadu_si256(lanes), part));
    };
    sixteen.pick([&](auto single) {
        eachSixteen(at, step, frames, [&](uint32_t from, uint32_t k, __m256i keep) {
            const __m256i up =
                _mm256_and_si256(_mm256_slli_epi16(sixteen.template values<single>(bytes, from), 8), keep);
            add(left + k, _mm256_mulhi_epi16(up, gainsL));
            add(right + k, _mm256_mulhi_epi16(up, gainsR));
        });
    });
    return frames;
}
#endif

// An XM run into the ring's slots, whole groups (see ZR_Wide_XmRunSlots).
[[gnu::noinline]] inline uint32_t xmRunSlots(const int8_t* values, uint32_t position, uint32_t step, int32_t gainL,
                                             int32_t gainR, uint16_t* left, uint16_t* right, uint32_t frames) {
    using L = Layout<12, 1, true>;
#if ZR_WIDE_AVX2
    if (const uint32_t done =
            xmRunSlots16(reinterpret_cast<const uint8_t*>(values), position, step, gainL, gainR, left, right, frames)) {
        return done;
    }
#endif
    const uint32_t groups = frames / ZR_WIDE_MIX_FRAMES;
    const __m128i gainsL = _mm_set1_epi16(static_cast<int16_t>(gainL));
    const __m128i gainsR = _mm_set1_epi16(static_cast<int16_t>(gainR));
    auto add = [](uint16_t* to, __m128i part) {
        auto* const lanes = reinterpret_cast<__m128i*>(to);
        _mm_storeu_si128(lanes, _mm_add_epi16(_mm_loadu_si128(lanes), part));
    };
    auto mix = [&](__m128i pairsLow, __m128i pairsHigh, __m128i atLow, __m128i atHigh) {
        const __m128i valueLow = _mm_srai_epi32(_mm_madd_epi16(pairsLow, weights<12>(atLow)), 12);
        const __m128i valueHigh = _mm_srai_epi32(_mm_madd_epi16(pairsHigh, weights<12>(atHigh)), 12);
        const __m128i up = _mm_slli_epi16(_mm_packs_epi32(valueLow, valueHigh), 8);
        add(left, _mm_mulhi_epi16(up, gainsL));
        add(right, _mm_mulhi_epi16(up, gainsR));
        left += 8;
        right += 8;
    };
    eachGroup<L>(reinterpret_cast<const uint8_t*>(values), position, step, 0, groups, frames, mix);
    return groups * ZR_WIDE_MIX_FRAMES;
}

// The block mixer's plain run, whole groups (see ZR_Wide_MixPlain).
template <typename Traits>
[[gnu::noinline]] uint32_t mixPlain(const typename Traits::Byte* base, uint32_t position, uint32_t step, int32_t volume,
                                    int32_t gainUp, uint16_t* full, uint16_t* partial, uint32_t frames) {
    using L = Layout<10, Traits::kStride, std::is_signed_v<typename Traits::Byte>>;
    uint32_t done = 0;
#if ZR_WIDE_AVX2
    if constexpr (L::kStride == 1) {
        done = mixPlain16<L>(reinterpret_cast<const uint8_t*>(base), position + step, step, volume, gainUp,
                             Traits::kZero, full, partial, frames);
        if (done == frames) return done;
        position += done * step;
        full += done;
        partial += done;
        frames -= done;
    }
#endif
    const uint32_t groups = frames / ZR_WIDE_MIX_FRAMES;
    const __m128i zero = _mm_set1_epi16(static_cast<int16_t>(Traits::kZero));
    const __m128i volumes = _mm_set1_epi16(static_cast<int16_t>(volume));
    const __m128i gains = _mm_set1_epi16(static_cast<int16_t>(gainUp));
    auto mix = [&](__m128i pairsLow, __m128i pairsHigh, __m128i atLow, __m128i atHigh) {
        const __m128i betweenLow = _mm_srai_epi32(_mm_madd_epi16(pairsLow, weights<10>(atLow)), 10);
        const __m128i betweenHigh = _mm_srai_epi32(_mm_madd_epi16(pairsHigh, weights<10>(atHigh)), 10);
        addGroup<Lanes8>(_mm_sub_epi16(_mm_packs_epi32(betweenLow, betweenHigh), zero), volumes, gains, full, partial);
        full += 8;
        partial += 8;
    };
    eachGroup<L>(reinterpret_cast<const uint8_t*>(base), position + step, step, static_cast<uint8_t>(Traits::flip()),
                 groups, frames, mix);
    return done + groups * ZR_WIDE_MIX_FRAMES;
}

// An XM run, whole groups (see ZR_Wide_XmRun).
[[gnu::noinline]] inline uint32_t xmRun(const int8_t* values, uint32_t position, uint32_t step, int32_t gainL,
                                        int32_t gainR, int32_t* sum, uint32_t rightOffset, uint32_t frames) {
    using L = Layout<12, 1, true>;
    uint32_t done = 0;
#if ZR_WIDE_AVX2
    done = xmRun16(reinterpret_cast<const uint8_t*>(values), position, step, gainL, gainR, sum, rightOffset, frames);
    position += done * step;
    sum += done;
    frames -= done;
#endif
    const uint32_t groups = frames / ZR_WIDE_MIX_FRAMES;
    const __m128i left = _mm_set1_epi32(gainL);
    const __m128i right = _mm_set1_epi32(gainR);
    auto add = [](int32_t* at, __m128i part) {
        auto* const lanes = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(lanes, _mm_add_epi32(_mm_loadu_si128(lanes), _mm_srai_epi32(part, 8)));
    };
    auto mix = [&](__m128i pairsLow, __m128i pairsHigh, __m128i atLow, __m128i atHigh) {
        const __m128i valueLow = _mm_srai_epi32(_mm_madd_epi16(pairsLow, weights<12>(atLow)), 12);
        const __m128i valueHigh = _mm_srai_epi32(_mm_madd_epi16(pairsHigh, weights<12>(atHigh)), 12);
        add(sum, _mm_madd_epi16(valueLow, left));
        add(sum + 4, _mm_madd_epi16(valueHigh, left));
        add(sum + rightOffset, _mm_madd_epi16(valueLow, right));
        add(sum + rightOffset + 4, _mm_madd_epi16(valueHigh, right));
        sum += 8;
    };
    eachGroup<L>(reinterpret_cast<const uint8_t*>(values), position, step, 0, groups, frames, mix);
    return done + groups * ZR_WIDE_MIX_FRAMES;
}
