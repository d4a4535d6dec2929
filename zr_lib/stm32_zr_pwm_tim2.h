// Output driver for two PWM outputs of timer TIM2, an alternative to the DAC driver: left on
// PB11 (TIM2 channel 4), right on PA1 (TIM2 channel 2), 11-bit pulse widths (0 to 2047) at
// 84 MHz / 2048 = 41,015.625 Hz. Delivered beside the firmware image; nothing in it calls this.
#pragma once
#include <cstdint>

#include "zr_chip.h"

enum PWM_TIM2_NAME_t : uint8_t { PWM_LEFT = 0, PWM_RIGHT = 1 };

inline constexpr uint8_t PWM_TIM2_ANZ = 2;  // rows of PWM_TIM2

// One output: its timer channel and the pin that carries it.
struct PWM_TIM2_t {
    PWM_TIM2_NAME_t PWM_NAME;
    const uint8_t CHANNEL;     // TIM2 channel, 1 to 4
    GPIO_TypeDef* PWM_PORT;    // port of the output pin
    const uint16_t PWM_PIN;    // pin mask within the port
    const uint32_t PWM_CLK;    // the port's clock-enable bit on AHB1
    const uint8_t PWM_SOURCE;  // pin number, for the alternate-function routing
    const uint16_t PWM_INIT;   // compare value loaded at set-up
};

// Both outputs, indexed by PWM_TIM2_NAME_t.
extern const PWM_TIM2_t PWM_TIM2[PWM_TIM2_ANZ];

// Sets up both pins and the timer; both outputs then run with width PWM_INIT (0: low).
void ZR_PWM_TIM2_Init();
// Sets the pulse width of one output, from the next timer cycle on; 2048 or more gives 2047.
void ZR_PWM_TIM2_SetPWM(PWM_TIM2_NAME_t pwm, uint16_t wert);
