#include "support/engine_doubles.h"

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"

mod_t Mod;
mod_player_t Mod_player;
s3m_t S3m;
s3m_player_t S3m_player;

namespace zr_test {

EngineDouble modEngine;
EngineDouble s3mEngine;
std::vector<std::string> callOrder;
int framesMixed = 0;

// Call this before setting results for a test, because it also returns initResult and playResult
// to their defaults.
void resetEngineDoubles() {
    modEngine = {};
    s3mEngine = {};
    callOrder.clear();
    framesMixed = 0;
}

}  // namespace zr_test

namespace {

using zr_test::EngineDouble;

// What each double does on each entry point, the same for both engines.
uint8_t doubleInit(EngineDouble& e, const char* name, ZR_MOD_File* f) {
    zr_test::callOrder.push_back(name);
    e.initCalls++;
    e.lastFile = f;
    return e.initResult;
}
uint8_t doublePlay(EngineDouble& e, ZR_MOD_File* f, uint8_t loop) {
    e.playCalls++;
    // Stamps the tick with the frames mixed so far: a tick, 820 frames and another tick record 0
    // and 820.
    e.playAtFrame.push_back(zr_test::framesMixed);
    e.lastLoopFlag = loop;
    e.lastFile = f;
    return e.playResult;
}
void doubleMix(EngineDouble& e) {
    e.mixerCalls++;
    zr_test::framesMixed++;
    // Both sides get 2048, the level of silence, so the ring still fills at one frame per call.
    ZR_Ring_Push(2048, 2048);
}

}  // namespace

uint8_t ZR_MOD_Init(ZR_MOD_File* f) { return doubleInit(zr_test::modEngine, "MOD init", f); }
uint8_t ZR_MOD_Play(ZR_MOD_File* f, uint8_t loop) { return doublePlay(zr_test::modEngine, f, loop); }
void ZR_MOD_Mixer(ZR_MOD_File*) { doubleMix(zr_test::modEngine); }
uint8_t ZR_S3M_Init(ZR_MOD_File* f) { return doubleInit(zr_test::s3mEngine, "S3M init", f); }
uint8_t ZR_S3M_Play(ZR_MOD_File* f, uint8_t loop) { return doublePlay(zr_test::s3mEngine, f, loop); }
void ZR_S3M_Mixer(ZR_MOD_File*) { doubleMix(zr_test::s3mEngine); }
void ZR_MOD_MixerBlock(ZR_MOD_File*, uint32_t frames) {
    while (frames-- != 0) doubleMix(zr_test::modEngine);
}
void ZR_S3M_MixerBlock(ZR_MOD_File*, uint32_t frames) {
    while (frames-- != 0) doubleMix(zr_test::s3mEngine);
}
// The game API's entry points: no order to go to, no position, no sample to lend.
uint8_t ZR_MOD_SetOrder(uint8_t) { return 0; }
void ZR_MOD_GetPosition(ZR_Position_t*) {}
uint8_t ZR_MOD_SampleEffect(const ZR_MOD_File*, uint8_t, ZR_Effect_t*) { return 1; }
uint8_t ZR_S3M_SetOrder(uint8_t) { return 0; }
void ZR_S3M_GetPosition(ZR_Position_t*) {}
uint8_t ZR_S3M_SampleEffect(const ZR_MOD_File*, uint8_t, ZR_Effect_t*) { return 1; }
// The tick's length, from the sequencer record the test sets; nothing to reset.
uint16_t ZR_MOD_SamplesPerTick() { return Mod_player.samplesPerTick; }
void ZR_MOD_Reset() {}
uint16_t ZR_S3M_SamplesPerTick() { return S3m_player.samplesPerTick; }
void ZR_S3M_Reset() {}

// The XM engine refuses every image here: the suites of the doubles play MOD and S3M only. Its
// record names its position and order table, which are defined here for it.
xm_t Xm;
zr_sequencer_t Xm_position;
uint8_t ZR_XM_Init(ZR_MOD_File*) { return 1; }
uint8_t ZR_XM_Play(ZR_MOD_File*, uint8_t) { return 1; }
uint16_t ZR_XM_SamplesPerTick() { return 0; }
void ZR_XM_Mixer(ZR_MOD_File*) {}
void ZR_XM_MixerBlock(ZR_MOD_File*, uint32_t) {}
uint8_t ZR_XM_SetOrder(uint8_t) { return 1; }
void ZR_XM_GetPosition(ZR_Position_t*) {}
uint8_t ZR_XM_SampleEffect(const ZR_MOD_File*, uint8_t, ZR_Effect_t*) { return 1; }
void ZR_XM_Reset() {}

// The game's jumps, cues, saved songs and pitch scale: nothing waits, no cue, nothing to keep or
// to scale.
uint8_t ZR_MOD_CancelJump() { return 0; }
uint8_t ZR_MOD_RowCues(uint8_t*, uint8_t) { return 0; }
void ZR_MOD_SaveState(uint8_t*) {}
void ZR_MOD_RestoreState(const uint8_t*) {}
uint8_t ZR_S3M_CancelJump() { return 0; }
uint8_t ZR_S3M_RowCues(uint8_t*, uint8_t) { return 0; }
void ZR_S3M_SaveState(uint8_t*) {}
void ZR_S3M_RestoreState(const uint8_t*) {}
uint8_t ZR_XM_CancelJump() { return 0; }
uint8_t ZR_XM_RowCues(uint8_t*, uint8_t) { return 0; }
void ZR_XM_SaveState(uint8_t*) {}
void ZR_XM_RestoreState(const uint8_t*) {}
void ZR_MOD_ScalePitch(uint32_t) {}
void ZR_S3M_ScalePitch(uint32_t) {}
void ZR_XM_ScalePitch(uint32_t) {}
