#include "stm32_zr_modplayer.h"

#include <cstring>

#include <iterator>
#include <type_traits>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#ifndef ZR_CONFIG_XM
#define ZR_CONFIG_XM 1
#endif
#if ZR_CONFIG_XM
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#endif
#include "stm32_zr_dac.h"
#include "stm32_zr_jingle.h"
#include "zr_chip.h"

MODPLYAER_t MODPLAYER;
MODPLAYER_STATUS_t modplayer_status;

namespace {

// The engines a module is offered to, in this order: the first that accepts it plays it.
// MODPLAYER.mod_filetype holds the place of the one in charge, counted from 1.
// The XM engine is a build option (ZR_XM).
#if ZR_CONFIG_XM
constexpr const ZR_Engine_t* ENGINES[] = {&ZR_MOD_Engine, &ZR_S3M_Engine, &ZR_XM_Engine};
static_assert(ENGINES[MODPLAYER_ENGINE_XM - 1] == &ZR_XM_Engine);
#else
constexpr const ZR_Engine_t* ENGINES[] = {&ZR_MOD_Engine, &ZR_S3M_Engine};
#endif
constexpr uint32_t ENGINE_COUNT = std::size(ENGINES);
static_assert(ENGINES[MODPLAYER_ENGINE_MOD - 1] == &ZR_MOD_Engine &&
              ENGINES[MODPLAYER_ENGINE_S3M - 1] == &ZR_S3M_Engine);

// The place of the engine in charge in ENGINES, or ENGINE_COUNT or more while none is.
uint32_t engineInCharge() { return MODPLAYER.mod_filetype - 1u; }

// A place in ENGINES known at compile time, as onEngine hands it to its call.
template <uint32_t I>
using EngineSlot = std::integral_constant<uint32_t, I>;

// The record at a place known at compile time: its members are called as if named here, with no
// call through a pointer, and an image keeps only the members its program reaches.
template <uint32_t I>
constexpr const ZR_Engine_t& engineAt(EngineSlot<I>) {
    return *ENGINES[I];
}

// call(EngineSlot<slot>{}) for the engine in charge at `slot`, which must be a place in ENGINES.
template <uint32_t I = 0, typename Call>
[[gnu::always_inline]] inline auto onEngine(uint32_t slot, Call&& call) {
    if constexpr (I + 1 == ENGINE_COUNT) {
        return call(EngineSlot<I>{});
    } else {
        if (slot == I) return call(EngineSlot<I>{});
        return onEngine<I + 1>(slot, call);
    }
}

// Offers the module to each engine in turn; the place (from 1) of the first that accepts it, or 0.
template <uint32_t I = 0>
uint8_t acceptingEngine(ZR_MOD_File* modfile) {
    if constexpr (I == ENGINE_COUNT) {
        return 0;
    } else {
        if (ENGINES[I]->init(modfile) == 0) return static_cast<uint8_t>(I + 1);
        return acceptingEngine<I + 1>(modfile);
    }
}

template <uint32_t I = 0>
void resetEngines() {
    if constexpr (I < ENGINE_COUNT) {
        ENGINES[I]->reset();
        resetEngines<I + 1>();
    }
}

// The sample clock: 84 MHz timer clock / (prescaler 1 + 1) / (auto-reload 1023 + 1)
// = 41,015.625 updates per second, on the PLL as SystemInit sets it up. Where the PLL did not lock,
// SystemInit leaves the chip on the internal 16 MHz with every divider at 1: the timer then
// counts 390 of its periods per frame (41,025.6 Hz, the music at its speed and pitch).
constexpr uint16_t SAMPLE_TIMER_PRESCALER = 1;
constexpr uint32_t SAMPLE_TIMER_PERIOD = 1023;
constexpr uint32_t SAMPLE_TIMER_PERIOD_INTERNAL = 389;

bool runsOnPll() {
    using namespace zr_bits;
    return (RCC->CFGR & RCC_CFGR_SWS_MASK) == (RCC_CFGR_SW_PLL << RCC_CFGR_SWS_POS);
}

void P_Mod_InitTIM() {
    RCC_APB1PeriphClockCmd(zr_bits::RCC_APB1Periph_TIM7, ENABLE);
    const bool onPll = runsOnPll();
    TIM_TimeBaseInitTypeDef base{};
    base.TIM_Period = onPll ? SAMPLE_TIMER_PERIOD : SAMPLE_TIMER_PERIOD_INTERNAL;
    base.TIM_Prescaler = onPll ? SAMPLE_TIMER_PRESCALER : 0;
    base.TIM_ClockDivision = TIM_CKD_DIV1;
    base.TIM_CounterMode = TIM_CounterMode_Up;
    TIM_TimeBaseInit(TIM7, &base);
    TIM_ARRPreloadConfig(TIM7, ENABLE);
    TIM_Cmd(TIM7, ENABLE);
}

void P_Mod_InitNVIC() {
    TIM_ITConfig(TIM7, TIM_IT_Update, ENABLE);
    NVIC_InitTypeDef nvic{};
    nvic.NVIC_IRQChannel = TIM7_IRQn;
    nvic.NVIC_IRQChannelPreemptionPriority = 0;
    nvic.NVIC_IRQChannelSubPriority = 0;
    nvic.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&nvic);
}

