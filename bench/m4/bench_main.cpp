// The Cortex-M4 bench, run on QEMU's netduinoplus2 under -icount shift=0: every executed
// instruction advances virtual time by 1 ns, and TIM2, clocked at 1 GHz in that model and left
// free-running with prescaler 0, then counts exactly one tick per instruction. Results go out
// through semihosting as "ZR-BENCH key=value ..." lines that run.sh turns into a table.
//
// Built in four forms: ZR_BENCH_SYNTH measures the two mixers on built modules with 4, 8 and 14
// sounding channels, the interrupt handler and a hostile S3M; the others carry one real module
// as MOD_File_Zaduvu. ZR_BENCH_TICKS measures every tick of it played once (calling the engines
// directly); ZR_BENCH_PLAYDO the frame path (ZR_Modplayer_PlayDo plus TIM7_IRQHandler) and
// ZR_BENCH_FILL ZR_Modplayer_Fill over the song played once, cut after ZR_BENCH_SECONDS of
// output for a song that jumps back for ever, each in an image linked as the firmware is; with
// ZR_BENCH_HOSTILE those two play the hostile S3M instead.
#include <cstdint>
#include <initializer_list>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "semihosting.h"
#include "stm32_zr_modplayer.h"
#include "zr_chip.h"
#if defined(ZR_BENCH_SYNTH) || defined(ZR_BENCH_HOSTILE)
#include "synth_modules.h"
#else
#include "songs/zaduvu.h"
#endif

#ifndef ZR_BENCH_SECONDS
#define ZR_BENCH_SECONDS 600
#endif

using zr_bench::Line;

