// An application that has other work to do: it loops the built-in song and, between two calls
// of ZR_Modplayer_Fill, works on something else for about 5 ms at a time (here a checksum over a
// block of RAM, a stand-in for drawing a screen or reading sensors). Each Fill call tops the ring
// up to its 511 frames (12.46 ms), so a pass of up to some 12 ms between two calls loses no frame.
#include <cstdint>

#include "songs/zaduvu.h"
#include "stm32_zr_modplayer.h"
#include "zr_chip.h"

namespace {

// About 5 ms of work on the chip: 168 MHz x 5 ms = 840,000 cycles, some 6 per pass of the loop.
// (The build may set another amount.)
#ifndef FILL_LOOP_WORK_PASSES
#define FILL_LOOP_WORK_PASSES 140000
#endif
constexpr uint32_t WORK_PASSES = FILL_LOOP_WORK_PASSES;

uint32_t workArea[64];
volatile uint32_t workResult;  // kept, so that the work is not optimised away

[[gnu::noinline]] void otherWork() {
    uint32_t sum = workResult;
    for (uint32_t i = 0; i < WORK_PASSES; ++i) sum = (sum << 1 | sum >> 31) ^ workArea[i % 64];
    workResult = sum;
}

}  // namespace

int main() {
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&MOD_File_Zaduvu);
    for (;;) {
        ZR_Modplayer_Fill();
        otherWork();
    }
}
