// What SystemInit, the player's set-up and the DAC driver leave in the registers, and how the
// simulated chip then behaves.
#include <gtest/gtest.h>

#include "stm32_zr_dac.h"
#include "stm32_zr_modplayer.h"
#include "zr_chip.h"
#include "zr_sim.h"

using namespace zr_bits;

namespace {

uint32_t field(uint32_t reg, uint32_t pos, uint32_t width) { return (reg >> pos) & ((1u << width) - 1u); }

class ChipSetup : public ::testing::Test {
protected:
    void SetUp() override {
        zr_sim::reset();
        modplayer_status = MODPLAYER_NO_INIT;
        akt_dac_mode = SINGLE_DAC1;
    }
};

// The clock tree SystemInit leaves for each way the oscillators behave. The crystal's start-up
// time is simulated time: the set-up waits up to 100 ms for it, counted with SysTick.
struct ClockCase {
    const char* name;
    bool crystal;
    double crystalStartSeconds;
    bool pllLocks;
    uint32_t pllcfgr;    // the whole register
    uint32_t cfgr;       // the whole register: clock switch, its status and the dividers
    uint32_t crystalOn;  // RCC_CR_HSEON | RCC_CR_HSERDY while the crystal is in use
    uint32_t pllOn;      // RCC_CR_PLLON | RCC_CR_PLLRDY while the PLL runs
    uint32_t sysclk, apb1Timers;
    double tim7Hz;
};

// PLL M, N, P, Q and source, the reserved bits as reset leaves them (bit 29 set); CFGR with the
// PLL selected and shown (SW, SWS), APB1 / 4, APB2 / 2.
constexpr uint32_t PLL_RESERVED = RCC_PLLCFGR_RESET & ~RCC_PLLCFGR_FIELDS;
static_assert(PLL_RESERVED == 1u << 29);
constexpr uint32_t PLL_FROM_CRYSTAL = PLL_RESERVED | 8u | (336u << 6) | (0u << 16) | RCC_PLLCFGR_SRC_HSE | (7u << 24);
constexpr uint32_t PLL_FROM_INTERNAL = PLL_RESERVED | 16u | (336u << 6) | (0u << 16) | (7u << 24);
constexpr uint32_t ON_PLL = 2u | (2u << 2) | (5u << 10) | (4u << 13);
constexpr uint32_t CRYSTAL_ON = RCC_CR_HSEON | RCC_CR_HSERDY;
constexpr uint32_t PLL_ON = RCC_CR_PLLON | RCC_CR_PLLRDY;

const ClockCase kClockCases[] = {
    {"crystal starts after 2 ms", true, 0.002, true, PLL_FROM_CRYSTAL, ON_PLL, CRYSTAL_ON, PLL_ON, 168'000'000,
     84'000'000, 41'015.625},
    {"crystal starts after 50 ms", true, 0.050, true, PLL_FROM_CRYSTAL, ON_PLL, CRYSTAL_ON, PLL_ON, 168'000'000,
     84'000'000, 41'015.625},
    {"no crystal", false, 0.0, true, PLL_FROM_INTERNAL, ON_PLL, 0, PLL_ON, 168'000'000, 84'000'000, 41'015.625},
    {"crystal too slow: 150 ms", true, 0.150, true, PLL_FROM_INTERNAL, ON_PLL, 0, PLL_ON, 168'000'000, 84'000'000,
     41'015.625},
    // The last resort: the internal 16 MHz with every divider at 1, the PLL back at its reset value;
    // the sample clock counts 390 periods of it per frame (41,025.6 Hz).
    {"no crystal, PLL does not lock", false, 0.0, false, RCC_PLLCFGR_RESET, 0, 0, 0, 16'000'000, 16'000'000,
     16'000'000 / 390.0},
    {"crystal, PLL does not lock", true, 0.002, false, RCC_PLLCFGR_RESET, 0, 0, 0, 16'000'000, 16'000'000,
     16'000'000 / 390.0},
};

TEST_F(ChipSetup, SystemInitBuildsTheClockTreeFromWhatStarts) {
    for (const ClockCase& c : kClockCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        zr_sim::setCrystalPresent(c.crystal);
        zr_sim::setCrystalStartSeconds(c.crystalStartSeconds);
        zr_sim::setPllLocks(c.pllLocks);
        SystemInit();

        EXPECT_EQ(uint32_t(RCC->PLLCFGR), c.pllcfgr);
        EXPECT_EQ(uint32_t(RCC->CFGR), c.cfgr);
        const uint32_t cr = RCC->CR;
        EXPECT_EQ(cr & CRYSTAL_ON, c.crystalOn);
        EXPECT_EQ(cr & PLL_ON, c.pllOn);
        EXPECT_EQ(cr & (RCC_CR_HSION | RCC_CR_HSIRDY), RCC_CR_HSION | RCC_CR_HSIRDY);
        EXPECT_EQ(cr & (RCC_CR_HSEBYP | RCC_CR_CSSON), 0u);
        if (c.pllOn) {
            EXPECT_EQ(uint32_t(FLASH->ACR), FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | 5u);
            EXPECT_TRUE(PWR->CR & PWR_CR_VOS);
        }
        EXPECT_EQ(uint32_t(SCB->VTOR), 0x08000000u);
        EXPECT_EQ(uint32_t(SysTick->CSR), 0u) << "SysTick must be left stopped";

        EXPECT_EQ(zr_sim::sysclkHz(), c.sysclk);
        EXPECT_EQ(zr_sim::hclkHz(), c.sysclk);
        EXPECT_EQ(zr_sim::apb1TimerHz(), c.apb1Timers);
        if (c.pllOn) {
            EXPECT_EQ(zr_sim::pclk1Hz(), 42'000'000u);
            EXPECT_EQ(zr_sim::pclk2Hz(), 84'000'000u);
        }

        ZR_Modplayer_Init();
        EXPECT_DOUBLE_EQ(zr_sim::tim7UpdateHz(), c.tim7Hz);
        EXPECT_EQ(uint32_t(TIM7->PSC), c.pllOn ? 1u : 0u);
        EXPECT_EQ(uint32_t(TIM7->ARR), c.pllOn ? 1023u : 389u);
        // The handler runs once per period of simulated time.
        int handled = 0;
        while (zr_sim::seconds() < 1.0) handled += zr_sim::tim7Update();
        EXPECT_EQ(handled, static_cast<int>(c.tim7Hz + 0.5));
    }
}

// The flash prefetch stays off on the first silicon revision of the STM32F405/407 (REV_ID 0x1000)
// and is on for every later one; the wait states and caches are the same on all.
TEST_F(ChipSetup, PrefetchStaysOffOnRevisionA) {
    const std::pair<uint32_t, bool> cases[] = {
        {0x10006413u, false},  // revision A
        {0x10016413u, true},   // revision Z
        {0x10036413u, true},   // revision Y
        {0x10076413u, true},   // revision 1
        {0x100F6413u, true},   // revision 3
    };
    for (const auto& [idcode, prefetch] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << idcode);
        SetUp();
        zr_sim::setIdCode(idcode);
        SystemInit();
        EXPECT_EQ(uint32_t(FLASH->ACR), (prefetch ? FLASH_ACR_PRFTEN : 0u) | FLASH_ACR_ICEN | FLASH_ACR_DCEN | 5u);
        EXPECT_EQ(zr_sim::sysclkHz(), 168'000'000u);
    }
}

// The crystal's wait is counted in time, not in polls: however many cycles a turn of the polling
// loop takes, a crystal that starts after 50 ms is taken, and an absent one is given up after
// 100 ms and no later than a little after.
TEST_F(ChipSetup, CrystalWaitLastsAHundredMillisecondsWhateverAPollCosts) {
    for (const uint32_t cycles : {1u, 4u, 9u, 40u}) {
        SCOPED_TRACE(testing::Message() << cycles << " cycles per polling read");
        SetUp();
        zr_sim::setPollReadCycles(cycles);
        zr_sim::setCrystalStartSeconds(0.050);
        SystemInit();
        EXPECT_TRUE(RCC->PLLCFGR & RCC_PLLCFGR_SRC_HSE) << "the crystal starting after 50 ms was not waited for";
        EXPECT_GE(zr_sim::coreSeconds(), 0.050);
        EXPECT_LT(zr_sim::coreSeconds(), 0.051);

        SetUp();
        zr_sim::setPollReadCycles(cycles);
        zr_sim::setCrystalPresent(false);
        SystemInit();
        EXPECT_FALSE(RCC->PLLCFGR & RCC_PLLCFGR_SRC_HSE);
        EXPECT_GE(zr_sim::coreSeconds(), 0.100);
        EXPECT_LT(zr_sim::coreSeconds(), 0.101);
    }
}

TEST_F(ChipSetup, PlayerInitStartsTheSampleClockAndBothDacs) {
    SystemInit();
    ZR_Modplayer_Init();
    EXPECT_EQ(modplayer_status, MODPLAYER_INIT_OK);

    EXPECT_TRUE(RCC->APB1ENR & RCC_APB1Periph_TIM7);
    EXPECT_EQ(uint32_t(TIM7->PSC), 1u);
    EXPECT_EQ(uint32_t(TIM7->ARR), 1023u);
    EXPECT_TRUE(TIM7->CR1 & TIM_CR1_CEN);
    EXPECT_TRUE(TIM7->CR1 & TIM_CR1_ARPE);
    EXPECT_EQ(TIM7->CR1 & (TIM_CR1_DIR | TIM_CR1_CMS_MASK | TIM_CR1_CKD_MASK), 0u);  // up, undivided
    EXPECT_TRUE(TIM7->DIER & TIM_DIER_UIE);
    EXPECT_TRUE(NVIC->ISER[55 / 32] & (1u << (55 % 32)));
    EXPECT_EQ(field(NVIC->IPR[55 / 4], (55 % 4) * 8, 8), 0u);  // priority 0

    EXPECT_TRUE(RCC->APB1ENR & RCC_APB1Periph_DAC);
    EXPECT_TRUE(RCC->AHB1ENR & RCC_AHB1Periph_GPIOA);
    const uint32_t cr = DAC->CR;
    for (uint32_t shift : {0u, 16u}) {
        SCOPED_TRACE(shift ? "DAC channel 2" : "DAC channel 1");
        EXPECT_TRUE(cr & (DAC_CR_EN1 << shift));
        EXPECT_FALSE(cr & (DAC_CR_BOFF1 << shift));  // output buffer on
        EXPECT_FALSE(cr & (DAC_CR_TEN1 << shift));   // no trigger: output follows each write
        EXPECT_EQ(field(cr, shift + 6, 2), 0u);      // no wave generation
    }
    for (uint32_t pin : {4u, 5u}) {
        SCOPED_TRACE(testing::Message() << "PA" << pin);
        EXPECT_EQ(field(GPIOA->MODER, pin * 2, 2), uint32_t(GPIO_Mode_AN));
        EXPECT_EQ(field(GPIOA->PUPDR, pin * 2, 2), uint32_t(GPIO_PuPd_NOPULL));
    }
    EXPECT_EQ(zr_sim::dacOutput1(), 0);
    EXPECT_EQ(zr_sim::dacOutput2(), 0);
}

TEST_F(ChipSetup, NoInterruptUntilCounterUpdateInterruptAndNvicAreAllOn) {
    SystemInit();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM7, ENABLE);
    EXPECT_FALSE(zr_sim::tim7InterruptLive());
    TIM_Cmd(TIM7, ENABLE);
    EXPECT_FALSE(zr_sim::tim7InterruptLive());
    TIM_ITConfig(TIM7, TIM_IT_Update, ENABLE);
    EXPECT_FALSE(zr_sim::tim7InterruptLive());
    NVIC_InitTypeDef nvic{TIM7_IRQn, 0, 0, ENABLE};
    NVIC_Init(&nvic);
    EXPECT_TRUE(zr_sim::tim7InterruptLive());
    TIM_Cmd(TIM7, DISABLE);
    EXPECT_FALSE(zr_sim::tim7InterruptLive());
}

// The handler's clear of the update flag must have reached the timer when it returns: else the
// core takes the interrupt again at once and, with a frame waiting, sends a second frame in the
// same period. The simulated chip posts the handler's writes to APB1 until a read through the
// bridge follows them, as nothing on the chip makes them arrive sooner.
TEST_F(ChipSetup, HandlerAcknowledgesTheUpdateBeforeItReturns) {
    for (const uint16_t waiting : {0, 3}) {
        SCOPED_TRACE(testing::Message() << waiting << " frames waiting");
        SetUp();
        SystemInit();
        ZR_Modplayer_Init();
        ZR_Ring_Reset();
        for (uint16_t i = 0; i < waiting; ++i) ZR_Ring_Push(static_cast<uint16_t>(1000 + i), 3000);
        ASSERT_TRUE(zr_sim::tim7Update());
        EXPECT_EQ(TIM7->SR & TIM_SR_UIF, 0u);
        EXPECT_EQ(zr_sim::tim7RequestsRaisedAtReturn(), 0u);
        EXPECT_EQ(ZR_Ring_LoadReadPos(), waiting ? 1 : 0) << "one frame per update";
        if (waiting) {
            EXPECT_EQ(zr_sim::dacOutput1(), 1000);
        }
    }
}

// The posting model itself, on handlers that clear the flag in different ways: only a read
// through the bridge after the clear is sure to have it arrive before the return. A write to the
// DAC behind it goes through the same bridge but is itself posted.
void clearOnly() { TIM7->SR = ~TIM_SR_UIF; }
void clearThenDacWrite() {
    TIM7->SR = ~TIM_SR_UIF;
    DAC->DHR12RD = 0x08000800u;
}
void clearThenReadBack() {
    TIM7->SR = ~TIM_SR_UIF;
    static_cast<void>(static_cast<uint32_t>(TIM7->SR));
}
void clearThenReadDac() {
    TIM7->SR = ~TIM_SR_UIF;
    static_cast<void>(static_cast<uint32_t>(DAC->DOR1));
}

TEST_F(ChipSetup, PostedFlagClearIsTakenAgainUnlessReadThroughTheBridge) {
    struct Case {
        const char* name;
        void (*handler)();
        uint64_t raisedAtReturn;
    };
    const Case cases[] = {
        {"clear only", clearOnly, 1},
        {"clear, then a DAC write", clearThenDacWrite, 1},
        {"clear, then its read-back", clearThenReadBack, 0},
        {"clear, then a read of the DAC", clearThenReadDac, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zr_sim::reset();
        TIM7->SR.poke(TIM_SR_UIF);
        zr_sim::takeTim7Interrupt(c.handler);
        EXPECT_EQ(zr_sim::tim7RequestsRaisedAtReturn(), c.raisedAtReturn);
        EXPECT_EQ(TIM7->SR & TIM_SR_UIF, 0u) << "the clear arrives in the end";
    }
}

// ---- DAC driver ----------------------------------------------------------------------------

struct DacCase {
    DAC_MODE_t mode;
    bool set1Acts, set2Acts, dualActs;
};

TEST_F(ChipSetup, DacModeDecidesWhichCallsAct) {
    const DacCase cases[] = {
        {SINGLE_DAC1, true, false, false},
        {SINGLE_DAC2, false, true, false},
        {DUAL_DAC, true, true, true},
    };
    for (const DacCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        zr_sim::reset();
        ZR_DAC_Init(DUAL_DAC);  // both channels on, so that any write would show
        ZR_DAC_Init(c.mode);
        ZR_DAC_SetDAC1u2(0, 0);
        ZR_DAC_SetDAC1(0);
        ZR_DAC_SetDAC2(0);
        ZR_DAC_SetDAC1(100);
        EXPECT_EQ(zr_sim::dacOutput1(), c.set1Acts ? 100 : 0);
        ZR_DAC_SetDAC2(200);
        EXPECT_EQ(zr_sim::dacOutput2(), c.set2Acts ? 200 : 0);
        ZR_DAC_SetDAC1u2(300, 400);
        EXPECT_EQ(zr_sim::dacOutput1(), c.dualActs ? 300 : (c.set1Acts ? 100 : 0));
        EXPECT_EQ(zr_sim::dacOutput2(), c.dualActs ? 400 : (c.set2Acts ? 200 : 0));
    }
}

TEST_F(ChipSetup, DacValuesAreCappedAt4095) {
    ZR_DAC_Init(DUAL_DAC);
    struct Case {
        uint16_t in, out;
    };
    for (const Case c : {Case{0, 0}, Case{2048, 2048}, Case{4095, 4095}, Case{4096, 4095}, Case{0xFFFF, 4095}}) {
        SCOPED_TRACE(c.in);
        ZR_DAC_SetDAC1(c.in);
        EXPECT_EQ(zr_sim::dacOutput1(), c.out);
        ZR_DAC_SetDAC2(c.in);
        EXPECT_EQ(zr_sim::dacOutput2(), c.out);
    }
    ZR_DAC_SetDAC1u2(4095, 4096);
    EXPECT_EQ(zr_sim::dacOutput1(), 4095);
    EXPECT_EQ(zr_sim::dacOutput2(), 4095);
}

TEST_F(ChipSetup, DualWriteIsOneRegisterWrite) {
    ZR_DAC_Init(DUAL_DAC);
    ZR_DAC_SetDAC1u2(0x123, 0x456);
    EXPECT_EQ(uint32_t(DAC->DHR12RD), 0x04560123u);  // channel 2 in the upper half-word
}

TEST_F(ChipSetup, DacBeforeInitDoesNotDualWrite) {
    // Until the first set-up the mode reads SINGLE_DAC1, so the interrupt's dual call does nothing.
    DAC->CR = DAC_CR_EN1 | (DAC_CR_EN1 << 16);
    ZR_DAC_SetDAC1u2(1000, 1000);
    EXPECT_EQ(zr_sim::dacOutput1(), 0);
}

}  // namespace
