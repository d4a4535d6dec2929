// What the firmware needs of the Cortex-M4 beyond the peripherals: interrupt masking, ordered
// accesses to the ring's 16-bit indexes, a barrier for register writes, unsigned saturation, the
// random bytes of the vibrato and tremolo, and a note after each work step.
#pragma once
#include <arm_acle.h>

#include <cstdint>
#include <cstdlib>

// Interrupt masking: PRIMASK is saved, set, and later restored.
using ZR_IrqState = uint32_t;

inline ZR_IrqState ZR_Irq_Disable() {
    ZR_IrqState primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}

inline void ZR_Irq_Restore(ZR_IrqState primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }

// Ordered index accesses. The interrupt runs on the core that it interrupts, and a core sees its
// own accesses in program order, so plain halfword accesses kept in order by the compiler are
// enough (no barrier instruction).
//
// Acquire load of a plain index: the barrier ahead makes it a fresh load, never one made before
// this point.
inline uint16_t ZR_Sync_LoadAcquire16(const uint16_t* index) {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const uint16_t value = *index;
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
    return value;
}
// Acquire load of a volatile index, which is fresh by itself.
inline uint16_t ZR_Sync_LoadAcquire16(const volatile uint16_t* index) {
    const uint16_t value = *index;
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
    return value;
}
// Load of an index that only the calling context writes (the interrupt's own readPos): no order
// is needed, only a fresh halfword load. It is one LDRH, whose result is already zero-extended;
// written as a plain volatile load, GCC adds a UXTH after it.
inline uint32_t ZR_Sync_LoadOwn16(const volatile uint16_t* index) {
    uint32_t value;
    __asm volatile("ldrh %0, %1" : "=r"(value) : "m"(*index));
    if (value > 0xFFFFu) __builtin_unreachable();
    return value;
}
// Release store: every access before it is made first.
inline void ZR_Sync_StoreRelease16(volatile uint16_t* index, uint16_t value) {
    __atomic_signal_fence(__ATOMIC_RELEASE);
    *index = value;
}

// Waits until every memory and register write before it has completed (DSB). A peripheral's
// clock starts some bus cycles after its enable bit is written; completing the write first keeps
// the peripheral's own registers from being touched too early.
inline void ZR_Sync_CompleteWrites() { __asm volatile("dsb 0xF" ::: "memory"); }

// `value` limited to 0 .. 2^Bits - 1: one USAT instruction. The result's range is stated to the
// compiler, so that a register write of it needs no masking.
template <unsigned Bits>
[[gnu::always_inline]] inline int32_t ZR_SatU(int32_t value) {
    const uint32_t limited = __usat(value, Bits);
    if (limited > (1u << Bits) - 1u) __builtin_unreachable();
    return static_cast<int32_t>(limited);
}

// Two 16-bit lanes added, each wrapping on its own: one UADD16.
[[gnu::always_inline]] inline uint32_t ZR_Add16x2(uint32_t a, uint32_t b) { return __uadd16(a, b); }
// Two signed 16-bit lanes added, each held at -32768 and 32767: one QADD16.
[[gnu::always_inline]] inline uint32_t ZR_AddSat16x2(uint32_t a, uint32_t b) { return __qadd16(a, b); }

// The compiler forgets how `pointer` was computed, so that it addresses bytes at and after it from
// the one register rather than computing the address a second time for a register offset.
template <typename T>
[[gnu::always_inline]] inline const T* ZR_OneBase(const T* pointer) {
    __asm("" : "+r"(pointer));
    return pointer;
}

// Two 16-bit values as one word, `low` in the low half: one PKHBT.
[[gnu::always_inline]] inline uint32_t ZR_Pack16x2(int32_t low, int32_t high) {
    uint32_t word;
    __asm("pkhbt %0, %1, %2, lsl #16" : "=r"(word) : "r"(low), "r"(high));
    return word;
}
// The high half of `high` and the low half of `low` shifted right (arithmetic) by Shift, as one
// word: one PKHTB.
template <unsigned Shift>
[[gnu::always_inline]] inline uint32_t ZR_Pack16x2Shifted(int32_t low, uint32_t high) {
    uint32_t word;
    __asm("pkhtb %0, %1, %2, asr %3" : "=r"(word) : "r"(high), "r"(low), "I"(Shift));
    return word;
}

// The word operations below keep up to eleven values in registers, more than an unoptimised
// build (-O0, a debug build) has beside its frame pointer: there they alone are optimised.
#ifdef __OPTIMIZE__
#define ZR_MANY_REGISTERS
#else
#define ZR_MANY_REGISTERS [[gnu::optimize("Os")]]
#endif

