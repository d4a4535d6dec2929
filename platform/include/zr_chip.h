// The chip as the drivers see it: register blocks laid out as in the STM32F405/407 reference
// manual (RM0090), and the small set of peripheral operations the player needs. The register
// type and the blocks' addresses come from the platform (zr_reg.h): plain volatile memory at the
// chip's addresses on the target, a simulated chip on the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zr_reg.h"  // zr_reg32: the platform's register type

// ---- Register blocks ---------------------------------------------------------------------

struct RCC_TypeDef {
    zr_reg32 CR;            // 0x00 clock control
    zr_reg32 PLLCFGR;       // 0x04 PLL configuration
    zr_reg32 CFGR;          // 0x08 clock configuration
    zr_reg32 CIR;           // 0x0C clock interrupt
    zr_reg32 AHB1RSTR;      // 0x10
    zr_reg32 AHB2RSTR;      // 0x14
    zr_reg32 AHB3RSTR;      // 0x18
    zr_reg32 RESERVED0;     // 0x1C
    zr_reg32 APB1RSTR;      // 0x20
    zr_reg32 APB2RSTR;      // 0x24
    zr_reg32 RESERVED1[2];  // 0x28
    zr_reg32 AHB1ENR;       // 0x30
    zr_reg32 AHB2ENR;       // 0x34
    zr_reg32 AHB3ENR;       // 0x38
    zr_reg32 RESERVED2;     // 0x3C
    zr_reg32 APB1ENR;       // 0x40
    zr_reg32 APB2ENR;       // 0x44
    zr_reg32 RESERVED3[2];  // 0x48
    zr_reg32 AHB1LPENR;     // 0x50
    zr_reg32 AHB2LPENR;     // 0x54
    zr_reg32 AHB3LPENR;     // 0x58
    zr_reg32 RESERVED4;     // 0x5C
    zr_reg32 APB1LPENR;     // 0x60
    zr_reg32 APB2LPENR;     // 0x64
    zr_reg32 RESERVED5[2];  // 0x68
    zr_reg32 BDCR;          // 0x70
    zr_reg32 CSR;           // 0x74
    zr_reg32 RESERVED6[2];  // 0x78
    zr_reg32 SSCGR;         // 0x80
    zr_reg32 PLLI2SCFGR;    // 0x84
};

struct GPIO_TypeDef {
    zr_reg32 MODER;    // 0x00 2 bits per pin: 0 input, 1 output, 2 alternate, 3 analogue
    zr_reg32 OTYPER;   // 0x04 1 bit per pin: 0 push-pull, 1 open drain
    zr_reg32 OSPEEDR;  // 0x08 2 bits per pin: 0 low .. 3 high (100 MHz)
    zr_reg32 PUPDR;    // 0x0C 2 bits per pin: 0 none, 1 pull-up, 2 pull-down
    zr_reg32 IDR;      // 0x10
    zr_reg32 ODR;      // 0x14
    zr_reg32 BSRR;     // 0x18
    zr_reg32 LCKR;     // 0x1C
    zr_reg32 AFR[2];   // 0x20 4 bits per pin: pins 0..7, then 8..15
};

// General-purpose and basic timers (TIM2..TIM7 share this layout; TIM6/TIM7 have no channels).
struct TIM_TypeDef {
    zr_reg32 CR1;    // 0x00
    zr_reg32 CR2;    // 0x04
    zr_reg32 SMCR;   // 0x08
    zr_reg32 DIER;   // 0x0C
    zr_reg32 SR;     // 0x10 status; flags are cleared by writing 0
    zr_reg32 EGR;    // 0x14
    zr_reg32 CCMR1;  // 0x18
    zr_reg32 CCMR2;  // 0x1C
    zr_reg32 CCER;   // 0x20
    zr_reg32 CNT;    // 0x24
    zr_reg32 PSC;    // 0x28
    zr_reg32 ARR;    // 0x2C
    zr_reg32 RCR;    // 0x30
    zr_reg32 CCR1;   // 0x34
    zr_reg32 CCR2;   // 0x38
    zr_reg32 CCR3;   // 0x3C
    zr_reg32 CCR4;   // 0x40
    zr_reg32 BDTR;   // 0x44
    zr_reg32 DCR;    // 0x48
    zr_reg32 DMAR;   // 0x4C
    zr_reg32 OR;     // 0x50
};