// Frames still to be mixed in the current tick; 0 means the next frame starts a tick. Shared by
// ZR_Modplayer_PlayDo and ZR_Modplayer_Fill, so that the two may be mixed freely.
uint16_t akt_sample;

// The song's frames before the current tick, and the current tick's length (65,536 for a
// samplesPerTick of 0): GetPosition counts the song's frames from these, with no work per frame.
uint32_t framesBeforeTick;
uint32_t tickFrames;

void beginTick(uint16_t framesLeft) {
    framesBeforeTick += tickFrames;
    tickFrames = framesLeft == 0 ? 65536u : framesLeft;
}

// Runs the engine's play step that starts a tick, for PlayDo and Fill alike; returns the tick's
// length in frames (samplesPerTick, read after the step so that a tempo change in this tick's
// row sets this tick's length; 0 stands for 65,536), or 0 when the song has ended. Inlined
// into each call of onEngine, where `engine` is a known constant.
[[gnu::always_inline]] inline uint32_t startTick(const ZR_Engine_t& engine) {
    if (engine.play(MODPLAYER.akt_modfile, MODPLAYER.loop_flag) == 1) return 0;
    const uint16_t samplesPerTick = engine.samplesPerTick();
    beginTick(samplesPerTick);
    return samplesPerTick != 0 ? samplesPerTick : 65536u;
}

// The tick's start for the engine at place I, out of line: it runs once per tick, and kept out
// of PlayDo it leaves the frame's own path its registers.
template <uint32_t I>
[[gnu::noinline]] uint32_t startTickAt(EngineSlot<I> e) {
    return startTick(engineAt(e));
}

// After each work step: tells the platform whether the main loop will make more frames (a song
// plays, or an effect sounds). The simulated chip paces its interrupt by it; the chip needs nothing.
MODPLAYER_STATUS_t afterWork(MODPLAYER_STATUS_t status) {
    ZR_Platform_WorkDone(status == MODPLAYER_PLAY || MixControl.activeVoices != 0);
    return status;
}

// Outside play (set up, paused, stopped) the effect voices still sound: a frame of them alone
// whenever the ring has room. Out of line: inlined, its frame's sums on the stack cost PlayDo a
// stack frame on every call.
[[gnu::noinline]] MODPLAYER_STATUS_t effectsAlone() {
    if (MixControl.activeVoices != 0 && !ZR_Ring_IsFull()) ZR_Mixer_EffectsFrame();
    return afterWork(modplayer_status);
}

// The game's watch over the song (a jump waiting for a boundary, the song's events, the tempo and
// pitch scales), run after each play step while any is asked for, with the tick's length in
// frames, which it gives back (scaled by a tempo scale); nullptr otherwise, so that the play steps
// cost one test more and the image keeps none of it while no program asks for them.
uint32_t (*tickWatcher)(uint32_t frames);

// What the watch keeps between play steps: a jump waiting for its boundary, and what tells a row
// start from a step held by a pattern delay. The start of a module begins them afresh.
struct watchState_t {
    bool jumpWaiting;           // a JumpAt still waiting for its boundary (jumpWait)
    bool fresh;                 // no play step of the module has run yet
    bool jumpTaken;             // a jump was asked for the next play step: it starts a row whatever the delay
    uint8_t delayBefore;        // the pattern delay still to run before the last play step
    ZR_SongSave_t* jingleSave;  // while a jingle plays: where the song lies aside
};
watchState_t watchState;

