#include "stm32_zr_modul_mod.h"

mod_player_t Mod_player;

uint8_t ZR_MOD_Init(ZR_MOD_File*) { return 1; }
uint8_t ZR_MOD_Play(ZR_MOD_File*, uint8_t) { return 0; }
void ZR_MOD_Mixer(ZR_MOD_File*) {}
