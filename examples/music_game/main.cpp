// A game whose music follows it: the built-in song changes section on the beat at fixed times, a
// fanfare interrupts it once and gives it back where it was, its tempo rises with the danger, and
// an engine's hum follows a moving object across the stereo field with its pitch. Between two
// passes the game does its own work; ZR_Modplayer_Fill keeps the ring full.
#include "music_game.h"
#include "songs/zaduvu.h"
#include "zr_chip.h"

namespace {

// The song set aside while the fanfare plays.
ZR_SongSave_t songSave;

// The game's own work in one pass of its loop (input, physics, drawing): nothing here.
[[gnu::noinline]] void gameStep() { __asm__ volatile(""); }

}  // namespace

int main() {
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&MOD_File_Zaduvu);
    music_game::Game game;
    for (;;) {
        music_game::pass(game, songSave);
        ZR_Modplayer_Fill();
        gameStep();
    }
}
