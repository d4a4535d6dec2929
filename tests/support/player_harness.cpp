#include "support/player_harness.h"

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "zr_chip.h"
#include "zr_sim.h"

namespace zr_test {

namespace {

// Mirror of the player control's tick countdown (frames still to be mixed in the current
// tick). The harness keeps it in step by ending every run on a tick boundary, so each run
// starts with the player's own countdown at 0, as it is after power-up.
uint16_t framesLeftInTick = 0;

uint16_t engineSamplesPerTick() { return ZR_Modplayer_Engine()->samplesPerTick(); }

}  // namespace

HarnessRun harnessPlay(ZR_MOD_File* file, const HarnessOptions& options) {
    harnessInitOnce();
    HarnessRun run;
    // A player left playing by someone else is stopped first; starting needs INIT_OK or STOP.
    ZR_Modplayer_Stop();
    run.startResult = options.loop ? ZR_Modplayer_PlayLoop(file) : ZR_Modplayer_PlaySingle(file);
    const uint64_t maxFrames = options.maxFrames ? options.maxFrames : uint64_t{30} * 60 * 41016;

    auto sendOne = [&] {
        if (zr_sim::tim7Update()) {
            run.framesOutput++;
            if (options.onOutput) options.onOutput(zr_sim::dacOutput1(), zr_sim::dacOutput2());
        }
    };

    bool endRequested = false;
    while (run.startResult == MODFILE_OK && modplayer_status == MODPLAYER_PLAY) {
        if (ZR_Ring_IsFull()) {
            sendOne();
            continue;
        }
        const bool tickStarts = framesLeftInTick == 0;
        const uint64_t frameBefore = run.framesMixed;
        const MODPLAYER_STATUS_t status = ZR_Modplayer_PlayDo();
        if (tickStarts) {
            if (status == MODPLAYER_STOP) break;  // the song ended: no tick ran, no frame was mixed
            run.ticks++;
            framesLeftInTick = engineSamplesPerTick();
            if (options.onTick && !options.onTick(frameBefore)) {
                endRequested = true;
                run.stoppedByCallback = true;
            }
        }
        run.framesMixed++;
        framesLeftInTick--;
        if (run.framesMixed >= maxFrames) endRequested = true;
        if (endRequested && framesLeftInTick == 0) {
            ZR_Modplayer_Stop();
            break;
        }
    }
    // Let the interrupt play out what the ring still holds.
    while (ZR_Ring_LoadWritePos() != ZR_Ring_LoadReadPos()) sendOne();
    run.finalStatus = modplayer_status;
    return run;
}

}  // namespace zr_test
