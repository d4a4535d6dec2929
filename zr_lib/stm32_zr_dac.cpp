#include "stm32_zr_dac.h"

#include "zr_chip.h"
#include "zr_platform.h"

DAC_MODE_t akt_dac_mode;

namespace {

// Caps a value at 4095. On the Cortex-M4 this is one unsigned saturation to 12 bits (USAT),
// which the compiler does not find from the comparison because the value cannot be negative.
uint16_t clampToDac(uint16_t wert) { return static_cast<uint16_t>(ZR_SatU<12>(wert)); }

void P_DAC_InitPin(uint8_t pin) {
    RCC_AHB1PeriphClockCmd(zr_bits::RCC_AHB1Periph_GPIOA, ENABLE);
    // Analogue mode ignores speed and output type, so only mode and pull are set.
    GPIO_InitTypeDef io{};
    io.GPIO_Pin = GPIO_Pin(pin);
    io.GPIO_Mode = GPIO_Mode_AN;
    io.GPIO_PuPd = GPIO_PuPd_NOPULL;
    GPIO_Init(GPIOA, &io);
}

void P_DAC_InitChannel(uint32_t channel) {
    RCC_APB1PeriphClockCmd(zr_bits::RCC_APB1Periph_DAC, ENABLE);
    // No trigger: the output follows each data write at once.
    DAC_InitTypeDef dac{};
    dac.DAC_Trigger = DAC_Trigger_None;
    dac.DAC_WaveGeneration = DAC_WaveGeneration_None;
    dac.DAC_OutputBuffer = DAC_OutputBuffer_Enable;
    DAC_Init(channel, &dac);
    DAC_Cmd(channel, ENABLE);
}

void P_DAC1_InitIO() { P_DAC_InitPin(4); }
void P_DAC2_InitIO() { P_DAC_InitPin(5); }
void P_DAC1_InitDAC() { P_DAC_InitChannel(DAC_Channel_1); }
void P_DAC2_InitDAC() { P_DAC_InitChannel(DAC_Channel_2); }

}  // namespace

void ZR_DAC_Init(DAC_MODE_t mode) {
    akt_dac_mode = mode;
    if (mode == SINGLE_DAC1 || mode == DUAL_DAC) {
        P_DAC1_InitIO();
        P_DAC1_InitDAC();
        ZR_DAC_SetDAC1(0);
    }
    if (mode == SINGLE_DAC2 || mode == DUAL_DAC) {
        P_DAC2_InitIO();
        P_DAC2_InitDAC();
        ZR_DAC_SetDAC2(0);
    }
}

void ZR_DAC_SetDAC1(uint16_t wert) {
    if (akt_dac_mode == SINGLE_DAC2) return;
    DAC_SetChannel1Data(DAC_Align_12b_R, clampToDac(wert));
}

void ZR_DAC_SetDAC2(uint16_t wert) {
    if (akt_dac_mode == SINGLE_DAC1) return;
    DAC_SetChannel2Data(DAC_Align_12b_R, clampToDac(wert));
}

void ZR_DAC_SetDAC1u2(uint16_t dacwert_1, uint16_t dacwert_2) {
    if (akt_dac_mode != DUAL_DAC) return;
    DAC_SetDualChannelData(DAC_Align_12b_R, clampToDac(dacwert_2), clampToDac(dacwert_1));
}