// Word operations on the block mixer's slots, `count` words (two 16-bit slots each) from the
// word-aligned `pairs` on, eight words per STM (and LDM): each word set to `value`, or each slot
// shifted right by 4 (the word shifted, the bits that cross into the lower slot masked off: one
// AND with a shifted operand per word).
ZR_MANY_REGISTERS inline void ZR_Slots_SetPairs(uint16_t* pairs, uint32_t count, uint32_t value) {
    uint32_t groups;
    __asm volatile(
        "lsrs %[g], %[n], #3\n\t"
        "beq 2f\n\t"
        "mov r2, %[v]\n\tmov r3, %[v]\n\tmov r4, %[v]\n\tmov r5, %[v]\n\t"
        "mov r6, %[v]\n\tmov r8, %[v]\n\tmov r9, %[v]\n\tmov r10, %[v]\n"
        "1:\tstmia %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"
        "subs %[g], %[g], #1\n\t"
        "bne 1b\n"
        "2:\tands %[n], %[n], #7\n\t"
        "beq 4f\n"
        "3:\tstr %[v], [%[p]], #4\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 3b\n"
        "4:"
        : [p] "+r"(pairs), [n] "+r"(count), [g] "=&r"(groups)
        : [v] "r"(value)
        : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "cc", "memory");
}
ZR_MANY_REGISTERS inline void ZR_Slots_ShiftPairs4(uint16_t* pairs, uint32_t count) {
    uint32_t groups;
    __asm volatile(
        "lsrs %[g], %[n], #3\n\t"
        "beq 2f\n"
        "1:\tldmia %[p], {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"
        "and r2, %[m], r2, lsr #4\n\tand r3, %[m], r3, lsr #4\n\t"
        "and r4, %[m], r4, lsr #4\n\tand r5, %[m], r5, lsr #4\n\t"
        "and r6, %[m], r6, lsr #4\n\tand r8, %[m], r8, lsr #4\n\t"
        "and r9, %[m], r9, lsr #4\n\tand r10, %[m], r10, lsr #4\n\t"
        "stmia %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"
        "subs %[g], %[g], #1\n\t"
        "bne 1b\n"
        "2:\tands %[n], %[n], #7\n\t"
        "beq 4f\n"
        "3:\tldr r2, [%[p]]\n\t"
        "and r2, %[m], r2, lsr #4\n\t"
        "str r2, [%[p]], #4\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 3b\n"
        "4:"
        : [p] "+r"(pairs), [n] "+r"(count), [g] "=&r"(groups)
        : [m] "r"(0x0FFF0FFFu)
        : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "cc", "memory");
}

// The exact option's sums of one frame (left, then right, 32 bits each) moved on by two
// products taken down by Shift, and `pair` to the next frame's: one LDRD and one STRD for both
// sides, the pointer moved on by the store.
template <unsigned Shift>
[[gnu::always_inline]] inline void ZR_Sums_AddShifted(int32_t*& pair, int32_t left, int32_t right) {
    int32_t a, b;
    __asm(
        "ldrd %[a], %[b], [%[p]]\n\t"
        "add %[a], %[a], %[l], asr %[s]\n\t"
        "add %[b], %[b], %[r], asr %[s]\n\t"
        "strd %[a], %[b], [%[p]], #8"
        : [a] "=&r"(a), [b] "=&r"(b), [p] "+r"(pair)
        : [l] "r"(left), [r] "r"(right), [s] "I"(Shift)
        : "memory");
}

// The exact option's sums of one frame set to two starts (left and right) plus two products
// taken down by Shift, and `pair` to the next frame's: one STRD for both sides (the first channel
// of a block sets the sums that the others add to).
template <unsigned Shift>
[[gnu::always_inline]] inline void ZR_Sums_SetShifted(int32_t*& pair, int32_t startLeft, int32_t startRight,
                                                      int32_t left, int32_t right) {
    int32_t a, b;
    __asm(
        "add %[a], %[tl], %[l], asr %[s]\n\t"
        "add %[b], %[tr], %[r], asr %[s]\n\t"
        "strd %[a], %[b], [%[p]], #8"
        : [a] "=&r"(a), [b] "=&r"(b), [p] "+r"(pair)
        : [tl] "r"(startLeft), [tr] "r"(startRight), [l] "r"(left), [r] "r"(right), [s] "I"(Shift)
        : "memory");
}