// Run where a song played once has ended, while a jingle plays over a song set aside: true when
// it has given the song back, which then goes on in the same work call. nullptr otherwise.
bool (*endWatcher)();

// The song events' state back to power-on (with the watch and the queue defined further down).
void resetSongWatch();
// The tempo and pitch scales back to power-on (defined with them further down).
void resetScales();

MOD_FILE_t startModule(ZR_MOD_File* modfile, uint8_t loop) {
    if (modplayer_status != MODPLAYER_INIT_OK && modplayer_status != MODPLAYER_STOP) return MODFILE_NOTREADY;
    MODPLAYER.loop_flag = loop;
    MODPLAYER.akt_modfile = modfile;
    // The format is found by trying each engine in turn.
    MODPLAYER.mod_filetype = acceptingEngine(modfile);
    if (MODPLAYER.mod_filetype == MODPLAYER_ENGINE_NONE) return MODFILE_ERROR;
    // The frames left over from a song stopped within a tick are the new song's first frames.
    framesBeforeTick = 0;
    tickFrames = akt_sample;
    watchState = {false, true, false, 0, nullptr};
    modplayer_status = MODPLAYER_PLAY;
    return MODFILE_OK;
}

}  // namespace

void ZR_Modplayer_Init() {
    if (modplayer_status != MODPLAYER_NO_INIT) return;
    MODPLAYER.loop_flag = 0;
    MODPLAYER.mod_filetype = MODPLAYER_ENGINE_NONE;
    P_Mod_InitTIM();
    P_Mod_InitNVIC();
    ZR_DAC_Init(DUAL_DAC);
    modplayer_status = MODPLAYER_INIT_OK;
}

MOD_FILE_t ZR_Modplayer_PlaySingle(ZR_MOD_File* modfile) { return startModule(modfile, 0); }

MOD_FILE_t ZR_Modplayer_PlayLoop(ZR_MOD_File* modfile) { return startModule(modfile, 1); }

MODPLAYER_STATUS_t ZR_Modplayer_PlayDo() {
    if (modplayer_status != MODPLAYER_PLAY) return effectsAlone();
    const uint32_t slot = engineInCharge();
    if (slot >= ENGINE_COUNT) return afterWork(modplayer_status);
    if (ZR_Ring_IsFull()) return afterWork(modplayer_status);

    // The countdown is carried in a register through the call and stored once.
    uint32_t framesLeft = akt_sample;
    if (framesLeft == 0) {
        framesLeft = onEngine(slot, [](auto e) { return startTickAt(e); });
        if (framesLeft == 0) {
            if (endWatcher != nullptr && endWatcher()) return ZR_Modplayer_PlayDo();
            modplayer_status = MODPLAYER_STOP;
            return afterWork(MODPLAYER_STOP);  // akt_sample is 0 already
        }
        if (tickWatcher != nullptr) framesLeft = tickWatcher(framesLeft);
    }
    onEngine(slot, [](auto e) { engineAt(e).mixer(MODPLAYER.akt_modfile); });
    // A tick of samplesPerTick 0 lasts 65,536 frames: its countdown starts at 65,535.
    akt_sample = static_cast<uint16_t>(framesLeft - 1);
    return afterWork(modplayer_status);
}

namespace {

// Free slots of the ring: (readPos - writePos - 1) modulo 512, one slot always staying free.
uint32_t ringFreeSlots() { return (ZR_Ring_LoadReadPos() - SoundBuffer.writePos - 1u) % ZR_RING_SIZE; }

}  // namespace