struct DAC_TypeDef {
    zr_reg32 CR;       // 0x00
    zr_reg32 SWTRIGR;  // 0x04
    zr_reg32 DHR12R1;  // 0x08
    zr_reg32 DHR12L1;  // 0x0C
    zr_reg32 DHR8R1;   // 0x10
    zr_reg32 DHR12R2;  // 0x14
    zr_reg32 DHR12L2;  // 0x18
    zr_reg32 DHR8R2;   // 0x1C
    zr_reg32 DHR12RD;  // 0x20 both channels: channel 1 in bits 0..11, channel 2 in bits 16..27
    zr_reg32 DHR12LD;  // 0x24
    zr_reg32 DHR8RD;   // 0x28
    zr_reg32 DOR1;     // 0x2C output of channel 1
    zr_reg32 DOR2;     // 0x30 output of channel 2
    zr_reg32 SR;       // 0x34
};

struct FLASH_TypeDef {
    zr_reg32 ACR;  // 0x00 access control: latency, prefetch, caches
    zr_reg32 KEYR;
    zr_reg32 OPTKEYR;
    zr_reg32 SR;
    zr_reg32 CR;
    zr_reg32 OPTCR;
};

// Debug support, from 0xE0042000: the device and its silicon revision.
struct DBGMCU_TypeDef {
    zr_reg32 IDCODE;  // 0x00 bits 11:0 device, 31:16 revision
    zr_reg32 CR;
    zr_reg32 APB1FZ;
    zr_reg32 APB2FZ;
};

struct PWR_TypeDef {
    zr_reg32 CR;   // 0x00; bit 14 selects regulator scale 1
    zr_reg32 CSR;  // 0x04
};

// Nested vectored interrupt controller, from 0xE000E100.
struct NVIC_Type {
    zr_reg32 ISER[8];  // 0x000 set-enable
    zr_reg32 RESERVED0[24];
    zr_reg32 ICER[8];  // 0x080 clear-enable
    zr_reg32 RESERVED1[24];
    zr_reg32 ISPR[8];  // 0x100
    zr_reg32 RESERVED2[24];
    zr_reg32 ICPR[8];  // 0x180
    zr_reg32 RESERVED3[24];
    zr_reg32 IABR[8];  // 0x200
    zr_reg32 RESERVED4[56];
    zr_reg32 IPR[60];  // 0x300 priorities, one byte per channel, four to a word
};

// SysTick, the core's 24-bit down-counter, from 0xE000E010. It counts from its current value
// down to 0, then starts again from the reload value.
struct SysTick_Type {
    zr_reg32 CSR;    // 0x00 control and status: enable, interrupt, clock source
    zr_reg32 RVR;    // 0x04 reload value, 24 bits
    zr_reg32 CVR;    // 0x08 current value; any write clears it to 0
    zr_reg32 CALIB;  // 0x0C calibration
};

// System control block, from 0xE000ED00 (CPACR lies at 0xE000ED88).
struct SCB_Type {
    zr_reg32 CPUID;  // 0x00
    zr_reg32 ICSR;   // 0x04
    zr_reg32 VTOR;   // 0x08 vector table offset
    zr_reg32 AIRCR;  // 0x0C
    zr_reg32 SCR;    // 0x10
    zr_reg32 CCR;    // 0x14
    zr_reg32 SHPR[3];
    zr_reg32 SHCSR;  // 0x24
    zr_reg32 CFSR;
    zr_reg32 HFSR;
    zr_reg32 DFSR;
    zr_reg32 MMFAR;
    zr_reg32 BFAR;
    zr_reg32 AFSR;
    zr_reg32 ID[13];  // 0x40..0x70 feature registers
    zr_reg32 RESERVED0[5];
    zr_reg32 CPACR;  // 0x88 coprocessor access (the FPU is CP10/CP11)
};

