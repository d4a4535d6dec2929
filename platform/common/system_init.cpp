// Clock set-up: 8 MHz crystal through the PLL to a 168 MHz core, AHB 168 MHz, APB1 42 MHz
// (its timers 84 MHz), APB2 84 MHz, 5 flash wait states with caches, regulator scale 1.
#include "zr_chip.h"

using namespace zr_bits;

namespace {

// How often the crystal's ready flag is polled before the set-up gives up on it.
constexpr uint32_t HSE_STARTUP_POLLS = 1280;

constexpr uint32_t PLL_M = 8;    // 8 MHz / 8 = 1 MHz into the VCO
constexpr uint32_t PLL_N = 336;  // 336 MHz VCO
constexpr uint32_t PLL_P = 2;    // 168 MHz system clock
constexpr uint32_t PLL_Q = 7;    // 48 MHz for USB and SDIO
constexpr uint32_t FLASH_WAIT_STATES = 5;

bool crystalStarted() {
    RCC->CR = RCC->CR | RCC_CR_HSEON;
    for (uint32_t poll = 0; poll < HSE_STARTUP_POLLS; ++poll) {
        if (RCC->CR & RCC_CR_HSERDY) return true;
    }
    return false;
}

// Back to the reset clock tree: internal 16 MHz oscillator, every divider at 1, PLL off.
void resetClockTree() {
    RCC->CR = RCC->CR | RCC_CR_HSION;
    RCC->CFGR = 0;
    RCC->CR = RCC->CR & ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    RCC->PLLCFGR = RCC_PLLCFGR_RESET;
    RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
    RCC->CIR = 0;
}

void switchToPll() {
    RCC->APB1ENR = RCC->APB1ENR | RCC_APB1Periph_PWR;
    PWR->CR = PWR->CR | PWR_CR_VOS;

    RCC->CFGR = (RCC->CFGR & ~((0xFu << RCC_CFGR_HPRE_POS) | (7u << RCC_CFGR_PPRE1_POS) | (7u << RCC_CFGR_PPRE2_POS))) |
                (RCC_CFGR_PPRE_DIV4 << RCC_CFGR_PPRE1_POS) | (RCC_CFGR_PPRE_DIV2 << RCC_CFGR_PPRE2_POS);

    RCC->PLLCFGR = (PLL_M << RCC_PLLCFGR_M_POS) | (PLL_N << RCC_PLLCFGR_N_POS) |
                   (((PLL_P / 2) - 1) << RCC_PLLCFGR_P_POS) | RCC_PLLCFGR_SRC_HSE | (PLL_Q << RCC_PLLCFGR_Q_POS);
    RCC->CR = RCC->CR | RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0) {
    }

    FLASH->ACR = FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_WAIT_STATES;

    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_MASK) | RCC_CFGR_SW_PLL;
    while ((RCC->CFGR & RCC_CFGR_SWS_MASK) != (RCC_CFGR_SW_PLL << RCC_CFGR_SWS_POS)) {
    }
}

}  // namespace

void SystemInit() {
    resetClockTree();
    // A crystal that does not start leaves the chip on the internal clock, dividers at 1.
    if (crystalStarted()) switchToPll();
    SCB->VTOR = zr_addr::FLASH_BASE;
}