MODPLAYER_STATUS_t ZR_Modplayer_Fill() {
    if (modplayer_status != MODPLAYER_PLAY) {
        for (uint32_t free = ringFreeSlots(); free != 0 && MixControl.activeVoices != 0; --free) {
            ZR_Mixer_EffectsFrame();
        }
        return afterWork(modplayer_status);
    }
    const uint32_t slot = engineInCharge();
    if (slot >= ENGINE_COUNT) return afterWork(modplayer_status);
    // The free slots are counted once: a call makes at most one ring of frames, whatever the
    // interrupt takes out meanwhile, so its cost is bounded by a ring and the ticks inside it.
    uint32_t free = ringFreeSlots();
    while (free != 0) {
        uint32_t tickFrames = akt_sample;
        if (tickFrames == 0) {
            tickFrames = onEngine(slot, [](auto e) { return startTickAt(e); });
            if (tickFrames == 0) {
                if (endWatcher != nullptr && endWatcher()) return ZR_Modplayer_Fill();
                modplayer_status = MODPLAYER_STOP;
                return afterWork(MODPLAYER_STOP);  // akt_sample is 0 already
            }
            if (tickWatcher != nullptr) tickFrames = tickWatcher(tickFrames);
        }
        // One block: up to the tick's end, the free slots' end, or the ring's wrap, whichever
        // comes first, so that a block's slots lie side by side.
        uint32_t frames = tickFrames < free ? tickFrames : free;
        const uint32_t toWrap = ZR_RING_SIZE - SoundBuffer.writePos;
        if (frames > toWrap) frames = toWrap;
        onEngine(slot, [frames](auto e) { engineAt(e).mixerBlock(MODPLAYER.akt_modfile, frames); });
        akt_sample = static_cast<uint16_t>(tickFrames - frames);
        free -= frames;
    }
    return afterWork(modplayer_status);
}

void ZR_Modplayer_Reset() {
    resetEngines();
    ZR_Mix_Reset();
    ZR_Platform_ResetRandom();
    MODPLAYER = MODPLYAER_t{};
    akt_sample = 0;
    framesBeforeTick = 0;
    tickFrames = 0;
    tickWatcher = nullptr;
    endWatcher = nullptr;
    watchState = {};
    resetSongWatch();
    resetScales();
    modplayer_status = MODPLAYER_NO_INIT;
}

void ZR_Modplayer_Pause() {
    if (modplayer_status == MODPLAYER_PLAY) modplayer_status = MODPLAYER_PAUSE;
}

void ZR_Modplayer_Resume() {
    if (modplayer_status == MODPLAYER_PAUSE) modplayer_status = MODPLAYER_PLAY;
}

void ZR_Modplayer_Stop() {
    if (modplayer_status == MODPLAYER_PLAY || modplayer_status == MODPLAYER_PAUSE) modplayer_status = MODPLAYER_STOP;
}

const ZR_Engine_t* ZR_Modplayer_Engine() {
    const uint32_t slot = engineInCharge();
    return slot < ENGINE_COUNT ? ENGINES[slot] : nullptr;
}

uint16_t ZR_Modplayer_TickFramesLeft() { return akt_sample; }

ZR_Position_t ZR_Modplayer_GetPosition() {
    ZR_Position_t position{};
    const uint32_t slot = engineInCharge();
    if (slot >= ENGINE_COUNT) return position;
    onEngine(slot, [&position](auto e) { engineAt(e).getPosition(&position); });
    position.frames = framesBeforeTick + tickFrames - akt_sample;
    return position;
}

MOD_FILE_t ZR_Modplayer_SetOrder(uint8_t order) {
    if (modplayer_status != MODPLAYER_PLAY && modplayer_status != MODPLAYER_PAUSE) return MODFILE_NOTREADY;
    const uint8_t refused = onEngine(engineInCharge(), [order](auto e) { return engineAt(e).setOrder(order); });
    if (refused == 0) {
        watchState.jumpWaiting = false;
        watchState.jumpTaken = true;
    }
    return refused != 0 ? MODFILE_ERROR : MODFILE_OK;
}

MOD_FILE_t ZR_Modplayer_SampleEffect(uint8_t number, ZR_Effect_t* effect) {
    const uint32_t slot = engineInCharge();
    if (slot >= ENGINE_COUNT) return MODFILE_NOTREADY;
    const uint8_t missing = onEngine(
        slot, [number, effect](auto e) { return engineAt(e).sampleEffect(MODPLAYER.akt_modfile, number, effect); });
    return missing != 0 ? MODFILE_ERROR : MODFILE_OK;
}

extern "C" void TIM7_IRQHandler() {
    TIM_ClearITPendingBit(TIM7, TIM_IT_Update);
    const uint32_t readPos = ZR_Sync_LoadOwn16(&SoundBuffer.readPos);  // only this handler moves it
    if (ZR_Ring_LoadWritePos() == readPos) return;                     // empty: the outputs hold their value
    ZR_DAC_SetDAC1u2(SoundBuffer.left[readPos], SoundBuffer.right[readPos]);
    ZR_Ring_PublishReadPos(static_cast<uint16_t>((readPos + 1) % ZR_RING_SIZE));
}

