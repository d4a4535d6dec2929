// The demo firmware: bring the clocks up, set the player up, and loop the built-in song for ever.
#include "songs/zaduvu.h"
#include "stm32_zr_modplayer.h"
#include "zr_chip.h"

int main() {
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&MOD_File_Zaduvu);
    for (;;) {
        ZR_Modplayer_PlayDo();
    }
}
