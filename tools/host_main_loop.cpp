// The main-loop side of the host start-up (platform/host/host_startup.cpp): the part that knows
// the ring, so that the platform layer needs none of it.
#include "zr_host_startup.h"
#include "zr_ring.h"
#include "zr_sim.h"

// So the output is exactly the frames the player mixes, in order and without gaps however the
// host schedules the two threads, followed by the held value once nothing more comes.
bool zr_host_startup::mainLoopAhead() {
    const bool ringFull = static_cast<uint16_t>((ZR_Ring_LoadWritePos() + 1) % ZR_RING_SIZE) == ZR_Ring_LoadReadPos();
    return ringFull || zr_sim::mainLoopStalled();
}
