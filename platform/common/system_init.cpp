// Clock set-up: the 8 MHz crystal through the PLL to a 168 MHz core, AHB 168 MHz, APB1 42 MHz
// (its timers 84 MHz), APB2 84 MHz, 5 flash wait states with caches, regulator scale 1.
//
// Without a crystal the PLL runs from the internal 16 MHz oscillator to the same clocks, so the
// music keeps its pitch to within that oscillator's accuracy (about 1 %). Should the PLL not
// lock either, the chip stays on the internal 16 MHz with every divider at 1. Every wait is
// bounded in time, so the set-up always returns, also on an emulator that models no clock tree.
#include "zr_chip.h"

using namespace zr_bits;

namespace {

// The waits are timed with SysTick counting core clock cycles. Until the switch to the PLL the
// core runs on the internal oscillator, so a wait lasts the same time whatever the compiler makes
// of the polling loop. SysTick belongs to the core: every Cortex-M4 has it and emulators model
// it, where DWT's cycle counter is optional.
constexpr uint32_t TICKS_PER_MS = 16'000;  // the internal 16 MHz oscillator
// An 8 MHz crystal typically needs about 2 ms to start; one that has not started after 100 ms is
// taken to be absent.
constexpr uint32_t CRYSTAL_START_TICKS = 100 * TICKS_PER_MS;
// The PLL locks within a fraction of a millisecond.
constexpr uint32_t PLL_LOCK_TICKS = 2 * TICKS_PER_MS;
// A clock switch takes a few cycles of the two clocks. Once the core runs from the PLL the ticks
// come faster, which only shortens a wait that has already succeeded.
constexpr uint32_t CLOCK_SWITCH_TICKS = 2 * TICKS_PER_MS;
static_assert(CRYSTAL_START_TICKS <= SYST_RVR_MAX, "one SysTick period must cover the longest wait");

// The PLL's input: its source and the divider M down to the VCO's 1 MHz input.
constexpr uint32_t FROM_CRYSTAL = RCC_PLLCFGR_SRC_HSE | (8u << RCC_PLLCFGR_M_POS);  // 8 MHz / 8
constexpr uint32_t FROM_INTERNAL = 16u << RCC_PLLCFGR_M_POS;                        // 16 MHz / 16

constexpr uint32_t PLL_N = 336;  // 336 MHz VCO
constexpr uint32_t PLL_P = 2;    // 168 MHz system clock
constexpr uint32_t PLL_Q = 7;    // 48 MHz for USB and SDIO
constexpr uint32_t FLASH_WAIT_STATES = 5;

// SysTick runs free over its whole 24-bit range, without its interrupt (which would reach the
// default handler, a loop without end). Elapsed ticks are then a difference modulo 2^24.
void startTicks() {
    SysTick->RVR = SYST_RVR_MAX;
    SysTick->CVR = 0;
    SysTick->CSR = SYST_CSR_ENABLE | SYST_CSR_CLKSOURCE_CORE;
}

// SysTick is left stopped, as the program found it: nothing else uses it.
void stopTicks() { SysTick->CSR = 0; }

uint32_t ticksSince(uint32_t start) { return (start - SysTick->CVR) & SYST_RVR_MAX; }

// Polls until the `mask` bits of `reg` read `value`; false if `timeoutTicks` pass first.
bool waitFor(const zr_reg32& reg, uint32_t mask, uint32_t value, uint32_t timeoutTicks) {
    const uint32_t start = SysTick->CVR;
    while ((reg & mask) != value) {
        if (ticksSince(start) >= timeoutTicks) return false;
    }
    return true;
}

bool switchClockTo(uint32_t source) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_MASK) | source;
    return waitFor(RCC->CFGR, RCC_CFGR_SWS_MASK, source << RCC_CFGR_SWS_POS, CLOCK_SWITCH_TICKS);
}

// Back to the reset clock tree: internal 16 MHz oscillator, every divider at 1, PLL and crystal
// off. The PLL can be switched off only once the core no longer runs from it.
void resetClockTree() {
    RCC->CR = RCC->CR | RCC_CR_HSION;
    RCC->CFGR = 0;
    waitFor(RCC->CFGR, RCC_CFGR_SWS_MASK, RCC_CFGR_SW_HSI << RCC_CFGR_SWS_POS, CLOCK_SWITCH_TICKS);
    RCC->CR = RCC->CR & ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    RCC->PLLCFGR = RCC_PLLCFGR_RESET;
    RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
    RCC->CIR = 0;
}

// A crystal that does not start in time is switched off again: the PLL then takes the internal
// oscillator.
bool crystalStarted() {
    RCC->CR = RCC->CR | RCC_CR_HSEON;
    if (waitFor(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, CRYSTAL_START_TICKS)) return true;
    RCC->CR = RCC->CR & ~RCC_CR_HSEON;
    return false;
}

// The flash prefetch, on every silicon revision but the first (revision A), where it must stay
// off.
uint32_t prefetch() {
    const uint32_t revision = DBGMCU->IDCODE >> DBGMCU_IDCODE_REV_POS;
    return revision == DBGMCU_REV_A ? 0u : FLASH_ACR_PRFTEN;
}

bool switchToPll(uint32_t input) {
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR, ENABLE);
    PWR->CR = PWR->CR | PWR_CR_VOS;

    RCC->CFGR = (RCC->CFGR & ~((0xFu << RCC_CFGR_HPRE_POS) | (7u << RCC_CFGR_PPRE1_POS) | (7u << RCC_CFGR_PPRE2_POS))) |
                (RCC_CFGR_PPRE_DIV4 << RCC_CFGR_PPRE1_POS) | (RCC_CFGR_PPRE_DIV2 << RCC_CFGR_PPRE2_POS);

    // The reserved bits keep their values (bit 29 is set from reset).
    RCC->PLLCFGR = (RCC->PLLCFGR & ~RCC_PLLCFGR_FIELDS) | input | (PLL_N << RCC_PLLCFGR_N_POS) |
                   (((PLL_P / 2) - 1) << RCC_PLLCFGR_P_POS) | (PLL_Q << RCC_PLLCFGR_Q_POS);
    RCC->CR = RCC->CR | RCC_CR_PLLON;
    if (!waitFor(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_LOCK_TICKS)) return false;

    FLASH->ACR = prefetch() | FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_WAIT_STATES;
    return switchClockTo(RCC_CFGR_SW_PLL);
}

}  // namespace

void SystemInit() {
    startTicks();
    resetClockTree();
    const uint32_t input = crystalStarted() ? FROM_CRYSTAL : FROM_INTERNAL;
    // The last resort: the internal 16 MHz, every divider at 1 (the flash keeps its wait states,
    // which any clock may use).
    if (!switchToPll(input)) resetClockTree();
    stopTicks();
    SCB->VTOR = zr_addr::FLASH_BASE;
}
