// The register blocks at their addresses on the STM32F4.
#pragma once

#define ZR_BLOCK(type, name) inline type* const name = reinterpret_cast<type*>(zr_addr::name)
ZR_BLOCK(RCC_TypeDef, RCC);
ZR_BLOCK(GPIO_TypeDef, GPIOA);
ZR_BLOCK(GPIO_TypeDef, GPIOB);
ZR_BLOCK(TIM_TypeDef, TIM2);
ZR_BLOCK(TIM_TypeDef, TIM7);
ZR_BLOCK(DAC_TypeDef, DAC);
ZR_BLOCK(FLASH_TypeDef, FLASH);
ZR_BLOCK(PWR_TypeDef, PWR);
ZR_BLOCK(NVIC_Type, NVIC);
ZR_BLOCK(SCB_Type, SCB);
#undef ZR_BLOCK
