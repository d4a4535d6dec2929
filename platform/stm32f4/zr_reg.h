// On the chip a register is a word of device memory.
#pragma once
#include <cstdint>

using zr_reg32 = volatile uint32_t;
