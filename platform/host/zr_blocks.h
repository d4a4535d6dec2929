// The simulated chip's register blocks live in RAM (defined in zr_sim.cpp).
#pragma once

extern RCC_TypeDef zr_sim_RCC;
extern GPIO_TypeDef zr_sim_GPIOA;
extern GPIO_TypeDef zr_sim_GPIOB;
extern TIM_TypeDef zr_sim_TIM2;
extern TIM_TypeDef zr_sim_TIM7;
extern DAC_TypeDef zr_sim_DAC;
extern FLASH_TypeDef zr_sim_FLASH;
extern PWR_TypeDef zr_sim_PWR;
extern SysTick_Type zr_sim_SysTick;
extern NVIC_Type zr_sim_NVIC;
extern SCB_Type zr_sim_SCB;
extern DBGMCU_TypeDef zr_sim_DBGMCU;

inline RCC_TypeDef* const RCC = &zr_sim_RCC;
inline GPIO_TypeDef* const GPIOA = &zr_sim_GPIOA;
inline GPIO_TypeDef* const GPIOB = &zr_sim_GPIOB;
inline TIM_TypeDef* const TIM2 = &zr_sim_TIM2;
inline TIM_TypeDef* const TIM7 = &zr_sim_TIM7;
inline DAC_TypeDef* const DAC = &zr_sim_DAC;
inline FLASH_TypeDef* const FLASH = &zr_sim_FLASH;
inline PWR_TypeDef* const PWR = &zr_sim_PWR;
inline SysTick_Type* const SysTick = &zr_sim_SysTick;
inline NVIC_Type* const NVIC = &zr_sim_NVIC;
inline SCB_Type* const SCB = &zr_sim_SCB;
inline DBGMCU_TypeDef* const DBGMCU = &zr_sim_DBGMCU;