// ---- Music that follows the game: jumps on a boundary, the song's events ----------------------

namespace {

bool songActive() { return modplayer_status == MODPLAYER_PLAY || modplayer_status == MODPLAYER_PAUSE; }

const zr_sequencer_t& sequencerInCharge() {
    return *onEngine(engineInCharge(), [](auto e) { return engineAt(e).sequencer; });
}

// A jump waiting for a boundary of the music.
struct jumpWait_t {
    uint8_t order;
    uint8_t when;
    uint8_t beatRows;
};
jumpWait_t jumpWait;

// The song's events asked for, and their queue.
struct songWatch_t {
    uint8_t kinds;  // ZR_SONG_* bits queued
    uint8_t first;  // the oldest event's slot
    uint8_t count;
    uint16_t lost;
    uint8_t lastOrder;  // the order position of the last row start
    ZR_SongEvent_t events[ZR_SONG_EVENTS];
};
songWatch_t songWatch;

uint32_t watchTick(uint32_t frames);

// The scales' part of the watch (scaleTick further down), while a scale applies; kept apart, so
// that an image that never sets a scale keeps none of it.
uint32_t (*scaleWatcher)(uint32_t frames);

void updateWatcher() {
    tickWatcher = watchState.jumpWaiting || songWatch.kinds != 0 || scaleWatcher != nullptr ? watchTick : nullptr;
}

// Hands the waiting jump to the engine for the next play step once that step starts a row at
// its boundary. The engine has accepted the order position already, when the jump was asked.
void landJumpIfDue() {
    if (!watchState.jumpWaiting) return;
    if (!zr_nextStepIsBoundary(sequencerInCharge(), jumpWait.when, jumpWait.beatRows)) return;
    onEngine(engineInCharge(), [](auto e) { engineAt(e).setOrder(jumpWait.order); });
    watchState.jumpWaiting = false;
    watchState.jumpTaken = true;
    updateWatcher();
}

void queueEvent(uint8_t kind, uint8_t value, const ZR_Position_t& at) {
    if ((songWatch.kinds & kind) == 0) return;
    if (songWatch.count == ZR_SONG_EVENTS) {
        if (songWatch.lost != UINT16_MAX) ++songWatch.lost;
        return;
    }
    const uint32_t slot = (songWatch.first + songWatch.count) % ZR_SONG_EVENTS;
    songWatch.events[slot] = {framesBeforeTick, kind, value, at.order, at.pattern, at.row};
    ++songWatch.count;
}

// After a play step: a row start (tick 1, and not a step held by a pattern delay) queues its
// pattern, row and cue events, at the tick's first frame.
void noteSongEvents() {
    const zr_sequencer_t& sequencer = sequencerInCharge();
    const bool rowStart =
        sequencer.tick == 1 && (watchState.fresh || watchState.delayBefore == 0 || watchState.jumpTaken);
    watchState.delayBefore = sequencer.patternDelay;
    watchState.jumpTaken = false;
    if (!rowStart) return;
    ZR_Position_t at{};
    onEngine(engineInCharge(), [&at](auto e) { engineAt(e).getPosition(&at); });
    if (watchState.fresh || at.order != songWatch.lastOrder) queueEvent(ZR_SONG_PATTERN, 0, at);
    watchState.fresh = false;
    songWatch.lastOrder = at.order;
    queueEvent(ZR_SONG_ROW, 0, at);
    if ((songWatch.kinds & ZR_SONG_CUE) == 0) return;
    uint8_t cues[ZR_MAX_CHANNELS];
    const uint8_t count =
        onEngine(engineInCharge(), [&cues](auto e) { return engineAt(e).rowCues(cues, ZR_MAX_CHANNELS); });
    for (uint8_t i = 0; i < count; ++i) queueEvent(ZR_SONG_CUE, cues[i], at);
}

uint32_t watchTick(uint32_t frames) {
    if (scaleWatcher != nullptr) frames = scaleWatcher(frames);
    if (songWatch.kinds != 0) noteSongEvents();
    watchState.fresh = false;
    landJumpIfDue();
    return frames;
}

void resetSongWatch() {
    jumpWait = {};
    songWatch = {};
}

}  // namespace

