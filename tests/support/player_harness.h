// Plays a module image through the real player control on the simulated chip: ZR_Modplayer_Init
// once per process, then ZR_Modplayer_PlaySingle or ZR_Modplayer_PlayLoop, and
// ZR_Modplayer_PlayDo over and over, the ring being drained by simulated TIM7 updates so that
// the real TIM7_IRQHandler and the DAC driver run. Engine-neutral: whichever engine accepts
// the image plays it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "stm32_zr_modplayer.h"
#include "support/chip_start.h"

namespace zr_test {

struct HarnessRun {
    MOD_FILE_t startResult = MODFILE_ERROR;  // answer of PlaySingle / PlayLoop
    MODPLAYER_STATUS_t finalStatus = MODPLAYER_NO_INIT;
    uint64_t framesMixed = 0;   // frames the mixer appended to the ring
    uint64_t framesOutput = 0;  // frames the interrupt sent to the DAC
    uint64_t ticks = 0;         // engine play steps that ran
    bool stoppedByCallback = false;
};

struct HarnessOptions {
    bool loop = false;       // PlayLoop instead of PlaySingle
    uint64_t maxFrames = 0;  // stop after this many mixed frames (0: 30 minutes of output)
    // Called right after each engine play step (each tick), with the index of the tick's first
    // frame (the number of frames mixed before it). Returning false ends the run (the player is
    // then stopped with ZR_Modplayer_Stop).
    std::function<bool(uint64_t tickFrame)> onTick;
    // Called for every frame the interrupt sends, with the two DAC output values.
    std::function<void(uint16_t left, uint16_t right)> onOutput;
};

// Plays `file` (which must outlive the call) until the player stops, the callback ends the run
// or maxFrames frames have been mixed. At the end the ring is drained, and the player is left
// in MODPLAYER_STOP (stopped by the harness if it was still playing), ready for the next start.
HarnessRun harnessPlay(ZR_MOD_File* file, const HarnessOptions& options);

}  // namespace zr_test
