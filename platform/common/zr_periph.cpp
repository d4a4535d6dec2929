// The peripheral operations, written once over the register blocks. The same code drives the
// real chip and the simulated one.
#include "zr_chip.h"
#include "zr_platform.h"

using namespace zr_bits;

namespace {

void setBits(zr_reg32& reg, uint32_t mask, FunctionalState state) {
    if (state == ENABLE) {
        reg = reg | mask;
    } else {
        reg = reg & ~mask;
    }
}

// Replaces the `width`-bit field of pin `pin` in a register holding one field per pin.
void setPinField(zr_reg32& reg, uint32_t pin, uint32_t width, uint32_t value) {
    const uint32_t shift = pin * width;
    const uint32_t mask = ((1u << width) - 1u) << shift;
    reg = (reg & ~mask) | ((value << shift) & mask);
}

zr_reg32& compareRegister(TIM_TypeDef* tim, uint8_t channel) {
    switch (channel) {
        case 1: return tim->CCR1;
        case 2: return tim->CCR2;
        case 3: return tim->CCR3;
        default: return tim->CCR4;
    }
}

// Output compare set-up of channel 1..4: mode and preload live in CCMR1 (channels 1, 2) or
// CCMR2 (channels 3, 4), one byte each; enable and polarity in CCER, four bits per channel.
void ocInit(TIM_TypeDef* tim, uint8_t channel, const TIM_OCInitTypeDef* init) {
    const uint32_t ccerShift = (channel - 1u) * 4u;
    tim->CCER = tim->CCER & ~(1u << ccerShift);  // channel off while it is reconfigured
    zr_reg32& ccmr = channel <= 2 ? tim->CCMR1 : tim->CCMR2;
    const uint32_t ccmrShift = ((channel - 1u) % 2u) * 8u;
    // Bits 0..1 select output mode (00), bits 4..6 the compare mode.
    ccmr = (ccmr & ~(0x73u << ccmrShift)) | (static_cast<uint32_t>(init->TIM_OCMode & 7u) << (ccmrShift + 4));
    compareRegister(tim, channel) = init->TIM_Pulse;
    uint32_t ccer = tim->CCER & ~(3u << ccerShift);
    ccer |= static_cast<uint32_t>(init->TIM_OCPolarity ? 1u : 0u) << (ccerShift + 1);
    ccer |= static_cast<uint32_t>(init->TIM_OutputState ? 1u : 0u) << ccerShift;
    tim->CCER = ccer;
}

void ocPreload(TIM_TypeDef* tim, uint8_t channel, FunctionalState state) {
    zr_reg32& ccmr = channel <= 2 ? tim->CCMR1 : tim->CCMR2;
    const uint32_t preloadBit = 1u << (((channel - 1u) % 2u) * 8u + 3u);  // OCxPE
    setBits(ccmr, preloadBit, state);
}

}  // namespace

// A peripheral's clock starts a few bus cycles after its enable bit is set (two AHB cycles, or
// 1 + the AHB/APB ratio for a peripheral on APB), and until then its registers ignore writes.
// The barrier holds the caller back until the enable has reached the RCC, whatever the compiler
// places after the call.
void RCC_AHB1PeriphClockCmd(uint32_t periph, FunctionalState state) {
    setBits(RCC->AHB1ENR, periph, state);
    ZR_Sync_CompleteWrites();
}

void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state) {
    setBits(RCC->APB1ENR, periph, state);
    ZR_Sync_CompleteWrites();
}

void GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init) {
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if ((init->GPIO_Pin & (1u << pin)) == 0) continue;
        // Speed and output type matter only to outputs and alternate functions.
        if (init->GPIO_Mode == GPIO_Mode_OUT || init->GPIO_Mode == GPIO_Mode_AF) {
            setPinField(port->OSPEEDR, pin, 2, init->GPIO_Speed);
            setPinField(port->OTYPER, pin, 1, init->GPIO_OType);
        }
        setPinField(port->MODER, pin, 2, init->GPIO_Mode);
        setPinField(port->PUPDR, pin, 2, init->GPIO_PuPd);
    }
}

void GPIO_PinAFConfig(GPIO_TypeDef* port, uint8_t pinSource, uint8_t af) {
    setPinField(port->AFR[pinSource >> 3], pinSource & 7u, 4, af);
}

