// The register blocks at their addresses on the STM32F4. Each block is an object that the
// linker script places at the block's address (stm32f407vg.ld, from zr_addr in zr_chip.h), so
// that a block's address is a constant expression and tables that point at blocks (the PWM
// driver's pins) are constant data in flash rather than initialised at start-up.
#pragma once

#define ZR_BLOCK(type, name)         \
    extern "C" type zr_block_##name; \
    inline constexpr type* name = &zr_block_##name
ZR_BLOCK(RCC_TypeDef, RCC);
ZR_BLOCK(GPIO_TypeDef, GPIOA);
ZR_BLOCK(GPIO_TypeDef, GPIOB);
ZR_BLOCK(TIM_TypeDef, TIM2);
ZR_BLOCK(TIM_TypeDef, TIM7);
ZR_BLOCK(DAC_TypeDef, DAC);
ZR_BLOCK(FLASH_TypeDef, FLASH);
ZR_BLOCK(PWR_TypeDef, PWR);
ZR_BLOCK(SysTick_Type, SysTick);
ZR_BLOCK(NVIC_Type, NVIC);
ZR_BLOCK(SCB_Type, SCB);
ZR_BLOCK(DBGMCU_TypeDef, DBGMCU);
#undef ZR_BLOCK
