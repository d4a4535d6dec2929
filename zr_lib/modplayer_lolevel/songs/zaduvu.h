// The module built into the firmware. The build generates the array and its descriptor from
// the module file chosen with ZR_SONG (by default monsterz--music.s3m beside this header).
#pragma once
#include <cstdint>

#include "stm32_zr_mod_global.h"

extern const uint8_t MOD_File_Zaduvu_Table[];
extern ZR_MOD_File MOD_File_Zaduvu;
