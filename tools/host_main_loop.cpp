// The main-loop side of the host start-up (platform/host/host_startup.cpp).
//
// main.cpp and the examples' main() are compiled for the host with their work-function calls
// renamed (see tools/CMakeLists.txt and examples/CMakeLists.txt): ZR_Modplayer_PlayDo() and
// ZR_Modplayer_Fill() reach zr_host_PlayDo() and zr_host_Fill() below, which call the real work
// function and note the state it returns, so that the interrupt side knows when the main loop can
// produce no more frames.
#include <atomic>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "stm32_zr_modplayer.h"
#include "zr_host_startup.h"

MODPLAYER_STATUS_t zr_host_PlayDo();
MODPLAYER_STATUS_t zr_host_Fill();

namespace {

// The main loop can produce no more frames: its last work step found the player not playing.
// Until the first step has run this stays false, so nothing is sent before the song starts.
std::atomic<bool> producerStalled{false};

bool ringFull() { return static_cast<uint16_t>((ZR_Ring_LoadWritePos() + 1) % ZR_RING_SIZE) == ZR_Ring_LoadReadPos(); }

// After a work-function call: the main loop makes no more frames once the song does not play and
// no effect voice sounds.
MODPLAYER_STATUS_t noteProducer(MODPLAYER_STATUS_t status) {
    producerStalled.store(status != MODPLAYER_PLAY && ZR_Modplayer_EffectsPlaying() == 0, std::memory_order_release);
    zr_host_startup::afterWorkStep();
    return status;
}

}  // namespace

// So the output is exactly the frames the player mixes, in order and without gaps however the
// host schedules the two threads, followed by the held value once nothing more comes.
bool zr_host_startup::mainLoopAhead() { return ringFull() || producerStalled.load(std::memory_order_acquire); }

MODPLAYER_STATUS_t zr_host_PlayDo() { return noteProducer(ZR_Modplayer_PlayDo()); }

MODPLAYER_STATUS_t zr_host_Fill() { return noteProducer(ZR_Modplayer_Fill()); }