static_assert(sizeof(zr_reg32) == 4);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);
static_assert(offsetof(TIM_TypeDef, SR) == 0x10);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, CCR4) == 0x40);
static_assert(offsetof(DAC_TypeDef, DHR12RD) == 0x20);
static_assert(offsetof(DAC_TypeDef, SR) == 0x34);
static_assert(offsetof(SysTick_Type, CVR) == 0x08);
static_assert(offsetof(NVIC_Type, ICER) == 0x80);
static_assert(offsetof(NVIC_Type, IPR) == 0x300);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);

// Base addresses on the chip (the target places the blocks here; the host simulates them).
namespace zr_addr {
inline constexpr uint32_t FLASH_BASE = 0x08000000u;
inline constexpr uint32_t SRAM_BASE = 0x20000000u;
inline constexpr uint32_t TIM2 = 0x40000000u;
inline constexpr uint32_t TIM7 = 0x40001400u;
inline constexpr uint32_t PWR = 0x40007000u;
inline constexpr uint32_t DAC = 0x40007400u;
inline constexpr uint32_t GPIOA = 0x40020000u;
inline constexpr uint32_t GPIOB = 0x40020400u;
inline constexpr uint32_t RCC = 0x40023800u;
inline constexpr uint32_t FLASH = 0x40023C00u;
inline constexpr uint32_t SYSTICK = 0xE000E010u;
inline constexpr uint32_t NVIC = 0xE000E100u;
inline constexpr uint32_t SCB = 0xE000ED00u;
inline constexpr uint32_t DBGMCU = 0xE0042000u;
}  // namespace zr_addr

// ---- Register bits -----------------------------------------------------------------------

