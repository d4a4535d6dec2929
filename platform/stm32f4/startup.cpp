// Start-up of the STM32F407: the vector table at the start of flash, the stack, and the reset
// entry that prepares RAM and hands over to main. Only the reset entry and TIM7's interrupt have
// handlers of their own; every other exception and interrupt ends in one handler that loops for
// ever, where a debugger finds it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zr_chip.h"

extern "C" {
// The stack: 2,048 bytes of RAM in a section of its own after .bss (the reset entry runs on it
// while it clears .bss, so it must not lie inside .bss). The initial stack pointer is its end.
[[gnu::section(".stack"), gnu::used]] alignas(8) uint32_t pulStack[2048 / sizeof(uint32_t)];

// Set by the linker script (stm32f407vg.ld).
extern const uint32_t _sidata[];  // load address of .data in flash
extern uint32_t _sdata[], _edata[];
extern uint32_t _sbss[], _ebss[];
extern void (*const __preinit_array_start[])();
extern void (*const __preinit_array_end[])();
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();

[[noreturn]] void Reset_Handler();
[[noreturn]] void Default_Handler();
void TIM7_IRQHandler();  // player control, zr_lib/stm32_zr_modplayer.cpp
}

int main();

namespace {

constexpr size_t kStackWords = sizeof(pulStack) / sizeof(pulStack[0]);
static_assert(sizeof(pulStack) == 2048);

// Cortex-M4 system exceptions take entries 0..15, the chip's interrupt channels follow from 16.
// The STM32F405/407 has 82 channels (0 = window watchdog .. 81 = FPU).
constexpr size_t kSystemEntries = 16;
constexpr size_t kInterruptChannels = 82;
constexpr size_t kVectorCount = kSystemEntries + kInterruptChannels;
constexpr size_t kTim7Entry = kSystemEntries + TIM7_IRQn;  // channel 55 -> entry 71

// Entry 0 is the initial stack pointer, every other entry a handler address or 0 (reserved).
union VectorEntry {
    uint32_t* stackTop;
    void (*handler)();
};
static_assert(sizeof(VectorEntry) == 4);

constexpr bool reservedSystemEntry(size_t entry) { return (entry >= 7 && entry <= 10) || entry == 13; }

constexpr std::array<VectorEntry, kVectorCount> buildVectorTable() {
    std::array<VectorEntry, kVectorCount> table{};
    table[0].stackTop = pulStack + kStackWords;
    table[1].handler = Reset_Handler;
    for (size_t entry = 2; entry < kVectorCount; ++entry) {
        if (entry < kSystemEntries && reservedSystemEntry(entry)) continue;
        table[entry].handler = Default_Handler;
    }
    table[kTim7Entry].handler = TIM7_IRQHandler;
    return table;
}

}  // namespace

// The core reads entry 0 and 1 at reset from address 0, where the chip maps the start of
// flash; SystemInit then points VTOR at it. The linker script keeps this section first.
[[gnu::section(".isr_vector"), gnu::used]] constinit const std::array<VectorEntry, kVectorCount> zr_vectorTable =
    buildVectorTable();
static_assert(sizeof(zr_vectorTable) == kVectorCount * 4);

// Nothing here may use the floating-point registers: the FPU is off until the first statement
// switches it on (full access to coprocessors 10 and 11), and the barriers make sure the change
// has taken effect before anything that follows can issue a floating-point instruction. The
// clock set-up is left to main (SystemInit), so the copy and the clearing run on the internal
// 16 MHz clock.
extern "C" [[noreturn, gnu::target("general-regs-only")]] void Reset_Handler() {
    SCB->CPACR = SCB->CPACR | zr_bits::SCB_CPACR_CP10_CP11_FULL;
    __asm volatile("dsb\n\tisb" ::: "memory");

    const auto bytesBetween = [](const void* begin, const void* end) {
        return static_cast<size_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin));
    };
    std::memcpy(_sdata, _sidata, bytesBetween(_sdata, _edata));
    std::memset(_sbss, 0, bytesBetween(_sbss, _ebss));

    const size_t preinitCount = bytesBetween(__preinit_array_start, __preinit_array_end) / sizeof(void (*)());
    for (size_t i = 0; i < preinitCount; ++i) __preinit_array_start[i]();
    const size_t initCount = bytesBetween(__init_array_start, __init_array_end) / sizeof(void (*)());
    for (size_t i = 0; i < initCount; ++i) __init_array_start[i]();

    main();
    // main never returns; should it, the core parks here rather than run into flash.
    for (;;) {
        __asm volatile("");
    }
}

extern "C" void Default_Handler() {
    for (;;) {
        __asm volatile("");
    }
}
