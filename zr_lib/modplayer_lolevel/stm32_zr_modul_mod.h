// MOD engine (placeholder until the engine lands: refuses every module).
#pragma once
#include <cstdint>

#include "stm32_zr_mod_global.h"

struct mod_player_t {
    uint16_t samplesPerTick;
};

extern mod_player_t Mod_player;

uint8_t ZR_MOD_Init(ZR_MOD_File* modfile);
uint8_t ZR_MOD_Play(ZR_MOD_File* modfile, uint8_t loop);
void ZR_MOD_Mixer(ZR_MOD_File* modfile);
