// A game's main loop around the player: the built-in song is the level's music, a blip sounds
// every second (a coin picked up, say), and when the level is over after a minute the music fades
// out over two seconds and stops, and one more blip sounds alone. Between two passes the game
// does its own work; ZR_Modplayer_Fill keeps the ring full as long as a pass takes less than the
// ring's 12 ms.
#include "game_sounds.h"
#include "songs/zaduvu.h"
#include "stm32_zr_modplayer.h"
#include "zr_chip.h"

namespace {

constexpr uint32_t FRAMES_PER_SECOND = 41016;
constexpr uint32_t LEVEL_FRAMES = 60 * FRAMES_PER_SECOND;
constexpr uint32_t FADE_FRAMES = 2 * FRAMES_PER_SECOND;

// The game's own work in one pass of its loop (input, physics, drawing): nothing here.
[[gnu::noinline]] void gameStep() { __asm__ volatile(""); }

}  // namespace

int main() {
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&MOD_File_Zaduvu);
    const ZR_Effect_t blip = game::blipEffect();
    uint32_t nextBlip = 0;
    bool levelOver = false;
    for (;;) {
        // The song's frames are the game's clock here (they run up to 511 frames ahead of the DAC).
        const uint32_t now = ZR_Modplayer_GetPosition().frames;
        if (!levelOver && now >= nextBlip) {
            ZR_Modplayer_PlayEffect(&blip);
            nextBlip += FRAMES_PER_SECOND;
        }
        if (!levelOver && now >= LEVEL_FRAMES) {
            ZR_Modplayer_FadeTo(0, FADE_FRAMES);
            levelOver = true;
        }
        if (levelOver && modplayer_status == MODPLAYER_PLAY && ZR_Modplayer_GetVolume() == 0) {
            ZR_Modplayer_Stop();
            ZR_Modplayer_PlayEffect(&blip);  // the level's end: the effect alone, no music
        }
        ZR_Modplayer_Fill();
        gameStep();
    }
}