namespace zr_bits {
// RCC_CR
inline constexpr uint32_t RCC_CR_HSION = 1u << 0;
inline constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
inline constexpr uint32_t RCC_CR_CSSON = 1u << 19;
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;
// RCC_PLLCFGR fields
inline constexpr uint32_t RCC_PLLCFGR_M_POS = 0;   // 6 bits, divider M
inline constexpr uint32_t RCC_PLLCFGR_N_POS = 6;   // 9 bits, multiplier N
inline constexpr uint32_t RCC_PLLCFGR_P_POS = 16;  // 2 bits: P = 2 × (field + 1)
inline constexpr uint32_t RCC_PLLCFGR_SRC_HSE = 1u << 22;
inline constexpr uint32_t RCC_PLLCFGR_Q_POS = 24;  // 4 bits, divider Q
// RCC_CFGR fields
inline constexpr uint32_t RCC_CFGR_SW_MASK = 3u << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSI = 0u;
inline constexpr uint32_t RCC_CFGR_SW_HSE = 1u;
inline constexpr uint32_t RCC_CFGR_SW_PLL = 2u;
inline constexpr uint32_t RCC_CFGR_SWS_POS = 2;
inline constexpr uint32_t RCC_CFGR_SWS_MASK = 3u << 2;
inline constexpr uint32_t RCC_CFGR_HPRE_POS = 4;    // 4 bits: 0xxx = not divided
inline constexpr uint32_t RCC_CFGR_PPRE1_POS = 10;  // 3 bits: 0xx = 1, 100 = 2, 101 = 4 ...
inline constexpr uint32_t RCC_CFGR_PPRE2_POS = 13;
inline constexpr uint32_t RCC_CFGR_PPRE_DIV2 = 4u;
inline constexpr uint32_t RCC_CFGR_PPRE_DIV4 = 5u;
// Reset values.
inline constexpr uint32_t RCC_CR_RESET = 0x00000083u;
inline constexpr uint32_t RCC_PLLCFGR_RESET = 0x24003010u;
// The fields the set-up writes (M, N, P, source, Q); the other bits are reserved and keep their
// reset values (bit 29 is set).
inline constexpr uint32_t RCC_PLLCFGR_FIELDS = 0x3Fu | (0x1FFu << 6) | (3u << 16) | (1u << 22) | (0xFu << 24);
// Peripheral clock enables.
inline constexpr uint32_t RCC_AHB1Periph_GPIOA = 1u << 0;
inline constexpr uint32_t RCC_AHB1Periph_GPIOB = 1u << 1;
inline constexpr uint32_t RCC_APB1Periph_TIM2 = 1u << 0;
inline constexpr uint32_t RCC_APB1Periph_TIM7 = 1u << 5;  // 0x20
inline constexpr uint32_t RCC_APB1Periph_PWR = 1u << 28;
inline constexpr uint32_t RCC_APB1Periph_DAC = 1u << 29;
// FLASH_ACR
inline constexpr uint32_t FLASH_ACR_LATENCY_MASK = 7u;
inline constexpr uint32_t FLASH_ACR_PRFTEN = 1u << 8;
inline constexpr uint32_t FLASH_ACR_ICEN = 1u << 9;
inline constexpr uint32_t FLASH_ACR_DCEN = 1u << 10;
// DBGMCU_IDCODE: the revision of the first STM32F405/407 silicon (revision A), whose flash
// prefetch must stay off.
inline constexpr uint32_t DBGMCU_IDCODE_REV_POS = 16;
inline constexpr uint32_t DBGMCU_REV_A = 0x1000u;
// PWR_CR
inline constexpr uint32_t PWR_CR_VOS = 1u << 14;
// TIMx
inline constexpr uint32_t TIM_CR1_CEN = 1u << 0;
inline constexpr uint32_t TIM_CR1_DIR = 1u << 4;
inline constexpr uint32_t TIM_CR1_CMS_MASK = 3u << 5;
inline constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
inline constexpr uint32_t TIM_CR1_CKD_MASK = 3u << 8;
inline constexpr uint32_t TIM_DIER_UIE = 1u << 0;
inline constexpr uint32_t TIM_SR_UIF = 1u << 0;
inline constexpr uint32_t TIM_EGR_UG = 1u << 0;
// DAC_CR, channel 1 (channel 2 is the same 16 bits higher)
inline constexpr uint32_t DAC_CR_EN1 = 1u << 0;
inline constexpr uint32_t DAC_CR_BOFF1 = 1u << 1;  // 1 = output buffer disabled
inline constexpr uint32_t DAC_CR_TEN1 = 1u << 2;
inline constexpr uint32_t DAC_CR_CH1_CONFIG_MASK = 0x0FFEu;  // BOFF, TEN, TSEL, WAVE, MAMP
inline constexpr uint32_t DAC_CH2_SHIFT = 16;
// SysTick
inline constexpr uint32_t SYST_CSR_ENABLE = 1u << 0;
inline constexpr uint32_t SYST_CSR_TICKINT = 1u << 1;
inline constexpr uint32_t SYST_CSR_CLKSOURCE_CORE = 1u << 2;  // 0: the reference clock, HCLK / 8
inline constexpr uint32_t SYST_RVR_MAX = 0x00FFFFFFu;
// SCB
inline constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;
}  // namespace zr_bits

// ---- Peripheral operations ---------------------------------------------------------------

enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };

void SystemInit();

void RCC_AHB1PeriphClockCmd(uint32_t periph, FunctionalState state);
void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state);

// GPIO set-up. The mode, speed, output type and pull values are the register field codes.
enum GPIOMode_TypeDef : uint8_t { GPIO_Mode_IN = 0, GPIO_Mode_OUT = 1, GPIO_Mode_AF = 2, GPIO_Mode_AN = 3 };
enum GPIOSpeed_TypeDef : uint8_t {
    GPIO_Speed_2MHz = 0,
    GPIO_Speed_25MHz = 1,
    GPIO_Speed_50MHz = 2,
    GPIO_Speed_100MHz = 3
};
enum GPIOOType_TypeDef : uint8_t { GPIO_OType_PP = 0, GPIO_OType_OD = 1 };
enum GPIOPuPd_TypeDef : uint8_t { GPIO_PuPd_NOPULL = 0, GPIO_PuPd_UP = 1, GPIO_PuPd_DOWN = 2 };
inline constexpr uint16_t GPIO_Pin(uint8_t n) { return static_cast<uint16_t>(1u << n); }
inline constexpr uint8_t GPIO_AF_TIM2 = 1;