MOD_FILE_t ZR_Modplayer_JumpAt(uint8_t order, ZR_JumpAt_t when, uint8_t beatRows) {
    if (!songActive()) return MODFILE_NOTREADY;
    if (when > ZR_JUMP_PATTERN_END) return MODFILE_ERROR;
    if (when == ZR_JUMP_NEXT_BEAT && (beatRows == 0 || beatRows > ZR_ROWS_PER_PATTERN)) return MODFILE_ERROR;
    // Whether the next play step is the boundary is read before the jump is asked: the XM engine
    // tells a jump asked for the next step as a row start there. The engine checks the order
    // position; a jump it accepts for the next play step is taken back while the boundary is
    // still to come.
    const bool due = zr_nextStepIsBoundary(sequencerInCharge(), when, beatRows);
    if (ZR_Modplayer_SetOrder(order) != MODFILE_OK) return MODFILE_ERROR;
    watchState.jumpTaken = true;
    if (due) return MODFILE_OK;
    onEngine(engineInCharge(), [](auto e) { engineAt(e).cancelJump(); });
    watchState.jumpTaken = false;
    jumpWait = {order, when, beatRows};
    watchState.jumpWaiting = true;
    updateWatcher();
    return MODFILE_OK;
}

MOD_FILE_t ZR_Modplayer_CancelJump() {
    if (!songActive()) return MODFILE_NOTREADY;
    const bool waiting = watchState.jumpWaiting;
    watchState.jumpWaiting = false;
    updateWatcher();
    const uint8_t dropped = onEngine(engineInCharge(), [](auto e) { return engineAt(e).cancelJump(); });
    if (dropped != 0) watchState.jumpTaken = false;
    return waiting || dropped != 0 ? MODFILE_OK : MODFILE_NOTREADY;
}

int16_t ZR_Modplayer_JumpWaiting() {
    if (!songActive()) return -1;
    if (watchState.jumpWaiting) return jumpWait.order;
    const zr_sequencer_t& sequencer = sequencerInCharge();
    return sequencer.orderRequested ? sequencer.requestedOrder : -1;
}

void ZR_Modplayer_WatchSong(uint8_t kinds) {
    songWatch.kinds = kinds & (ZR_SONG_ROW | ZR_SONG_PATTERN | ZR_SONG_CUE);
    songWatch.first = 0;
    songWatch.count = 0;
    songWatch.lost = 0;
    if (songActive()) {
        // Watched from the middle of a song: the next row start is told apart as usual, and a
        // pattern event comes with the first row at another order position.
        const ZR_Position_t at = ZR_Modplayer_GetPosition();
        if (at.frames != 0) watchState.fresh = false;
        watchState.delayBefore = sequencerInCharge().patternDelay;
        songWatch.lastOrder = at.order;
    }
    updateWatcher();
}

bool ZR_Modplayer_NextSongEvent(ZR_SongEvent_t* event) {
    if (songWatch.count == 0 || event == nullptr) return false;
    *event = songWatch.events[songWatch.first];
    songWatch.first = static_cast<uint8_t>((songWatch.first + 1) % ZR_SONG_EVENTS);
    --songWatch.count;
    return true;
}

uint16_t ZR_Modplayer_SongEventsLost() {
    const uint16_t lost = songWatch.lost;
    songWatch.lost = 0;
    return lost;
}

uint32_t ZR_Modplayer_HeardFrame() {
    const uint32_t inRing = (SoundBuffer.writePos - ZR_Ring_LoadReadPos()) % ZR_RING_SIZE;
    const uint32_t made = ZR_Modplayer_GetPosition().frames;
    return made > inRing ? made - inRing : 0;
}

// ---- The song's tempo and pitch scales --------------------------------------------------------

