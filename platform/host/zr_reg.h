// On the host a register is a word that hands every read and write to the simulated chip, so
// that the chip reacts at once (ready flags, the DAC outputs, the timer) as the board does.
#pragma once
#include <atomic>
#include <cstdint>

class zr_reg32;

namespace zr_sim {
uint32_t onRead(const zr_reg32& reg);
void onWrite(zr_reg32& reg, uint32_t value);
}  // namespace zr_sim

class zr_reg32 {
public:
    zr_reg32() = default;
    zr_reg32(const zr_reg32&) = delete;
    zr_reg32& operator=(const zr_reg32&) = delete;

    operator uint32_t() const { return zr_sim::onRead(*this); }
    zr_reg32& operator=(uint32_t value) {
        zr_sim::onWrite(*this, value);
        return *this;
    }
    zr_reg32& operator|=(uint32_t value) { return *this = static_cast<uint32_t>(*this) | value; }
    zr_reg32& operator&=(uint32_t value) { return *this = static_cast<uint32_t>(*this) & value; }

    // The stored bits, without any reaction of the chip (for the model itself and for tests).
    uint32_t peek() const { return bits_.load(std::memory_order_relaxed); }
    void poke(uint32_t value) { bits_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> bits_{0};
};
