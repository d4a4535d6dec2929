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

TEST_F(ChipSetup, SystemInitBuildsTheClockTree) {
    SystemInit();
    const uint32_t pll = RCC->PLLCFGR;
    EXPECT_TRUE(pll & RCC_PLLCFGR_SRC_HSE);
    EXPECT_EQ(field(pll, 0, 6), 8u);     // M
    EXPECT_EQ(field(pll, 6, 9), 336u);   // N
    EXPECT_EQ(field(pll, 16, 2), 0u);    // P = 2
    EXPECT_EQ(field(pll, 24, 4), 7u);    // Q
    const uint32_t cfgr = RCC->CFGR;
    EXPECT_EQ(field(cfgr, 2, 2), RCC_CFGR_SW_PLL);  // running on the PLL
    EXPECT_EQ(field(cfgr, 4, 4) & 8u, 0u);          // AHB not divided
    EXPECT_EQ(field(cfgr, 10, 3), 5u);              // APB1 / 4
    EXPECT_EQ(field(cfgr, 13, 3), 4u);              // APB2 / 2
    EXPECT_EQ(FLASH->ACR & FLASH_ACR_LATENCY_MASK, 5u);
    EXPECT_TRUE(FLASH->ACR & FLASH_ACR_ICEN);
    EXPECT_TRUE(FLASH->ACR & FLASH_ACR_DCEN);
    EXPECT_TRUE(PWR->CR & PWR_CR_VOS);
    EXPECT_EQ(uint32_t(SCB->VTOR), 0x08000000u);

    EXPECT_EQ(zr_sim::sysclkHz(), 168'000'000u);
    EXPECT_EQ(zr_sim::hclkHz(), 168'000'000u);
    EXPECT_EQ(zr_sim::pclk1Hz(), 42'000'000u);
    EXPECT_EQ(zr_sim::pclk2Hz(), 84'000'000u);
    EXPECT_EQ(zr_sim::apb1TimerHz(), 84'000'000u);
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

TEST_F(ChipSetup, SampleClockRateFollowsTheClockTree) {
    struct Case {
        bool crystal;
        double hz;
    };
    for (const Case c : {Case{true, 41'015.625}, Case{false, 7'812.5}}) {
        SCOPED_TRACE(c.crystal ? "crystal starts" : "crystal never starts");
        SetUp();
        zr_sim::setCrystalPresent(c.crystal);
        SystemInit();
        ZR_Modplayer_Init();
        EXPECT_DOUBLE_EQ(zr_sim::tim7UpdateHz(), c.hz);
        // The handler runs once per period of simulated time.
        int handled = 0;
        while (zr_sim::seconds() < 1.0) handled += zr_sim::tim7Update();
        EXPECT_EQ(handled, static_cast<int>(c.hz + 0.5));
        if (!c.crystal) {
            EXPECT_EQ(zr_sim::sysclkHz(), 16'000'000u);
            EXPECT_EQ(zr_sim::apb1TimerHz(), 16'000'000u);
            EXPECT_EQ(RCC->CFGR & ((0xFu << 4) | (7u << 10) | (7u << 13)), 0u);  // every divider at 1
        }
    }
}

TEST_F(ChipSetup, CrystalIsPolledAFixedNumberOfTimes) {
    zr_sim::setCrystalPresent(false);
    // The set-up gives up after 1,280 polls of the ready flag (plus the few reads of RCC->CR
    // that switching the crystal on takes).
    SystemInit();
    EXPECT_GE(zr_sim::rccCrReadCount(), 1280u);
    EXPECT_LE(zr_sim::rccCrReadCount(), 1290u);
    EXPECT_FALSE(RCC->CR & RCC_CR_HSERDY);
    EXPECT_EQ(zr_sim::sysclkHz(), 16'000'000u);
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

TEST_F(ChipSetup, HandlerAcknowledgesTheUpdate) {
    SystemInit();
    ZR_Modplayer_Init();
    ASSERT_TRUE(zr_sim::tim7Update());
    EXPECT_EQ(TIM7->SR & TIM_SR_UIF, 0u);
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
