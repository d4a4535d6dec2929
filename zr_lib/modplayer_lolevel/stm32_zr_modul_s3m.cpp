#include "stm32_zr_modul_s3m.h"

s3m_player_t S3m_player;

uint8_t ZR_S3M_Init(ZR_MOD_File*) { return 1; }
uint8_t ZR_S3M_Play(ZR_MOD_File*, uint8_t) { return 0; }
void ZR_S3M_Mixer(ZR_MOD_File*) {}