namespace {

// A scale and its glide: the tick that starts `next` frames after the call takes
// from + (target - from) x (next + 1) / frames, and every tick from frames - 1 on takes `target`.
struct scaleGlide_t {
    uint32_t now;  // the scale the last tick took
    uint32_t from;
    uint32_t target;
    uint32_t frames;  // 0: no glide under way
    uint32_t next;    // frames from the call to the next tick's first frame
};

struct scales_t {
    scaleGlide_t tempo;
    scaleGlide_t pitch;
    uint32_t tickFraction;  // the part of a frame the scaled ticks so far have left over, in 1/scale
};
constexpr scales_t SCALES_AT_POWER_ON = {
    {ZR_SCALE_UNITY, ZR_SCALE_UNITY, ZR_SCALE_UNITY, 0, 0}, {ZR_SCALE_UNITY, ZR_SCALE_UNITY, ZR_SCALE_UNITY, 0, 0}, 0};
scales_t scales = SCALES_AT_POWER_ON;

// The glide's scale for the tick that starts now.
uint32_t scaleForTick(scaleGlide_t& glide) {
    if (glide.frames == 0) return glide.now;
    if (glide.next >= glide.frames - 1) {
        glide.now = glide.target;
        glide.frames = 0;
        return glide.now;
    }
    const int64_t span = static_cast<int64_t>(glide.target) - glide.from;
    glide.now = static_cast<uint32_t>(glide.from + span * (glide.next + 1) / glide.frames);
    return glide.now;
}

// The glide's count moves past the tick that has started, `frames` long.
void glidePast(scaleGlide_t& glide, uint32_t frames) {
    if (glide.frames != 0) glide.next = glide.next + frames < glide.next ? UINT32_MAX : glide.next + frames;
}

// A tick of `frames` frames at the tempo scale: frames x 65,536 / scale, the fraction carried on
// to the next tick; at least one frame and at most 65,536 (a fraction cut off there is dropped).
uint32_t scaledTickFrames(uint32_t frames, uint32_t scale) {
    if (scale == ZR_SCALE_UNITY) return frames;
    const uint64_t total = (static_cast<uint64_t>(frames) << 16) + scales.tickFraction;
    const uint64_t scaled = total / scale;
    scales.tickFraction = static_cast<uint32_t>(total % scale);
    if (scaled >= 1 && scaled <= 65536) return static_cast<uint32_t>(scaled);
    scales.tickFraction = 0;
    return scaled == 0 ? 1u : 65536u;
}

bool scalesAtUnity() {
    return scales.tempo.now == ZR_SCALE_UNITY && scales.pitch.now == ZR_SCALE_UNITY && scales.tempo.frames == 0 &&
           scales.pitch.frames == 0;
}

// The engine's steps at this tick's pitch scale; set once a pitch scale is asked for, so that an
// image that sets only the tempo keeps none of the engines' pitch code.
void (*pitchWatcher)();

void pitchTick() {
    const uint32_t pitch = scaleForTick(scales.pitch);
    onEngine(engineInCharge(), [pitch](auto e) { engineAt(e).scalePitch(pitch); });
}

// After each play step while a scale applies: the engine's steps at this tick's pitch scale, and
// the tick's length at its tempo scale. A module's first play step starts without a fraction.
// Once both are back at 1 the watch ends (the pitch handed to the engine that once more).
uint32_t scaleTick(uint32_t frames) {
    if (watchState.fresh) scales.tickFraction = 0;
    if (pitchWatcher != nullptr) pitchWatcher();
    frames = scaledTickFrames(frames, scaleForTick(scales.tempo));
    tickFrames = frames;
    glidePast(scales.tempo, frames);
    glidePast(scales.pitch, frames);
    if (scalesAtUnity()) {
        scales.tickFraction = 0;
        scaleWatcher = nullptr;
        pitchWatcher = nullptr;
        updateWatcher();
    }
    return frames;
}

MOD_FILE_t setScale(scaleGlide_t& glide, uint32_t scale, uint32_t frames) {
    if (modplayer_status == MODPLAYER_NO_INIT) return MODFILE_NOTREADY;
    if (scale < ZR_SCALE_LOWEST || scale > ZR_SCALE_HIGHEST) return MODFILE_ERROR;
    glide = {glide.now, glide.now, scale, frames > 1 ? frames : 1u, akt_sample};
    // Asked from the middle of a song, the next play step is not the module's first.
    if (songActive() && ZR_Modplayer_GetPosition().frames != 0) watchState.fresh = false;
    scaleWatcher = scaleTick;
    updateWatcher();
    return MODFILE_OK;
}

void resetScales() {
    scales = SCALES_AT_POWER_ON;
    scaleWatcher = nullptr;
    pitchWatcher = nullptr;
}

}  // namespace

MOD_FILE_t ZR_Modplayer_SetTempoScale(uint32_t scale, uint32_t frames) { return setScale(scales.tempo, scale, frames); }

MOD_FILE_t ZR_Modplayer_SetPitchScale(uint32_t scale, uint32_t frames) {
    const MOD_FILE_t status = setScale(scales.pitch, scale, frames);
    if (status == MODFILE_OK) pitchWatcher = pitchTick;
    return status;
}

