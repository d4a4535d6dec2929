// The player control's state machine and pacing, against small engine doubles whose answers
// each test sets.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "stm32_zr_modplayer.h"
#include "support/engine_doubles.h"
#include "zr_sim.h"

using namespace zr_test;

namespace {

// The tests only hand this module over and compare its address; whether it counts as a MOD or an
// S3M is decided by the results set in the doubles, not by these bytes.
uint8_t dummyBytes[4];
ZR_MOD_File someModule{dummyBytes, sizeof dummyBytes};

// Frames waiting in the ring.
uint16_t ringLevel() { return static_cast<uint16_t>((SoundBuffer.writePos - SoundBuffer.readPos) % ZR_RING_SIZE); }

// Stands in for the output side by marking each waiting frame as read. The ring holds at most 511
// frames, so any test that runs longer than that has to drain it or PlayDo stops making progress.
void drainRing() { SoundBuffer.readPos = SoundBuffer.writePos; }

class PlayerControl : public ::testing::Test {
protected:
    // Every test starts from the player's power-on state (the tick countdown at 0, the ring
    // empty), set up on the simulated chip.
    void SetUp() override {
        zr_sim::reset();
        ZR_Modplayer_Reset();
        resetEngineDoubles();
        Mod_player.samplesPerTick = 820;
        S3m_player.samplesPerTick = 820;
        modplayer_status = MODPLAYER_INIT_OK;
    }

