// The registers that the PWM driver leaves on the simulated chip. Expected values are whole
// registers, taken from the reference manual's bit layout, so a stray or missing bit anywhere
// (a wrong mode, a channel left off, a pin of the debug port disturbed) fails the test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "stm32_zr_pwm_tim2.h"
#include "zr_chip.h"
#include "zr_sim.h"

using namespace zr_bits;

namespace {

class PwmTim2 : public ::testing::Test {
protected:
    void SetUp() override { zr_sim::reset(); }
};

TEST_F(PwmTim2, InitRoutesPb11AndPa1ToTim2) {
    const uint32_t moderA = GPIOA->MODER, pupdA = GPIOA->PUPDR;
    const uint32_t moderB = GPIOB->MODER, pupdB = GPIOB->PUPDR, speedB = GPIOB->OSPEEDR;
    ZR_PWM_TIM2_Init();

    EXPECT_EQ(RCC->AHB1ENR & (RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOB),
              RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOB);
    EXPECT_TRUE(RCC->APB1ENR & RCC_APB1Periph_TIM2);

    // PB11: alternate function (MODER 10), 100 MHz (OSPEEDR 11), push-pull, pull-up (PUPDR 01),
    // AF1 in AFRH nibble 3. The debug pins PB3/PB4 keep their reset setting.
    EXPECT_EQ(uint32_t(GPIOB->MODER), moderB | (2u << 22));
    EXPECT_EQ(uint32_t(GPIOB->OSPEEDR), speedB | (3u << 22));
    EXPECT_EQ(uint32_t(GPIOB->OTYPER), 0u);
    EXPECT_EQ(uint32_t(GPIOB->PUPDR), pupdB | (1u << 22));
    EXPECT_EQ(uint32_t(GPIOB->AFR[0]), 0u);
    EXPECT_EQ(uint32_t(GPIOB->AFR[1]), 1u << 12);

    // PA1 the same, AF1 in AFRL nibble 1; PA13..PA15 (debug) untouched.
    EXPECT_EQ(uint32_t(GPIOA->MODER), moderA | (2u << 2));
    EXPECT_EQ(uint32_t(GPIOA->OSPEEDR), 3u << 2);
    EXPECT_EQ(uint32_t(GPIOA->OTYPER), 0u);
    EXPECT_EQ(uint32_t(GPIOA->PUPDR), pupdA | (1u << 2));
    EXPECT_EQ(uint32_t(GPIOA->AFR[0]), 1u << 4);
    EXPECT_EQ(uint32_t(GPIOA->AFR[1]), 0u);
}

TEST_F(PwmTim2, InitRunsTim2At2048CountsWithPwmMode1OnChannels4And2) {
    ZR_PWM_TIM2_Init();

    EXPECT_EQ(uint32_t(TIM2->PSC), 0u);
    EXPECT_EQ(uint32_t(TIM2->ARR), 2047u);
    EXPECT_EQ(uint32_t(TIM2->CR1), TIM_CR1_CEN | TIM_CR1_ARPE);  // up, no division, running
    EXPECT_EQ(uint32_t(TIM2->DIER), 0u);                         // no interrupt
    // CCMR1 and CCMR2 hold channels 1/3 in the low byte, 2/4 in the high byte: OCxM = 110
    // (PWM mode 1) in bits 14..12, OCxPE in bit 11, CCxS = 00 (output).
    EXPECT_EQ(uint32_t(TIM2->CCMR1), 0x6800u);
    EXPECT_EQ(uint32_t(TIM2->CCMR2), 0x6800u);
    // CC2E (bit 4) and CC4E (bit 12) on, both active high; channels 1 and 3 off.
    EXPECT_EQ(uint32_t(TIM2->CCER), 0x1010u);
    // Both widths start at 0: in PWM mode 1 the outputs stay low until the first set call.
    for (uint32_t ccr : {uint32_t(TIM2->CCR1), uint32_t(TIM2->CCR2), uint32_t(TIM2->CCR3), uint32_t(TIM2->CCR4)}) {
        EXPECT_EQ(ccr, 0u);
    }
}

TEST_F(PwmTim2, TableRowsMatchTheirPins) {
    EXPECT_EQ(PWM_TIM2[PWM_LEFT].PWM_NAME, PWM_LEFT);
    EXPECT_EQ(PWM_TIM2[PWM_LEFT].CHANNEL, 4);
    EXPECT_EQ(PWM_TIM2[PWM_LEFT].PWM_PORT, GPIOB);
    EXPECT_EQ(PWM_TIM2[PWM_RIGHT].PWM_NAME, PWM_RIGHT);
    EXPECT_EQ(PWM_TIM2[PWM_RIGHT].CHANNEL, 2);
    EXPECT_EQ(PWM_TIM2[PWM_RIGHT].PWM_PORT, GPIOA);
}

struct SetCase {
    PWM_TIM2_NAME_t pwm;
    uint16_t wert;
    uint32_t ccr2, ccr4;  // expected compare registers afterwards (both start at 0)
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << "output " << int(c.pwm) << " width " << c.wert << " -> CCR2 " << c.ccr2 << ", CCR4 " << c.ccr4;
}

class PwmTim2Set : public PwmTim2, public ::testing::WithParamInterface<SetCase> {};

TEST_P(PwmTim2Set, WritesTheRowsCompareRegisterClampedTo2047) {
    ZR_PWM_TIM2_Init();
    const SetCase& c = GetParam();
    ZR_PWM_TIM2_SetPWM(c.pwm, c.wert);
    EXPECT_EQ(uint32_t(TIM2->CCR2), c.ccr2);
    EXPECT_EQ(uint32_t(TIM2->CCR4), c.ccr4);
    EXPECT_EQ(uint32_t(TIM2->CCR1), 0u);
    EXPECT_EQ(uint32_t(TIM2->CCR3), 0u);
    // The set-up is not disturbed by a set call.
    EXPECT_EQ(uint32_t(TIM2->ARR), 2047u);
    EXPECT_EQ(uint32_t(TIM2->CCER), 0x1010u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PwmTim2Set,
                         ::testing::Values(SetCase{PWM_LEFT, 3000, 0, 2047},   // left is channel 4
                                           SetCase{PWM_RIGHT, 1024, 1024, 0},  // right is channel 2, half duty
                                           SetCase{PWM_LEFT, 2047, 0, 2047},   // largest width kept
                                           SetCase{PWM_RIGHT, 2048, 2047, 0},  // first clamped value
                                           SetCase{PWM_RIGHT, 65535, 2047, 0}, SetCase{PWM_LEFT, 1, 0, 1},
                                           // A name outside the table writes nothing.
                                           SetCase{static_cast<PWM_TIM2_NAME_t>(2), 1000, 0, 0},
                                           SetCase{static_cast<PWM_TIM2_NAME_t>(255), 1000, 0, 0}),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             const std::string name = info.param.pwm == PWM_LEFT ? "Left"
                                                      : info.param.pwm == PWM_RIGHT
                                                          ? "Right"
                                                          : "Output" + std::to_string(info.param.pwm) + "_";
                             return name + std::to_string(info.param.wert);
                         });

TEST_F(PwmTim2, LaterSetCallsReplaceTheWidth) {
    ZR_PWM_TIM2_Init();
    ZR_PWM_TIM2_SetPWM(PWM_LEFT, 1500);
    ZR_PWM_TIM2_SetPWM(PWM_RIGHT, 700);
    ZR_PWM_TIM2_SetPWM(PWM_LEFT, 3);
    EXPECT_EQ(uint32_t(TIM2->CCR4), 3u);
    EXPECT_EQ(uint32_t(TIM2->CCR2), 700u);
}

}  // namespace