// The exact option's sums of `count` frames from `pairs` on (left, then right, from the start
// ZR_EXACT_SUM_START) as the DAC's 12-bit values into the slots from the word-aligned `left` on
// (the right side's RightOffset bytes after): each sum shifted down by Shift and held at 0 and
// 4095, two frames' slots of a side packed into one word, four frames per LDM and two LDMs per
// pass. Returns the frames done (a multiple of four); the caller does the rest.
template <unsigned Shift, unsigned RightOffset>
ZR_MANY_REGISTERS inline uint32_t ZR_Sums_Finish12(const int32_t* pairs, uint16_t* left, uint32_t count) {
    static_assert(RightOffset % 4 == 0, "the right side's slots are word-aligned as the left's");
    uint32_t n = count / 8;
    uint16_t* right = left + RightOffset / sizeof(uint16_t);
#define ZR_SUMS_FINISH_FOUR                                          \
    "ldmia %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"             \
    "usat r2, #12, r2, asr %[s]\n\tusat r3, #12, r3, asr %[s]\n\t"   \
    "usat r4, #12, r4, asr %[s]\n\tusat r5, #12, r5, asr %[s]\n\t"   \
    "usat r6, #12, r6, asr %[s]\n\tusat r8, #12, r8, asr %[s]\n\t"   \
    "usat r9, #12, r9, asr %[s]\n\tusat r10, #12, r10, asr %[s]\n\t" \
    "pkhbt r2, r2, r4, lsl #16\n\tpkhbt r4, r6, r9, lsl #16\n\t"     \
    "pkhbt r3, r3, r5, lsl #16\n\tpkhbt r5, r8, r10, lsl #16\n\t"    \
    "strd r2, r4, [%[l]], #8\n\t"                                    \
    "strd r3, r5, [%[r]], #8\n\t"
    if (n != 0) {
        __asm volatile("1:\t" ZR_SUMS_FINISH_FOUR ZR_SUMS_FINISH_FOUR
                       "subs %[n], %[n], #1\n\t"
                       "bne 1b"
                       : [p] "+r"(pairs), [l] "+r"(left), [r] "+r"(right), [n] "+r"(n)
                       : [s] "I"(Shift)
                       : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "cc", "memory");
    }
    if ((count & 4u) != 0) {  // four more
        __asm volatile(ZR_SUMS_FINISH_FOUR
                       : [p] "+r"(pairs), [l] "+r"(left), [r] "+r"(right)
                       : [s] "I"(Shift)
                       : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "memory");
    }
#undef ZR_SUMS_FINISH_FOUR
    return count & ~3u;
}

// `count` words from the word-aligned `words` on set to `value`, sixteen per pass (two STMs) and
// eight more with one. Returns the words done (a multiple of eight); the caller does the rest.
ZR_MANY_REGISTERS inline uint32_t ZR_Sums_Set(int32_t* words, uint32_t count, int32_t value) {
    if (count < 8) return 0;
    uint32_t n = count / 16;
    __asm volatile(
        "mov r2, %[v]\n\tmov r3, %[v]\n\tmov r4, %[v]\n\tmov r5, %[v]\n\t"
        "mov r6, %[v]\n\tmov r8, %[v]\n\tmov r9, %[v]\n\tmov r10, %[v]\n\t"
        "cbz %[n], 2f\n"
        "1:\tstmia %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"
        "stmia %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n"
        "2:\ttst %[c], #8\n\t"  // eight more
        "it ne\n\t"
        "stmiane %[p]!, {r2, r3, r4, r5, r6, r8, r9, r10}"
        : [p] "+r"(words), [n] "+l"(n)
        : [v] "r"(value), [c] "r"(count)
        : "r2", "r3", "r4", "r5", "r6", "r8", "r9", "r10", "cc", "memory");
    return count & ~7u;
}

// The chip's frames are the DAC's 12 bits only.
inline constexpr bool ZR_PLATFORM_KEEPS_PCM16 = false;

// The C library's rand() (newlib's generator, see libc_rand.cpp).
inline int ZR_Random() { return std::rand(); }
// The generator back to its state at start-up.
inline void ZR_Platform_ResetRandom() { std::srand(1); }
// The generator's state (libc_rand.cpp), to be set back later (a song saved and resumed draws on
// as before).
extern "C" uint64_t zr_rand_next;
inline uint64_t ZR_Platform_RandomState() { return zr_rand_next; }
inline void ZR_Platform_SetRandomState(uint64_t state) { zr_rand_next = state; }

// After each of the player's work steps: whether the main loop will make more frames. The chip
// needs nothing of it (the simulated chip paces its interrupt by it).
[[gnu::always_inline]] inline void ZR_Platform_WorkDone(bool) {}
