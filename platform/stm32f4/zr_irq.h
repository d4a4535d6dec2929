// Interrupt masking on the Cortex-M4: PRIMASK is saved, set, and later restored.
#pragma once
#include <cstdint>

using ZR_IrqState = uint32_t;

inline ZR_IrqState ZR_Irq_Disable() {
    ZR_IrqState primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}

inline void ZR_Irq_Restore(ZR_IrqState primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
