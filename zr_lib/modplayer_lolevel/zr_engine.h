// The interface every engine offers: the calls the player control makes and the steps they are
// built of. Each engine declares them under its own names, the calls with
// ZR_ENGINE_CALLS(MOD) (ZR_MOD_Init, ZR_MOD_Play, ...) and the steps with ZR_ENGINE_STEPS(mod)
// (mod_loadHeader, ...), so that what they take and give is written once, here.
//
// The calls, for the player control:
//   Init(modfile)           takes the module: header, sample places, sequencer start; 0, or the
//                           engine's refusal code (MOD_LOAD_..., S3M_LOAD_...)
//   Play(modfile, loop)     one play step (a row start or a tick's commands); 1 where a song
//                           played once (loop 0) has ended, else 0
//   Mixer(modfile)          one frame of every channel into the ring
//   MixerBlock(modfile, frames)
//                           `frames` frames at once, exactly as that many Mixer calls make them.
//                           The ring must have that many free slots, side by side from writePos
//                           (no wrap inside the block).
// and the game's, through the player control:
//   SetOrder(order)         a jump to row 0 of an order position at the next play step: 0
//                           accepted, 1 beyond the song
//   GetPosition(position)   where the song is
//   SampleEffect(modfile, number, effect)
//                           sample `number` (from 1) as a sound effect: 0 done, 1 no such sample
//
// The steps, reachable for tests:
//   loadHeader(modfile)     reads and checks the header: 0, or the refusal code
//   loadSamples()           hands each sample's place in the image, and its loop, to the mixer
//   loadPattern(modfile, pattern)
//                           decodes a pattern into the sequencer's current pattern
//   initVar()               the sequencer and the mixer channels as the module starts
//   processRow()            the row's first tick: cells, row commands
//   processTick()           a later tick: the tick commands
#pragma once

#include <cstdint>

#include "stm32_zr_mod_global.h"

#define ZR_ENGINE_CALLS(ENGINE)                                           \
    uint8_t ZR_##ENGINE##_Init(ZR_MOD_File* modfile);                     \
    uint8_t ZR_##ENGINE##_Play(ZR_MOD_File* modfile, uint8_t loop);       \
    void ZR_##ENGINE##_Mixer(ZR_MOD_File* modfile);                       \
    void ZR_##ENGINE##_MixerBlock(ZR_MOD_File* modfile, uint32_t frames); \
    uint8_t ZR_##ENGINE##_SetOrder(uint8_t order);                        \
    void ZR_##ENGINE##_GetPosition(ZR_Position_t* position);              \
    uint8_t ZR_##ENGINE##_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect);

#define ZR_ENGINE_STEPS(engine)                                       \
    uint8_t engine##_loadHeader(ZR_MOD_File* modfile);                \
    void engine##_loadSamples();                                      \
    void engine##_loadPattern(ZR_MOD_File* modfile, uint8_t pattern); \
    void engine##_initVar();                                          \
    void engine##_processRow();                                       \
    void engine##_processTick();

// Init as every engine makes it of its steps: the header read and checked (a refusal is given
// back as it is), the samples placed, the sequencer set to start.
[[gnu::always_inline]] inline uint8_t zr_initEngine(ZR_MOD_File* modfile, uint8_t (*loadHeader)(ZR_MOD_File*),
                                                    void (*loadSamples)(), void (*initVar)()) {
    const uint8_t result = loadHeader(modfile);
    if (result != 0) return result;
    loadSamples();
    initVar();
    return 0;
}
