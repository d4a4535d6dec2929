// The simulated chip and the player brought up as the reset entry and main would: header only,
// so that the fuzz targets share it with the suites.
#pragma once

#include "stm32_zr_modplayer.h"
#include "zr_chip.h"
#include "zr_sim.h"

namespace zr_test {

// Brings the simulated chip up (SystemInit) and calls ZR_Modplayer_Init, the first time only in
// a process.
inline void harnessInitOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    zr_sim::reset();
    SystemInit();
    ZR_Modplayer_Init();
}

}  // namespace zr_test
