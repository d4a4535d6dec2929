// S3M engine (placeholder until the engine lands: refuses every module).
#pragma once
#include <cstdint>

#include "stm32_zr_mod_global.h"

struct s3m_player_t {
    uint16_t samplesPerTick;
};

extern s3m_player_t S3m_player;

uint8_t ZR_S3M_Init(ZR_MOD_File* modfile);
uint8_t ZR_S3M_Play(ZR_MOD_File* modfile, uint8_t loop);
void ZR_S3M_Mixer(ZR_MOD_File* modfile);