    // Starts `someModule` on the MOD double.
    void startMod(bool loop = false) {
        // Result 0 means that the engine accepts the module. The status must be INIT_OK or STOP
        // here, otherwise the start is refused with MODFILE_NOTREADY and the assertion fails.
        modEngine.initResult = 0;
        ASSERT_EQ(loop ? ZR_Modplayer_PlayLoop(&someModule) : ZR_Modplayer_PlaySingle(&someModule), MODFILE_OK);
    }
};

// ---- State table ---------------------------------------------------------------------------

enum class Call { Init, PlaySingle, PlayLoop, PlayDo, Pause, Resume, Stop };

// One row of the table: the status before the call, the call, and the status expected after it.
// For PlayDo, `to` is also the expected return value.
struct Transition {
    MODPLAYER_STATUS_t from;
    Call call;
    MODPLAYER_STATUS_t to;
};

// Every state against every call (the module is accepted by the MOD engine where a start is
// allowed). Init in a state other than NO_INIT does nothing.
// clang-format off
constexpr std::array<Transition, 35> kTransitions{{
    {MODPLAYER_NO_INIT, Call::Init, MODPLAYER_INIT_OK},
    {MODPLAYER_NO_INIT, Call::PlaySingle, MODPLAYER_NO_INIT},
    {MODPLAYER_NO_INIT, Call::PlayLoop, MODPLAYER_NO_INIT},
    {MODPLAYER_NO_INIT, Call::PlayDo, MODPLAYER_NO_INIT},
    {MODPLAYER_NO_INIT, Call::Pause, MODPLAYER_NO_INIT},
    {MODPLAYER_NO_INIT, Call::Resume, MODPLAYER_NO_INIT},
    {MODPLAYER_NO_INIT, Call::Stop, MODPLAYER_NO_INIT},
    {MODPLAYER_INIT_OK, Call::Init, MODPLAYER_INIT_OK},
    {MODPLAYER_INIT_OK, Call::PlaySingle, MODPLAYER_PLAY},
    {MODPLAYER_INIT_OK, Call::PlayLoop, MODPLAYER_PLAY},
    {MODPLAYER_INIT_OK, Call::PlayDo, MODPLAYER_INIT_OK},
    {MODPLAYER_INIT_OK, Call::Pause, MODPLAYER_INIT_OK},
    {MODPLAYER_INIT_OK, Call::Resume, MODPLAYER_INIT_OK},
    {MODPLAYER_INIT_OK, Call::Stop, MODPLAYER_INIT_OK},
    {MODPLAYER_PLAY, Call::Init, MODPLAYER_PLAY},
    {MODPLAYER_PLAY, Call::PlaySingle, MODPLAYER_PLAY},
    {MODPLAYER_PLAY, Call::PlayLoop, MODPLAYER_PLAY},
    {MODPLAYER_PLAY, Call::PlayDo, MODPLAYER_PLAY},
    {MODPLAYER_PLAY, Call::Pause, MODPLAYER_PAUSE},
    {MODPLAYER_PLAY, Call::Resume, MODPLAYER_PLAY},
    {MODPLAYER_PLAY, Call::Stop, MODPLAYER_STOP},
    {MODPLAYER_PAUSE, Call::Init, MODPLAYER_PAUSE},
    {MODPLAYER_PAUSE, Call::PlaySingle, MODPLAYER_PAUSE},
    {MODPLAYER_PAUSE, Call::PlayLoop, MODPLAYER_PAUSE},
    {MODPLAYER_PAUSE, Call::PlayDo, MODPLAYER_PAUSE},
    {MODPLAYER_PAUSE, Call::Pause, MODPLAYER_PAUSE},
    {MODPLAYER_PAUSE, Call::Resume, MODPLAYER_PLAY},
    {MODPLAYER_PAUSE, Call::Stop, MODPLAYER_STOP},
    {MODPLAYER_STOP, Call::Init, MODPLAYER_STOP},
    {MODPLAYER_STOP, Call::PlaySingle, MODPLAYER_PLAY},
    {MODPLAYER_STOP, Call::PlayLoop, MODPLAYER_PLAY},
    {MODPLAYER_STOP, Call::PlayDo, MODPLAYER_STOP},
    {MODPLAYER_STOP, Call::Pause, MODPLAYER_STOP},
    {MODPLAYER_STOP, Call::Resume, MODPLAYER_STOP},
    {MODPLAYER_STOP, Call::Stop, MODPLAYER_STOP},
}};
// clang-format on

TEST_F(PlayerControl, EveryStateAgainstEveryCall) {
    for (const Transition& t : kTransitions) {
        SCOPED_TRACE(testing::Message() << "from state " << int(t.from) << ", call " << int(t.call));
        zr_sim::reset();
        // Clears the call counts of the previous row, so that `initCalls` below counts this row's
        // start alone.
        modEngine = {};
        modEngine.initResult = 0;
        MODPLAYER = {};
        // The PLAY row that calls PlayDo gets its status without a start, so the engine in charge
        // has to be named by hand.
        MODPLAYER.mod_filetype = MODPLAYER_ENGINE_MOD;
        modplayer_status = t.from;
        const bool startAllowed = t.from == MODPLAYER_INIT_OK || t.from == MODPLAYER_STOP;
        switch (t.call) {
            case Call::Init:
                ZR_Modplayer_Init();
                // Only the first set-up touches the chip.
                EXPECT_EQ(zr_sim::tim7InterruptLive(), t.from == MODPLAYER_NO_INIT);
                break;
            case Call::PlaySingle:
            case Call::PlayLoop: {
                const MOD_FILE_t r = t.call == Call::PlaySingle ? ZR_Modplayer_PlaySingle(&someModule)
                                                                : ZR_Modplayer_PlayLoop(&someModule);
                // A start in a wrong state must be turned away before any engine is asked:
                // NOTREADY comes back and `initCalls` stays 0.
                EXPECT_EQ(r, startAllowed ? MODFILE_OK : MODFILE_NOTREADY);
                EXPECT_EQ(modEngine.initCalls, startAllowed ? 1 : 0);
                if (startAllowed) {
                    EXPECT_EQ(MODPLAYER.loop_flag, t.call == Call::PlayLoop ? 1 : 0);
                }
                break;
            }
            case Call::PlayDo: EXPECT_EQ(ZR_Modplayer_PlayDo(), t.to); break;
            case Call::Pause: ZR_Modplayer_Pause(); break;
            case Call::Resume: ZR_Modplayer_Resume(); break;
            case Call::Stop: ZR_Modplayer_Stop(); break;
        }
        EXPECT_EQ(modplayer_status, t.to);
    }
}

// ---- Starting a module ---------------------------------------------------------------------

TEST_F(PlayerControl, OffersTheModuleToModFirstThenS3m) {
    struct Case {
        uint8_t modResult, s3mResult;
        MOD_FILE_t expected;
        uint8_t engine;
        std::vector<std::string> calls;
    };
    // Any result but 0 from the MOD engine, here 1 and 3, passes the module on to S3M, while an
    // accepting MOD engine means S3M is not asked at all. The last row follows one that chose S3M,
    // so it also shows that a refusal sets the engine back to NONE.
    const Case cases[] = {
        {0, 0, MODFILE_OK, MODPLAYER_ENGINE_MOD, {"MOD init"}},
        {1, 0, MODFILE_OK, MODPLAYER_ENGINE_S3M, {"MOD init", "S3M init"}},
        {3, 0, MODFILE_OK, MODPLAYER_ENGINE_S3M, {"MOD init", "S3M init"}},
        {3, 1, MODFILE_ERROR, MODPLAYER_ENGINE_NONE, {"MOD init", "S3M init"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MOD " << int(c.modResult) << ", S3M " << int(c.s3mResult));
        callOrder.clear();
        // An accepted row leaves the player in PLAY, where the next row's start would be refused
        // as not ready.
        modplayer_status = MODPLAYER_INIT_OK;
        modEngine.initResult = c.modResult;
        s3mEngine.initResult = c.s3mResult;
        EXPECT_EQ(ZR_Modplayer_PlaySingle(&someModule), c.expected);
        EXPECT_EQ(callOrder, c.calls);
        EXPECT_EQ(MODPLAYER.mod_filetype, c.engine);
        // Holds for the refused row too: the file is recorded even when no engine takes it.
        EXPECT_EQ(MODPLAYER.akt_modfile, &someModule);
        EXPECT_EQ(modplayer_status, c.expected == MODFILE_OK ? MODPLAYER_PLAY : MODPLAYER_INIT_OK);
    }
}

TEST_F(PlayerControl, RefusedModuleLeavesStoppedPlayerStopped) {
    modplayer_status = MODPLAYER_STOP;
    modEngine.initResult = 3;
    s3mEngine.initResult = 1;
    EXPECT_EQ(ZR_Modplayer_PlayLoop(&someModule), MODFILE_ERROR);
    EXPECT_EQ(modplayer_status, MODPLAYER_STOP);
    EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_STOP);
    // With the status still STOP, the PlayDo above must not reach either engine.
    EXPECT_EQ(modEngine.playCalls + s3mEngine.playCalls, 0);
}

TEST_F(PlayerControl, RunsTheEngineInCharge) {
    modEngine.initResult = 1;
    s3mEngine.initResult = 0;
    ASSERT_EQ(ZR_Modplayer_PlayLoop(&someModule), MODFILE_OK);
    // The countdown is 0 after SetUp, so this single call both runs a tick and mixes one frame.
    ZR_Modplayer_PlayDo();
    EXPECT_EQ(s3mEngine.playCalls, 1);
    EXPECT_EQ(s3mEngine.mixerCalls, 1);
    EXPECT_EQ(s3mEngine.lastLoopFlag, 1);
    EXPECT_EQ(s3mEngine.lastFile, &someModule);
    EXPECT_EQ(modEngine.playCalls + modEngine.mixerCalls, 0);
}

// ---- Pacing --------------------------------------------------------------------------------

TEST_F(PlayerControl, FirstCallRunsTheTickAndMixesTheFirstFrame) {
    startMod();
    EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_PLAY);
    EXPECT_EQ(modEngine.playCalls, 1);
    EXPECT_EQ(modEngine.mixerCalls, 1);
    EXPECT_EQ(modEngine.playAtFrame.front(), 0);
}

TEST_F(PlayerControl, TickLengthFollowsSamplesPerTick) {
    struct Case {
        uint16_t samplesPerTick;
        int framesBetweenTicks;
    };
    // A value of 0 gives the longest tick, 65,536 frames, which is one full round of a 16-bit
    // count.
    const Case cases[] = {{820, 820}, {1, 1}, {3417, 3417}, {0, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "samplesPerTick " << c.samplesPerTick);
        // The previous row stops one frame into its third tick, for example with 819 of 820 frames
        // still to go. SetUp clears that rest and the recorded ticks; it also sets samplesPerTick
        // to 820, so the row's own value must come after it.
        SetUp();
        Mod_player.samplesPerTick = c.samplesPerTick;
        startMod(true);
        while (modEngine.playCalls < 3) {
            ZR_Modplayer_PlayDo();
            drainRing();
        }
        EXPECT_EQ(modEngine.playAtFrame[1] - modEngine.playAtFrame[0], c.framesBetweenTicks);
        EXPECT_EQ(modEngine.playAtFrame[2] - modEngine.playAtFrame[1], c.framesBetweenTicks);
    }
}

TEST_F(PlayerControl, TempoChangeInATickSetsThatTicksLength) {
    startMod(true);
    Mod_player.samplesPerTick = 820;
    ZR_Modplayer_PlayDo();  // tick 1 at 820 frames
    // Starts at 1 because the call above already made the tick's first frame: 1 + 819 = 820
    // frames. The second loop does the same, 1 + 401 = 402, so the third tick falls at frame 820 +
    // 402 = 1222.
    for (int i = 1; i < 820; ++i) ZR_Modplayer_PlayDo(), drainRing();
    Mod_player.samplesPerTick = 402;  // as a tempo command in the next tick's row would set it
    ZR_Modplayer_PlayDo();            // tick 2 reads 402 after it ran
    for (int i = 1; i < 402; ++i) ZR_Modplayer_PlayDo(), drainRing();
    ZR_Modplayer_PlayDo();
    EXPECT_EQ(modEngine.playAtFrame, (std::vector<int>{0, 820, 1222}));
}

TEST_F(PlayerControl, FullRingChangesNothing) {
    startMod(true);
    // Nothing drains the ring here, so the first 511 calls each add a frame and the other 89 find
    // it full. One slot stays free, since equal positions mean an empty ring.
    for (int i = 0; i < 600; ++i) ZR_Modplayer_PlayDo();
    EXPECT_EQ(ringLevel(), 511);
    EXPECT_EQ(modEngine.mixerCalls, 511);
    const uint16_t writePos = SoundBuffer.writePos;
    EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_PLAY);
    EXPECT_EQ(modEngine.mixerCalls, 511);
    // Still the first tick, as its 820 frames are more than the ring can take.
    EXPECT_EQ(modEngine.playCalls, 1);
    EXPECT_EQ(SoundBuffer.writePos, writePos);
}

