// A program of its own: it loops a song through ZR_Modplayer_Fill and, every two seconds of
// sound, plays the song's first sample over it as a sound effect. The same source builds for the
// STM32F4 and for the host.
#include <cstdint>

#include "stm32_zr_modplayer.h"
#include "zr_chip.h"

extern ZR_MOD_File Own_Song;  // made from the module file by zr_add_song

int main() {
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&Own_Song);

    // The effect: sample (MOD) or instrument (S3M) 1 of the song, a little quieter, on the left.
    ZR_Effect_t effect{};
    const bool haveEffect = ZR_Modplayer_SampleEffect(1, &effect) == MODFILE_OK;
    effect.volume = 48;
    effect.panning = 32;

    constexpr uint32_t EFFECT_EVERY_FRAMES = 2 * 41016;
    uint32_t nextEffect = EFFECT_EVERY_FRAMES;
    for (;;) {
        ZR_Modplayer_Fill();  // at least every 12 ms; the rest of the time is the program's own
        const uint32_t frames = ZR_Modplayer_GetPosition().frames;
        if (haveEffect && frames >= nextEffect) {
            ZR_Modplayer_PlayEffect(&effect);
            nextEffect += EFFECT_EVERY_FRAMES;
        }
    }
}
