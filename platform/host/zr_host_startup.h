// The host start-up of the demo firmware and the examples (host_startup.cpp) and the program's
// main-loop side (tools/host_main_loop.cpp). The start-up owns the output and the simulated TIM7;
// the main-loop side is the part that knows the player, so the platform layer needs none of it.
#pragma once

namespace zr_host_startup {

// Supplied by the main-loop side: the main loop is as far ahead as it can get (the ring is full,
// or the player makes no more frames). A period of TIM7 starts only then.
bool mainLoopAhead();

}  // namespace zr_host_startup