namespace {

constexpr uint32_t kFramesPerSecond = 41016;
constexpr uint64_t kRingSlackCycles = 511ull * 4096ull;  // what a full ring covers at 168 MHz

// ---- The instruction counter ------------------------------------------------------------------

void startCounter() {
    TIM2->CR1 = 0;
    TIM2->PSC = 0;
    TIM2->ARR = 0xFFFFFFFFu;
    TIM2->EGR = zr_bits::TIM_EGR_UG;
    TIM2->CR1 = zr_bits::TIM_CR1_CEN;
}

[[gnu::always_inline]] inline uint32_t counter() { return TIM2->CNT; }

uint32_t counterOverhead;  // what two back-to-back reads count on their own

// Instructions that fn() executes, the call included.
template <typename Fn>
[[gnu::noinline]] uint32_t count(Fn&& fn) {
    const uint32_t begin = counter();
    fn();
    const uint32_t end = counter();
    return end - begin - counterOverhead;
}

[[gnu::noinline]] void nothing() { __asm volatile(""); }

// A loop of exactly 2 × n instructions (subs, bne), to confirm that the counter counts
// instructions and nothing else.
[[gnu::noinline]] void knownLoop(uint32_t n) {
    __asm volatile(
        "1: subs %0, %0, #1\n\t"
        "bne 1b"
        : "+r"(n)::"cc");
}

void calibrate() {
    startCounter();
    counterOverhead = 0;
    uint32_t least = 0xFFFFFFFFu;
    for (int i = 0; i < 16; ++i) {
        const uint32_t begin = counter();
        const uint32_t end = counter();
        if (end - begin < least) least = end - begin;
    }
    counterOverhead = least;
    const uint32_t empty = count([] { nothing(); });
    const uint32_t loop = count([] { knownLoop(10000); }) - empty;
    Line line;
    line << "ZR-BENCH calibration read_overhead=" << uint64_t(counterOverhead) << " empty_call=" << uint64_t(empty)
         << " loop20000=" << uint64_t(loop);
    line.flush();
}

struct Stats {
    uint64_t total = 0, calls = 0;
    uint32_t max = 0, atCall = 0;
    void add(uint32_t n) {
        if (n > max) {
            max = n;
            atCall = static_cast<uint32_t>(calls);
        }
        total += n;
        ++calls;
    }
    uint64_t mean() const { return calls ? (total + calls / 2) / calls : 0; }
};

// Hundredths of a percent of `part` in `whole`, as "x.yy".
void percent(Line& line, uint64_t part, uint64_t whole) {
    const uint64_t hundredths = whole ? (part * 10000 + whole / 2) / whole : 0;
    line << hundredths / 100 << ".";
    if (hundredths % 100 < 10) line << "0";
    line << hundredths % 100;
}

// ---- The synthetic measurements -------------------------------------------------------------

#ifdef ZR_BENCH_SYNTH
void emptyRing() { ZR_Ring_PublishReadPos(SoundBuffer.writePos); }

alignas(4) uint8_t synthImage[zr_bench::kSynthImageBytes];
ZR_MOD_File synthFile;

// A looped effect on one voice for the mixer figures with effects: 4 KB of the image's bytes.
void startBenchEffect() {
    ZR_Effect_t fx{synthImage, 4096, 0, 4096, 300, 64, 64, 0};
    ZR_Modplayer_PlayEffect(&fx);
}

// The built module of `engine` (MODPLAYER_ENGINE_*) with `channels` channels; its size.
uint32_t buildSynth(uint8_t engine, uint8_t channels, bool sixteenBit) {
    if (engine == MODPLAYER_ENGINE_S3M) return zr_bench::buildSynthS3m(synthImage, channels, sixteenBit);
    if (engine == MODPLAYER_ENGINE_XM) return zr_bench::buildSynthXm(synthImage, channels);
    return zr_bench::buildSynthMod(synthImage, channels);
}

// The channels that add to the frames after the first tick.
uint8_t soundingChannels(uint8_t engine, uint8_t channels) {
    uint8_t sounding = 0;
    for (uint8_t c = 0; c < channels; ++c) {
        if (engine == MODPLAYER_ENGINE_XM) {
            const XM_Voice_t& voice = Xm_player.voice[c];
            sounding += voice.step != 0 && (voice.gainLeft != 0 || voice.gainRight != 0);
        } else {
            sounding += Mixer.channelFrequency[c] != 0 && Mixer.channelVolume[c] != 0;
        }
    }
    return sounding;
}

void benchMixer(uint8_t engine, uint8_t channels, bool effect, bool sixteenBit = false) {
    const bool s3m = engine == MODPLAYER_ENGINE_S3M;
    const bool xm = engine == MODPLAYER_ENGINE_XM;
    synthFile = {synthImage, buildSynth(engine, channels, sixteenBit)};
    ZR_Modplayer_Stop();
    Line line;
    line << "ZR-BENCH mixer engine="
         << (s3m  ? (sixteenBit ? "S3M-16-bit" : "S3M")
             : xm ? "XM"
                  : "MOD")
         << " channels=" << uint64_t(channels) << " effects=" << uint64_t(effect ? 1 : 0);
    if (ZR_Modplayer_PlayLoop(&synthFile) != MODFILE_OK || MODPLAYER.mod_filetype != engine) {
        line << " refused=1";
        line.flush();
        return;
    }
    // The first tick starts every note. (Called directly: ZR_Modplayer_PlayDo keeps the tick
    // countdown of the previous module after a stop.)
    if (s3m) {
        ZR_S3M_Play(&synthFile, 1);
    } else if (xm) {
        ZR_XM_Play(&synthFile, 1);
    } else {
        ZR_MOD_Play(&synthFile, 1);
    }
    emptyRing();
    const uint8_t sounding = soundingChannels(engine, channels);
    if (effect) startBenchEffect();
    Stats stats;
    const uint32_t empty = count([] { nothing(); });
    for (uint32_t frame = 0; frame < 4096; ++frame) {
        const uint32_t n = s3m  ? count([] { ZR_S3M_Mixer(&synthFile); })
                           : xm ? count([] { ZR_XM_Mixer(&synthFile); })
                                : count([] { ZR_MOD_Mixer(&synthFile); });
        stats.add(n - empty);
        emptyRing();
    }
    line << " sounding=" << uint64_t(sounding) << " frames=" << stats.calls << " mean=" << stats.mean()
         << " max=" << uint64_t(stats.max) << " share_of_frame=";
    percent(line, stats.mean(), 4096);
    // The block mixer, going on from there: eight blocks of a whole ring (511 frames from slot 0).
    constexpr uint32_t kBlockFrames = ZR_RING_SIZE - 1;
    uint64_t blockTotal = 0, blockCount = 0;
    for (int block = 0; block < 8; ++block) {
        ZR_Ring_Reset();
        const uint32_t n = s3m  ? count([] { ZR_S3M_MixerBlock(&synthFile, kBlockFrames); })
                           : xm ? count([] { ZR_XM_MixerBlock(&synthFile, kBlockFrames); })
                                : count([] { ZR_MOD_MixerBlock(&synthFile, kBlockFrames); });
        blockTotal += n - empty;
        blockCount += kBlockFrames;
    }
    const uint64_t blockMean100 = (blockTotal * 100 + blockCount / 2) / blockCount;  // hundredths
    line << " block_frames=" << blockCount << " block_mean=" << blockMean100 / 100 << "."
         << (blockMean100 % 100 < 10 ? "0" : "") << blockMean100 % 100 << " block_per_channel=";
    const uint64_t perChannel100 =
        sounding ? (blockTotal * 100 + blockCount * sounding / 2) / (blockCount * sounding) : 0;
    line << perChannel100 / 100 << "." << (perChannel100 % 100 < 10 ? "0" : "") << perChannel100 % 100;
    line.flush();
    ZR_Modplayer_StopEffect(0);
}

// The first tick of a hostile S3M, the one that decodes its pattern of bytes that never end a
// row, against the ring's slack.
void benchHostileS3m() {
    synthFile = {synthImage, zr_bench::buildHostileS3m(synthImage)};
    ZR_Modplayer_Stop();
    Line line;
    line << "ZR-BENCH hostile pattern_bytes=" << uint64_t(zr_bench::kHostilePatternBytes);
    if (ZR_Modplayer_PlaySingle(&synthFile) != MODFILE_OK || MODPLAYER.mod_filetype != MODPLAYER_ENGINE_S3M) {
        line << " refused=1";
        line.flush();
        return;
    }
    const uint32_t empty = count([] { nothing(); });
    const uint32_t n = count([] { ZR_S3M_Play(&synthFile, 0); }) - empty;
    line << " first_tick=" << uint64_t(n) << " share_of_ring=";
    percent(line, n, kRingSlackCycles);
    line.flush();
}

void benchInterrupt() {
    // The handler with a frame waiting and with an empty ring. Called as a function: the
    // exception entry and return (stacking, 12 cycles each way on the Cortex-M4) are not
    // instructions and are not counted.
    ZR_Ring_Reset();
    for (int i = 0; i < 256; ++i) ZR_Ring_Push(2048, 2048);
    Stats busy, idle;
    const uint32_t empty = count([] { nothing(); });
    for (int i = 0; i < 256; ++i) busy.add(count([] { TIM7_IRQHandler(); }) - empty);
    for (int i = 0; i < 256; ++i) idle.add(count([] { TIM7_IRQHandler(); }) - empty);
    Line line;
    line << "ZR-BENCH irq frame_mean=" << busy.mean() << " frame_max=" << uint64_t(busy.max)
         << " empty_mean=" << idle.mean();
    line.flush();
}
#else

// ---- One real module ----------------------------------------------------------------------

#if defined(ZR_BENCH_TICKS)
// The engine's play steps on their own (this image calls the engines directly).
void benchSong() {
    Line head;
    head << "ZR-BENCH song size=" << uint64_t(MOD_File_Zaduvu.size);
    if (ZR_Modplayer_PlaySingle(&MOD_File_Zaduvu) != MODFILE_OK) {
        head << " refused=1";
        head.flush();
        return;
    }
    const ZR_Engine_t& engine = *ZR_Modplayer_Engine();
    const bool isMod = &engine == &ZR_MOD_Engine;
    const bool isXm = &engine == &ZR_XM_Engine;
    head << " engine=" << engine.name << " channels="
         << uint64_t(isMod  ? Mod.numberOfChannels
                     : isXm ? Xm.playedChannels
                            : S3m.numberOfChannels);
    head.flush();

    // Every tick of the song played once (a song that jumps back for ever is cut after 20
    // minutes), without mixing: the costliest is the tick that decodes a pattern.
    const uint32_t empty = count([] { nothing(); });
    Stats ticks;
    uint64_t frames = 0;
    constexpr uint64_t kTickFrameLimit = 20ull * 60 * kFramesPerSecond;
    bool ended = false;
    static uint8_t result;
    while (frames < kTickFrameLimit) {
        const uint32_t n = isMod  ? count([] { result = ZR_MOD_Play(&MOD_File_Zaduvu, 0); })
                           : isXm ? count([] { result = ZR_XM_Play(&MOD_File_Zaduvu, 0); })
                                  : count([] { result = ZR_S3M_Play(&MOD_File_Zaduvu, 0); });
        if (result == 1) {
            ended = true;
            break;
        }
        ticks.add(n - empty);
        const uint16_t spt = engine.samplesPerTick();
        frames += spt ? spt : 65536;
    }
    Line tickLine;
    tickLine << "ZR-BENCH ticks count=" << ticks.calls << " song_seconds=" << frames / kFramesPerSecond
             << " ended=" << uint64_t(ended) << " mean=" << ticks.mean() << " max=" << uint64_t(ticks.max)
             << " max_at_tick=" << uint64_t(ticks.atCall) << " max_share_of_ring=";
    percent(tickLine, ticks.max, kRingSlackCycles);
    tickLine.flush();
}
#else
// The frame path as the firmware builds it. This image links what tracker_fw (or, for Fill,
// examples/fill_loop) links, and its main is, like theirs, outside the link-time optimisation
// and calls nothing but the player's calls: ZR_Modplayer_PlayDo and ZR_Modplayer_Fill come out
// of the link as they come out of the firmware's (run.sh compares their instructions).
constexpr uint64_t kFrameLimit = uint64_t(ZR_BENCH_SECONDS) * kFramesPerSecond;
// The mean over the first 10 seconds of output as well: the set-up of the figures that other
// small players are usually quoted with.
constexpr uint64_t kFirstSecondsFrames = 10 * kFramesPerSecond;

#if defined(ZR_BENCH_PLAYDO)
// One ZR_Modplayer_PlayDo (which runs the tick when one is due, then mixes one frame), then the
// interrupt handler, which takes the frame out, over the song played once.
void benchSong() {
    const uint32_t empty = count([] { nothing(); });
    Stats playDo, irq;
    uint64_t firstSecondsMean = 0;
    static MODPLAYER_STATUS_t status;
    while (playDo.calls < kFrameLimit) {
        const uint32_t n = count([] { status = ZR_Modplayer_PlayDo(); });
        if (status != MODPLAYER_PLAY) break;
        playDo.add(n - empty);
        irq.add(count([] { TIM7_IRQHandler(); }) - empty);
        if (playDo.calls == kFirstSecondsFrames) firstSecondsMean = playDo.mean();
    }
    if (firstSecondsMean == 0) firstSecondsMean = playDo.mean();  // a song shorter than 10 s
    Line frameLine;
    frameLine << "ZR-BENCH frames count=" << playDo.calls << " playdo_mean=" << playDo.mean()
              << " playdo_max=" << uint64_t(playDo.max) << " playdo_mean_10s=" << firstSecondsMean
              << " irq_mean=" << irq.mean() << " path_mean=" << playDo.mean() + irq.mean() << " path_share_of_frame=";
    percent(frameLine, playDo.mean() + irq.mean(), 4096);
    frameLine.flush();
}
#else
void perFrame(Line& line, uint64_t total, uint64_t frames) {
    const uint64_t hundredths = frames ? (total * 100 + frames / 2) / frames : 0;
    line << hundredths / 100 << "." << (hundredths % 100 < 10 ? "0" : "") << hundredths % 100;
}

// Every frame the calls made, left and right, folded into one FNV-1a hash (not counted): a
// change to the mixers that is meant to keep the output shows here that it does, on the chip.
constexpr uint32_t kHashStart = 2166136261u;
uint32_t hashFrame(uint32_t hash, uint32_t slot) {
    for (const uint16_t value : {SoundBuffer.left[slot], SoundBuffer.right[slot]}) {
        hash = (hash ^ value) * 16777619u;
    }
    return hash;
}

// ZR_Modplayer_Fill with the ring emptied before each call (not counted), so that every call
// fills a whole ring, ticks included; no interrupt. Instructions per frame over the first 10 s
// of output and over the song played once, and the costliest call.
void benchSong() {
    const uint32_t empty = count([] { nothing(); });
    static MODPLAYER_STATUS_t status;
    uint64_t fillTotal = 0, fillFrames = 0, fillTotal10s = 0, fillFrames10s = 0, fillCalls = 0;
    uint32_t fillMax = 0;
    uint32_t frameHash = kHashStart;
    while (fillFrames < kFrameLimit) {
        ZR_Ring_PublishReadPos(SoundBuffer.writePos);
        const uint16_t before = SoundBuffer.writePos;
        const uint32_t n = count([] { status = ZR_Modplayer_Fill(); }) - empty;
        const uint32_t made = static_cast<uint32_t>(SoundBuffer.writePos + ZR_RING_SIZE - before) % ZR_RING_SIZE;
        for (uint32_t k = 0; k < made; ++k) frameHash = hashFrame(frameHash, (before + k) % ZR_RING_SIZE);
        fillTotal += n;
        fillFrames += made;
        ++fillCalls;
        if (n > fillMax) fillMax = n;
        if (fillFrames <= kFirstSecondsFrames) {
            fillTotal10s = fillTotal;
            fillFrames10s = fillFrames;
        }
        if (status != MODPLAYER_PLAY) break;
    }
    Line fillLine;
    fillLine << "ZR-BENCH fill frames=" << fillFrames << " calls=" << fillCalls << " fill_mean_10s=";
    perFrame(fillLine, fillTotal10s, fillFrames10s);
    fillLine << " fill_mean=";
    perFrame(fillLine, fillTotal, fillFrames);
    fillLine << " fill_max=" << uint64_t(fillMax) << " fill_max_share_of_ring=";
    percent(fillLine, fillMax, kRingSlackCycles);
    fillLine << " frames_hash=" << uint64_t(frameHash);
    fillLine.flush();
}
#endif
#endif
#endif

}  // namespace

