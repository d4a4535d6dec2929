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
//   CancelJump()            drops a jump still waiting for the next play step: 1 when there was
//                           one, else 0
//   RowCues(values, most)   the cues of the row being played, each channel's in turn (MOD and
//                           XM: E0x, value x; S3M: Zxx, value xx), at most `most` into `values`;
//                           their count
//   SaveState(area), RestoreState(area)
//                           the engine's records into `area` (ZR_x_STATE_BYTES) and back, so
//                           that a song set aside goes on exactly where it was
//   ScalePitch(scale)       the song's steps at `scale` (16.16) times their pitch: those set
//                           already and those that later play steps set. Called after a play
//                           step, for each play step while a pitch scale applies and once more
//                           when it is back at 1
//   GetPosition(position)   where the song is
//   SampleEffect(modfile, number, effect)
//                           sample `number` (from 1) as a sound effect: 0 done, 1 no such sample
//   Reset()                 the engine's records back to their power-on values (all zero)
// Each engine publishes them, with its name and the length of the current tick, as one constant
// record, ZR_Engine_t (ZR_ENGINE_RECORD, in the engine's header), which is all the player control
// knows of it.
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

// The shared fields every engine's sequencer record begins with (stm32_zr_effect_core.h).
struct zr_sequencer_t;

// Where the song is: the order position and pattern of the row being played, that row, and the
// frames the song has made since it started (those still in the ring included; the count wraps
// after 2^32 frames, some 29 hours). Before the first row: order position 0, row 0. The engines
// fill the first three, the player control the frame count.
struct ZR_Position_t {
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
    uint32_t frames;
};

// Where an order jump that the game asks for lands: at the next play step (as SetOrder), or on
// the first frame of the next row, of the next beat (a row whose number is a multiple of the
// beat's rows, or the pattern's end), or of the row after the pattern's end.
enum ZR_JumpAt_t : uint8_t {
    ZR_JUMP_NEXT_TICK = 0,
    ZR_JUMP_NEXT_ROW = 1,
    ZR_JUMP_NEXT_BEAT = 2,
    ZR_JUMP_PATTERN_END = 3,
};

// The song's tempo and pitch scales (ZR_Modplayer_SetTempoScale, SetPitchScale), 16.16 fixed
// point: ZR_SCALE_UNITY (65,536) plays it as written, 2 x ZR_SCALE_UNITY twice as fast or an
// octave higher; ZR_SCALE_LOWEST (a quarter) to ZR_SCALE_HIGHEST (four times), in steps of
// 1/65,536.
inline constexpr uint32_t ZR_SCALE_UNITY = 1u << 16;
inline constexpr uint32_t ZR_SCALE_LOWEST = ZR_SCALE_UNITY / 4;
inline constexpr uint32_t ZR_SCALE_HIGHEST = ZR_SCALE_UNITY * 4;

// One engine as the player control sees it. The player offers a module to each engine of its
// table in turn and keeps the record of the one that accepts it; every later call goes through
// that record.
struct ZR_Engine_t {
    const char* name;  // "MOD", "S3M": the format, as the tools show it
    uint8_t (*init)(ZR_MOD_File* modfile);
    uint8_t (*play)(ZR_MOD_File* modfile, uint8_t loop);
    // The current tick's length in frames, read after `play` (a tempo change in the tick's row
    // counts for that tick); 0 stands for 65,536.
    uint16_t (*samplesPerTick)();
    void (*mixer)(ZR_MOD_File* modfile);
    void (*mixerBlock)(ZR_MOD_File* modfile, uint32_t frames);
    uint8_t (*setOrder)(uint8_t order);
    void (*getPosition)(ZR_Position_t* position);
    uint8_t (*sampleEffect)(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect);
    void (*reset)();
    uint8_t (*cancelJump)();
    uint8_t (*rowCues)(uint8_t* values, uint8_t most);
    void (*saveState)(uint8_t* area);
    void (*restoreState)(const uint8_t* area);
    void (*scalePitch)(uint32_t scale);
    // For the tools that follow a song row by row: the engine's sequencer record (its place in
    // the song: tick, speed, rows, order positions, pattern delay and loops), and its order table
    // (the pattern at each order position, `orderSlots` entries).
    const zr_sequencer_t* sequencer;
    const uint8_t* orders;
    uint16_t orderSlots;
};

#define ZR_ENGINE_CALLS(ENGINE)                                                                          \
    uint8_t ZR_##ENGINE##_Init(ZR_MOD_File* modfile);                                                    \
    uint8_t ZR_##ENGINE##_Play(ZR_MOD_File* modfile, uint8_t loop);                                      \
    void ZR_##ENGINE##_Mixer(ZR_MOD_File* modfile);                                                      \
    void ZR_##ENGINE##_MixerBlock(ZR_MOD_File* modfile, uint32_t frames);                                \
    uint8_t ZR_##ENGINE##_SetOrder(uint8_t order);                                                       \
    void ZR_##ENGINE##_GetPosition(ZR_Position_t* position);                                             \
    uint8_t ZR_##ENGINE##_SampleEffect(const ZR_MOD_File* modfile, uint8_t number, ZR_Effect_t* effect); \
    uint16_t ZR_##ENGINE##_SamplesPerTick();                                                             \
    void ZR_##ENGINE##_Reset();                                                                          \
    uint8_t ZR_##ENGINE##_CancelJump();                                                                  \
    uint8_t ZR_##ENGINE##_RowCues(uint8_t* values, uint8_t most);                                        \
    void ZR_##ENGINE##_SaveState(uint8_t* area);                                                         \
    void ZR_##ENGINE##_RestoreState(const uint8_t* area);                                                \
    void ZR_##ENGINE##_ScalePitch(uint32_t scale);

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

// The engine record of ENGINE's calls (ZR_ENGINE_CALLS), `name` its format's name, over its
// sequencer record and order table: ZR_MOD_Engine, say. A constant of the engine's header, so
// that the player control, which picks the engine from a constant table of these, calls each
// member directly and an image keeps only the members that its program calls (a program that
// mixes by Fill keeps no frame mixer, one that never asks for a sample as an effect keeps none).
#define ZR_ENGINE_RECORD(ENGINE, formatName, sequencerRecord, orderTable) \
    inline constexpr ZR_Engine_t ZR_##ENGINE##_Engine = {                 \
        formatName,                                                       \
        ZR_##ENGINE##_Init,                                               \
        ZR_##ENGINE##_Play,                                               \
        ZR_##ENGINE##_SamplesPerTick,                                     \
        ZR_##ENGINE##_Mixer,                                              \
        ZR_##ENGINE##_MixerBlock,                                         \
        ZR_##ENGINE##_SetOrder,                                           \
        ZR_##ENGINE##_GetPosition,                                        \
        ZR_##ENGINE##_SampleEffect,                                       \
        ZR_##ENGINE##_Reset,                                              \
        ZR_##ENGINE##_CancelJump,                                         \
        ZR_##ENGINE##_RowCues,                                            \
        ZR_##ENGINE##_SaveState,                                          \
        ZR_##ENGINE##_RestoreState,                                       \
        ZR_##ENGINE##_ScalePitch,                                         \
        &(sequencerRecord),                                               \
        (orderTable),                                                     \
        static_cast<uint16_t>(sizeof(orderTable)),                        \
    };
