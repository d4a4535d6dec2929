// Output driver for the two 12-bit DAC channels: channel 1 on PA4, channel 2 on PA5.
#pragma once
#include <cstdint>

enum DAC_MODE_t : uint8_t { SINGLE_DAC1 = 0, SINGLE_DAC2 = 1, DUAL_DAC = 2 };

extern DAC_MODE_t akt_dac_mode;

void ZR_DAC_Init(DAC_MODE_t mode);
void ZR_DAC_SetDAC1(uint16_t wert);
void ZR_DAC_SetDAC2(uint16_t wert);
void ZR_DAC_SetDAC1u2(uint16_t dacwert_1, uint16_t dacwert_2);