void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init) {
    uint32_t cr1 = tim->CR1 & ~(TIM_CR1_DIR | TIM_CR1_CMS_MASK | TIM_CR1_CKD_MASK);
    cr1 |= init->TIM_CounterMode;
    cr1 |= init->TIM_ClockDivision;
    tim->CR1 = cr1;
    tim->ARR = init->TIM_Period;
    tim->PSC = init->TIM_Prescaler;
    tim->EGR = TIM_EGR_UG;  // load the prescaler now rather than at the first overflow
}

void TIM_ARRPreloadConfig(TIM_TypeDef* tim, FunctionalState state) { setBits(tim->CR1, TIM_CR1_ARPE, state); }

void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state) { setBits(tim->CR1, TIM_CR1_CEN, state); }

void TIM_ITConfig(TIM_TypeDef* tim, uint16_t it, FunctionalState state) { setBits(tim->DIER, it, state); }

// The status flags clear on a written 0 and ignore a written 1. The write can still be on its way
// through the bus bridge when the core goes on; an interrupt handler that returns a few
// instructions later would find its interrupt still requested and be entered again. Reading the
// register back waits until the write has reached the timer. Nothing cheaper is as sure: a DSB
// waits only until the bridge has taken the write, and a later write through the same bridge
// (the handler's DAC write) is posted in turn.
void TIM_ClearITPendingBit(TIM_TypeDef* tim, uint16_t it) {
    tim->SR = ~static_cast<uint32_t>(it);
    static_cast<void>(static_cast<uint32_t>(tim->SR));
}

void TIM_OC1Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init) { ocInit(tim, 1, init); }
void TIM_OC2Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init) { ocInit(tim, 2, init); }
void TIM_OC3Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init) { ocInit(tim, 3, init); }
void TIM_OC4Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init) { ocInit(tim, 4, init); }
void TIM_OC1PreloadConfig(TIM_TypeDef* tim, FunctionalState state) { ocPreload(tim, 1, state); }
void TIM_OC2PreloadConfig(TIM_TypeDef* tim, FunctionalState state) { ocPreload(tim, 2, state); }
void TIM_OC3PreloadConfig(TIM_TypeDef* tim, FunctionalState state) { ocPreload(tim, 3, state); }
void TIM_OC4PreloadConfig(TIM_TypeDef* tim, FunctionalState state) { ocPreload(tim, 4, state); }

void NVIC_Init(const NVIC_InitTypeDef* init) {
    const uint32_t channel = init->NVIC_IRQChannel;
    const uint32_t word = channel >> 5;
    const uint32_t bit = 1u << (channel & 31u);
    if (init->NVIC_IRQChannelCmd == DISABLE) {
        NVIC->ICER[word] = bit;
        return;
    }
    // The priority grouping stays at its reset setting: all four implemented priority bits
    // (the byte's upper nibble) are pre-emption priority.
    const uint32_t priority = (init->NVIC_IRQChannelPreemptionPriority & 0xFu) << 4;
    const uint32_t shift = (channel & 3u) * 8u;
    zr_reg32& ipr = NVIC->IPR[channel >> 2];
    ipr = (ipr & ~(0xFFu << shift)) | (priority << shift);
    NVIC->ISER[word] = bit;  // set-enable registers ignore written zeros
}

void DAC_Init(uint32_t channel, const DAC_InitTypeDef* init) {
    const uint32_t config =
        init->DAC_Trigger | init->DAC_WaveGeneration | init->DAC_LFSRUnmask_TriangleAmplitude | init->DAC_OutputBuffer;
    DAC->CR = (DAC->CR & ~(DAC_CR_CH1_CONFIG_MASK << channel)) | ((config & DAC_CR_CH1_CONFIG_MASK) << channel);
}

void DAC_Cmd(uint32_t channel, FunctionalState state) { setBits(DAC->CR, DAC_CR_EN1 << channel, state); }

void DAC_SetChannel1Data(uint32_t /*align: 12-bit right only*/, uint16_t data) { DAC->DHR12R1 = data & 0xFFFu; }

void DAC_SetChannel2Data(uint32_t /*align: 12-bit right only*/, uint16_t data) { DAC->DHR12R2 = data & 0xFFFu; }

void DAC_SetDualChannelData(uint32_t /*align: 12-bit right only*/, uint16_t data2, uint16_t data1) {
    DAC->DHR12RD = (static_cast<uint32_t>(data2 & 0xFFFu) << 16) | (data1 & 0xFFFu);
}