TEST_F(PlayerControl, SongEndStopsWithoutMixing) {
    startMod(false);
    // Set after the start but before the first PlayDo, so the first tick already lasts 2 frames
    // and the third call is the one that meets the song's end.
    Mod_player.samplesPerTick = 2;
    ZR_Modplayer_PlayDo();
    ZR_Modplayer_PlayDo();
    modEngine.playResult = 1;  // the next tick meets the song's end
    EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_STOP);
    EXPECT_EQ(modEngine.mixerCalls, 2);
    EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_STOP);
    // The first tick and the one that met the end; the call after the stop ran no engine code.
    EXPECT_EQ(modEngine.playCalls, 2);
    EXPECT_EQ(modEngine.mixerCalls, 2);
    EXPECT_EQ(ringLevel(), 2);  // what is in the ring is still sent
}

TEST_F(PlayerControl, PauseKeepsTheTickCountdown) {
    startMod(true);
    Mod_player.samplesPerTick = 10;
    for (int i = 0; i < 4; ++i) ZR_Modplayer_PlayDo();
    ZR_Modplayer_Pause();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_PAUSE);
    ZR_Modplayer_Resume();
    // Four frames were mixed before the pause, so six of these calls finish the tick and the
    // seventh runs the next one at frame 10. The paused calls add nothing: 4 + 7 = 11 frames.
    for (int i = 0; i < 7; ++i) ZR_Modplayer_PlayDo();
    EXPECT_EQ(modEngine.playAtFrame, (std::vector<int>{0, 10}));
    EXPECT_EQ(modEngine.mixerCalls, 11);
}

TEST_F(PlayerControl, StopMidTickCarriesTheCountdownIntoTheNextModule) {
    startMod(true);
    Mod_player.samplesPerTick = 10;
    for (int i = 0; i < 4; ++i) ZR_Modplayer_PlayDo();  // 6 frames of the tick remain
    ZR_Modplayer_Stop();
    // Neither Stop nor a new start clears the countdown, so the new module's first tick waits
    // until the 6 old frames are mixed and runs on the seventh call.
    startMod(true);
    for (int i = 0; i < 7; ++i) ZR_Modplayer_PlayDo();
    EXPECT_EQ(modEngine.playCalls, 2);
    // The double's frame count runs on across both modules: 4 frames before the stop and 6 carried
    // over.
    EXPECT_EQ(modEngine.playAtFrame.back(), 4 + 6);
}

}  // namespace
