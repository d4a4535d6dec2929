// What the firmware needs of the simulated chip beyond the peripherals: interrupt masking,
// ordered accesses to the ring's 16-bit indexes, a barrier for register writes, unsigned
// saturation, the random bytes of the vibrato and tremolo, and a note after each work step.
#pragma once
#include <cstdint>

// On the host the interrupt runs on its own thread. Masking it means holding the lock under
// which the simulated chip runs every interrupt handler, so a masked section and a handler
// never overlap, as on the chip.
struct ZR_IrqState {};

ZR_IrqState ZR_Irq_Disable();
void ZR_Irq_Restore(ZR_IrqState state);

// Ordered index accesses: the interrupt's thread runs truly in parallel, so the accesses are
// atomic, with acquire order on loads and release order on stores.
inline uint16_t ZR_Sync_LoadAcquire16(const uint16_t* index) { return __atomic_load_n(index, __ATOMIC_ACQUIRE); }
inline uint16_t ZR_Sync_LoadAcquire16(const volatile uint16_t* index) {
    return __atomic_load_n(index, __ATOMIC_ACQUIRE);
}
// Load of an index that only the calling thread writes: relaxed order is enough.
inline uint32_t ZR_Sync_LoadOwn16(const volatile uint16_t* index) { return __atomic_load_n(index, __ATOMIC_RELAXED); }
inline void ZR_Sync_StoreRelease16(volatile uint16_t* index, uint16_t value) {
    __atomic_store_n(index, value, __ATOMIC_RELEASE);
}

// The simulated chip takes every register write at once, so completing the writes only needs the
// compiler to keep them ahead of what follows.
inline void ZR_Sync_CompleteWrites() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// `value` limited to 0 .. 2^Bits - 1, as the chip's USAT instruction gives it.
template <unsigned Bits>
inline int32_t ZR_SatU(int32_t value) {
    constexpr int32_t top = (int32_t{1} << Bits) - 1;
    return value < 0 ? 0 : value > top ? top : value;
}

// Two 16-bit lanes added, each wrapping on its own, as the chip's UADD16 does.
inline uint32_t ZR_Add16x2(uint32_t a, uint32_t b) {
    using Lanes = uint16_t __attribute__((vector_size(4)));
    Lanes x, y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    x += y;
    uint32_t sum;
    __builtin_memcpy(&sum, &x, sizeof sum);
    return sum;
}

// Two signed 16-bit lanes added, each held at -32768 and 32767, as the chip's QADD16 does.
inline uint32_t ZR_AddSat16x2(uint32_t a, uint32_t b) {
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 16) {
        const int32_t lane = static_cast<int16_t>(a >> shift) + static_cast<int16_t>(b >> shift);
        const int32_t held = lane > INT16_MAX ? INT16_MAX : lane < INT16_MIN ? INT16_MIN : lane;
        sum |= (static_cast<uint32_t>(held) & 0xFFFFu) << shift;
    }
    return sum;
}

// Word operations on the block mixer's slots, `count` words (two 16-bit slots each) from the
// word-aligned `pairs` on: each word set to `value`, or each slot shifted right by 4.
inline void ZR_Slots_SetPairs(uint16_t* pairs, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i) __builtin_memcpy(pairs + 2 * i, &value, sizeof value);
}
inline void ZR_Slots_ShiftPairs4(uint16_t* pairs, uint32_t count) {
    for (uint32_t i = 0; i < 2 * count; ++i) pairs[i] = static_cast<uint16_t>(pairs[i] >> 4);
}

// The exact option's sums of one frame (left, then right) moved on by two products taken down
// by Shift, and `pair` to the next frame's.
template <unsigned Shift>
inline void ZR_Sums_AddShifted(int32_t*& pair, int32_t left, int32_t right) {
    pair[0] += left >> Shift;
    pair[1] += right >> Shift;
    pair += 2;
}

// The exact option's sums of one frame set to two starts (left and right) plus two products
// taken down by Shift, and `pair` to the next frame's.
template <unsigned Shift>
inline void ZR_Sums_SetShifted(int32_t*& pair, int32_t startLeft, int32_t startRight, int32_t left, int32_t right) {
    pair[0] = startLeft + (left >> Shift);
    pair[1] = startRight + (right >> Shift);
    pair += 2;
}

// The exact option's sums as the DAC's 12-bit values, as the chip's loop makes them; the host
// does every frame.
template <unsigned Shift, unsigned RightOffset>
inline uint32_t ZR_Sums_Finish12(const int32_t* pairs, uint16_t* left, uint32_t count) {
    uint16_t* const right = left + RightOffset / sizeof(uint16_t);
    for (uint32_t i = 0; i < count; ++i) {
        left[i] = static_cast<uint16_t>(ZR_SatU<12>(pairs[2 * i] >> Shift));
        right[i] = static_cast<uint16_t>(ZR_SatU<12>(pairs[2 * i + 1] >> Shift));
    }
    return count;
}

// The host keeps the exact option's frames in 16 bits too, for its sound files (zr_ring.h).
inline constexpr bool ZR_PLATFORM_KEEPS_PCM16 = true;

// `count` words from `words` on set to `value`; the host does them all.
inline uint32_t ZR_Sums_Set(int32_t* words, uint32_t count, int32_t value) {
    for (uint32_t i = 0; i < count; ++i) words[i] = value;
    return count;
}

// The block mixer's plain runs eight frames at a time, where the host has SSE2.
#include "zr_wide_mix.h"

// An address hint for the chip's compiler; nothing on the host.
template <typename T>
inline const T* ZR_OneBase(const T* pointer) {
    return pointer;
}

// Two 16-bit values as one word, `low` in the low half, as the chip's PKHBT makes it.
inline uint32_t ZR_Pack16x2(int32_t low, int32_t high) {
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}
// The high half of `high` and the low half of `low` shifted right (arithmetic) by Shift, as one
// word, as the chip's PKHTB makes it.
template <unsigned Shift>
inline uint32_t ZR_Pack16x2Shifted(int32_t low, uint32_t high) {
    return (high & 0xFFFF0000u) | (static_cast<uint32_t>(low >> Shift) & 0xFFFFu);
}

// The chip's rand() is newlib's; glibc's differs, so the host runs newlib's generator here and
// gives the same frames as the chip: next = next * 6364136223846793005 + 1 in 64 bits from 1,
// and the result is bits 32..62 of next.
inline uint64_t zr_randomNext = 1;
inline int ZR_Random() {
    zr_randomNext = zr_randomNext * 6364136223846793005ULL + 1;
    return static_cast<int>((zr_randomNext >> 32) & 0x7fffffffu);
}
// The generator back to its state at start-up, as srand(1) sets it on the chip.
inline void ZR_Platform_ResetRandom() { zr_randomNext = 1; }
// The generator's state, to be set back later (a song saved and resumed draws on as before).
inline uint64_t ZR_Platform_RandomState() { return zr_randomNext; }
inline void ZR_Platform_SetRandomState(uint64_t state) { zr_randomNext = state; }

// After each of the player's work steps: whether the main loop will make more frames (a song
// plays, or an effect sounds). The simulated chip paces its interrupt by it (zr_sim.h).
void ZR_Platform_WorkDone(bool moreFrames);