extern "C" uint32_t pulStack[2048 / sizeof(uint32_t)];

namespace {

constexpr uint32_t kStackPaint = 0xA5A5A5A5u;

// Paints the unused part of the stack, below the current stack pointer, so that the deepest
// point the run reaches can be read off afterwards.
[[gnu::noinline]] void paintStack() {
    uint32_t sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    for (uint32_t* p = pulStack; reinterpret_cast<uintptr_t>(p) + 64 < sp; ++p) *p = kStackPaint;
}

uint32_t stackUsed() {
    uint32_t untouched = 0;
    while (untouched < 2048 / 4 && pulStack[untouched] == kStackPaint) ++untouched;
    return 2048 - 4 * untouched;
}

}  // namespace

int main() {
    paintStack();
    // No SystemInit: QEMU models no clock tree, and instruction counts do not depend on it.
    ZR_Modplayer_Init();
    calibrate();
#ifdef ZR_BENCH_SYNTH
    for (uint8_t engine : {MODPLAYER_ENGINE_MOD, MODPLAYER_ENGINE_S3M}) {
        for (bool effect : {false, true}) {
            for (uint8_t channels : {uint8_t(4), uint8_t(8), uint8_t(14)}) benchMixer(engine, channels, effect);
        }
    }
    for (uint8_t channels : {uint8_t(4), uint8_t(8), uint8_t(14)}) {
        benchMixer(MODPLAYER_ENGINE_S3M, channels, false, true);
    }
    for (bool effect : {false, true}) {
        for (uint8_t channels : {uint8_t(4), uint8_t(8), uint8_t(14)})
            benchMixer(MODPLAYER_ENGINE_XM, channels, effect);
    }
    // A build of 32 channels: its block path for more than 16.
    if constexpr (ZR_MAX_CHANNELS >= 32) {
        for (uint8_t engine : {MODPLAYER_ENGINE_MOD, MODPLAYER_ENGINE_S3M}) {
            for (uint8_t channels : {uint8_t(24), uint8_t(32)}) benchMixer(engine, channels, false);
        }
    }
    benchInterrupt();
    benchHostileS3m();
#elif defined(ZR_BENCH_TICKS)
    benchSong();
#elif defined(ZR_BENCH_HOSTILE)
    // The hostile S3M of the mixer image, played through the player: its costliest call.
    static ZR_MOD_File hostile;
    alignas(4) static uint8_t hostileImage[zr_bench::kSynthImageBytes];
    hostile = {hostileImage, zr_bench::buildHostileS3m(hostileImage)};
    if (ZR_Modplayer_PlaySingle(&hostile) == MODFILE_OK) benchSong();
#else
    if (ZR_Modplayer_PlaySingle(&MOD_File_Zaduvu) == MODFILE_OK) benchSong();
#endif
    Line done;
    done << "ZR-BENCH done stack_used=" << uint64_t(stackUsed());
    done.flush();
    zr_bench::exitEmulator();
}