struct GPIO_InitTypeDef {
    uint32_t GPIO_Pin;  // mask of the pins to set up
    GPIOMode_TypeDef GPIO_Mode;
    GPIOSpeed_TypeDef GPIO_Speed;
    GPIOOType_TypeDef GPIO_OType;
    GPIOPuPd_TypeDef GPIO_PuPd;
};

void GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init);
void GPIO_PinAFConfig(GPIO_TypeDef* port, uint8_t pinSource, uint8_t af);

// Timers.
inline constexpr uint16_t TIM_CounterMode_Up = 0;
inline constexpr uint16_t TIM_CKD_DIV1 = 0;
inline constexpr uint16_t TIM_IT_Update = 1;
inline constexpr uint16_t TIM_OCMode_PWM1 = 6;
inline constexpr uint16_t TIM_OutputState_Enable = 1;
inline constexpr uint16_t TIM_OCPolarity_High = 0;

struct TIM_TimeBaseInitTypeDef {
    uint16_t TIM_Prescaler;
    uint16_t TIM_CounterMode;
    uint32_t TIM_Period;
    uint16_t TIM_ClockDivision;
    uint8_t TIM_RepetitionCounter;  // advanced timers only; unused here
};

struct TIM_OCInitTypeDef {
    uint16_t TIM_OCMode;
    uint16_t TIM_OutputState;
    uint32_t TIM_Pulse;
    uint16_t TIM_OCPolarity;
};

void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init);
void TIM_ARRPreloadConfig(TIM_TypeDef* tim, FunctionalState state);
void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state);
void TIM_ITConfig(TIM_TypeDef* tim, uint16_t it, FunctionalState state);
void TIM_ClearITPendingBit(TIM_TypeDef* tim, uint16_t it);
void TIM_OC1Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init);
void TIM_OC2Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init);
void TIM_OC3Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init);
void TIM_OC4Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init);
void TIM_OC1PreloadConfig(TIM_TypeDef* tim, FunctionalState state);
void TIM_OC2PreloadConfig(TIM_TypeDef* tim, FunctionalState state);
void TIM_OC3PreloadConfig(TIM_TypeDef* tim, FunctionalState state);
void TIM_OC4PreloadConfig(TIM_TypeDef* tim, FunctionalState state);

// Interrupt controller.
inline constexpr uint8_t TIM7_IRQn = 55;
struct NVIC_InitTypeDef {
    uint8_t NVIC_IRQChannel;
    uint8_t NVIC_IRQChannelPreemptionPriority;
    uint8_t NVIC_IRQChannelSubPriority;
    FunctionalState NVIC_IRQChannelCmd;
};
void NVIC_Init(const NVIC_InitTypeDef* init);

// DAC.
inline constexpr uint32_t DAC_Channel_1 = 0;
inline constexpr uint32_t DAC_Channel_2 = 16;  // the channel's bit offset in DAC_CR
inline constexpr uint32_t DAC_Trigger_None = 0;
inline constexpr uint32_t DAC_WaveGeneration_None = 0;
inline constexpr uint32_t DAC_OutputBuffer_Enable = 0;  // BOFF clear
inline constexpr uint32_t DAC_OutputBuffer_Disable = zr_bits::DAC_CR_BOFF1;
inline constexpr uint32_t DAC_Align_12b_R = 0;

struct DAC_InitTypeDef {
    uint32_t DAC_Trigger;
    uint32_t DAC_WaveGeneration;
    uint32_t DAC_LFSRUnmask_TriangleAmplitude;
    uint32_t DAC_OutputBuffer;
};
void DAC_Init(uint32_t channel, const DAC_InitTypeDef* init);
void DAC_Cmd(uint32_t channel, FunctionalState state);
void DAC_SetChannel1Data(uint32_t align, uint16_t data);
void DAC_SetChannel2Data(uint32_t align, uint16_t data);
void DAC_SetDualChannelData(uint32_t align, uint16_t data2, uint16_t data1);

// The platform places the blocks: RCC, GPIOA, GPIOB, TIM2, TIM7, DAC, FLASH, PWR, SysTick, NVIC,
// SCB.
#include "zr_blocks.h"