uint32_t ZR_Modplayer_GetTempoScale() { return scales.tempo.now; }

uint32_t ZR_Modplayer_GetPitchScale() { return scales.pitch.now; }

// ---- A jingle over the song -------------------------------------------------------------------

namespace {

static_assert(sizeof(watchState_t) + sizeof(jumpWait_t) <= sizeof(ZR_SongSave_t::watch));

void saveSong(ZR_SongSave_t& save) {
    onEngine(engineInCharge(), [&save](auto e) { engineAt(e).saveState(save.engine); });
    std::memcpy(&save.mixer, &Mixer, sizeof Mixer);
    save.player = MODPLAYER;
    save.random = ZR_Platform_RandomState();
    save.framesBeforeTick = framesBeforeTick;
    save.tickFrames = tickFrames;
    save.countdown = akt_sample;
    save.tickFraction = scales.tickFraction;
    std::memcpy(save.watch, &watchState, sizeof watchState);
    std::memcpy(save.watch + sizeof watchState, &jumpWait, sizeof jumpWait);
}

void restoreSong(const ZR_SongSave_t& save) {
    MODPLAYER = save.player;
    onEngine(engineInCharge(), [&save](auto e) { engineAt(e).restoreState(save.engine); });
    std::memcpy(&Mixer, &save.mixer, sizeof Mixer);
    ZR_Platform_SetRandomState(save.random);
    framesBeforeTick = save.framesBeforeTick;
    tickFrames = save.tickFrames;
    akt_sample = save.countdown;
    scales.tickFraction = save.tickFraction;
    std::memcpy(&watchState, save.watch, sizeof watchState);
    std::memcpy(&jumpWait, save.watch + sizeof watchState, sizeof jumpWait);
    watchState.jingleSave = nullptr;
    updateWatcher();
}

// The song back from where the jingle set it aside, its fade in started.
bool giveSongBack() {
    ZR_SongSave_t* save = watchState.jingleSave;
    if (save == nullptr) return false;
    restoreSong(*save);
    if (save->fadeInFrames != 0) {
        const uint8_t volume = ZR_Mix_GetVolume();
        ZR_Mix_SetVolume(0);
        ZR_Mix_FadeTo(volume, save->fadeInFrames);
    }
    return true;
}

// The engine that takes the jingle, tried as a module start tries them. Each engine's set-up
// empties the ring: the song's frames still in it are kept (the interrupt held off meanwhile).
uint8_t takeJingle(ZR_MOD_File* jingle) {
    const ZR_IrqState irq = ZR_Irq_Disable();
    const uint16_t writePos = SoundBuffer.writePos;
    const uint16_t readPos = SoundBuffer.readPos;
    const uint8_t engine = acceptingEngine(jingle);
    ZR_Ring_PublishWritePos(writePos);
    ZR_Ring_PublishReadPos(readPos);
    ZR_Irq_Restore(irq);
    return engine;
}

}  // namespace

MOD_FILE_t ZR_Modplayer_PlayJingle(ZR_MOD_File* jingle, ZR_SongSave_t* save, uint32_t fadeInFrames) {
    if (modplayer_status != MODPLAYER_PLAY || watchState.jingleSave != nullptr) return MODFILE_NOTREADY;
    if (save == nullptr || jingle == nullptr) return MODFILE_NOTREADY;
    saveSong(*save);
    save->fadeInFrames = fadeInFrames;
    const uint8_t engine = takeJingle(jingle);
    if (engine == MODPLAYER_ENGINE_NONE) {
        // The engines that refused it have written over their records: the song's come back.
        restoreSong(*save);
        return MODFILE_ERROR;
    }
    MODPLAYER.akt_modfile = jingle;
    MODPLAYER.loop_flag = 0;
    MODPLAYER.mod_filetype = engine;
    akt_sample = 0;
    framesBeforeTick = 0;
    tickFrames = 0;
    watchState = {false, true, false, 0, save};
    updateWatcher();
    endWatcher = giveSongBack;
    return MODFILE_OK;
}

bool ZR_Modplayer_JinglePlaying() { return songActive() && watchState.jingleSave != nullptr; }

void ZR_Modplayer_EndJingle() {
    if (ZR_Modplayer_JinglePlaying()) giveSongBack();
}
