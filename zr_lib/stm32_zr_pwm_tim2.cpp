#include "stm32_zr_pwm_tim2.h"

const PWM_TIM2_t PWM_TIM2[PWM_TIM2_ANZ] = {
    {PWM_LEFT, 4, GPIOB, GPIO_Pin(11), zr_bits::RCC_AHB1Periph_GPIOB, 11, 0},
    {PWM_RIGHT, 2, GPIOA, GPIO_Pin(1), zr_bits::RCC_AHB1Periph_GPIOA, 1, 0},
};

namespace {

// 2048 counts per cycle: the counter runs 0 .. 2047 at the full 84 MHz timer clock.
constexpr uint16_t PWM_PRESCALER = 0;
constexpr uint32_t PWM_PERIOD = 2047;
constexpr uint16_t PWM_MAX = 2047;

uint16_t clampToPeriod(uint16_t wert) { return wert > PWM_MAX ? PWM_MAX : wert; }

void P_PWM_InitIO() {
    for (const PWM_TIM2_t& row : PWM_TIM2) {
        RCC_AHB1PeriphClockCmd(row.PWM_CLK, ENABLE);
        GPIO_InitTypeDef io{};
        io.GPIO_Pin = row.PWM_PIN;
        io.GPIO_Mode = GPIO_Mode_AF;
        io.GPIO_Speed = GPIO_Speed_100MHz;
        io.GPIO_OType = GPIO_OType_PP;
        io.GPIO_PuPd = GPIO_PuPd_UP;
        GPIO_Init(row.PWM_PORT, &io);
        GPIO_PinAFConfig(row.PWM_PORT, row.PWM_SOURCE, GPIO_AF_TIM2);
    }
}

// Output compare set-up and compare preload of one channel; a channel outside 1 to 4 is left alone.
void P_PWM_InitChannel(uint8_t channel, const TIM_OCInitTypeDef* oc) {
    switch (channel) {
        case 1:
            TIM_OC1Init(TIM2, oc);
            TIM_OC1PreloadConfig(TIM2, ENABLE);
            break;
        case 2:
            TIM_OC2Init(TIM2, oc);
            TIM_OC2PreloadConfig(TIM2, ENABLE);
            break;
        case 3:
            TIM_OC3Init(TIM2, oc);
            TIM_OC3PreloadConfig(TIM2, ENABLE);
            break;
        case 4:
            TIM_OC4Init(TIM2, oc);
            TIM_OC4PreloadConfig(TIM2, ENABLE);
            break;
        default: break;
    }
}

void P_PWM_InitTIM() {
    RCC_APB1PeriphClockCmd(zr_bits::RCC_APB1Periph_TIM2, ENABLE);
    TIM_TimeBaseInitTypeDef base{};
    base.TIM_Prescaler = PWM_PRESCALER;
    base.TIM_CounterMode = TIM_CounterMode_Up;
    base.TIM_Period = PWM_PERIOD;
    base.TIM_ClockDivision = TIM_CKD_DIV1;
    TIM_TimeBaseInit(TIM2, &base);
    for (const PWM_TIM2_t& row : PWM_TIM2) {
        // PWM mode 1 counting up: high while the counter is below the compare value.
        TIM_OCInitTypeDef oc{};
        oc.TIM_OCMode = TIM_OCMode_PWM1;
        oc.TIM_OutputState = TIM_OutputState_Enable;
        oc.TIM_Pulse = clampToPeriod(row.PWM_INIT);
        oc.TIM_OCPolarity = TIM_OCPolarity_High;
        P_PWM_InitChannel(row.CHANNEL, &oc);
    }
    TIM_ARRPreloadConfig(TIM2, ENABLE);
    TIM_Cmd(TIM2, ENABLE);
}

}  // namespace

void ZR_PWM_TIM2_Init() {
    P_PWM_InitIO();
    P_PWM_InitTIM();
}

void ZR_PWM_TIM2_SetPWM(PWM_TIM2_NAME_t pwm, uint16_t wert) {
    // A name outside the table would read past its end; it writes nothing.
    if (pwm >= PWM_TIM2_ANZ) return;
    const uint16_t width = clampToPeriod(wert);
    switch (PWM_TIM2[pwm].CHANNEL) {
        case 1: TIM2->CCR1 = width; break;
        case 2: TIM2->CCR2 = width; break;
        case 3: TIM2->CCR3 = width; break;
        case 4: TIM2->CCR4 = width; break;
        default: break;  // no such channel: no write
    }
}
