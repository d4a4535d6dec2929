// The ring between the main loop and the TIM7 interrupt, with the interrupt on its own thread
// as the simulated chip runs it. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "stm32_zr_modplayer.h"
#include "zr_chip.h"
#include "zr_sim.h"

// The player control is linked with engine doubles that refuse every module (support/
// engine_doubles.cpp); the ring is driven directly.

namespace {

struct Frame {
    uint16_t left, right;
    bool operator==(const Frame&) const = default;
};

// How long a wait on the interrupt thread may take before the test is failed: a fault that stops
// the interrupt then fails the run instead of hanging it.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Polls `done` until it holds, or the limit has passed (false).
template <typename Done>
bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

Frame frameNumber(uint32_t i) { return {static_cast<uint16_t>(i % 4096), static_cast<uint16_t>(4095 - i % 4096)}; }

// The chip and the player from power-up, the ring empty.
void startFromReset() {
    zr_sim::reset();
    modplayer_status = MODPLAYER_NO_INIT;
    SystemInit();
    ZR_Modplayer_Init();
    SoundBuffer.writePos = 0;
    SoundBuffer.readPos = 0;
}

class RingWithInterruptThread : public ::testing::Test {
protected:
    void SetUp() override { startFromReset(); }

    std::mutex outputLock;
    std::vector<Frame> output;  // the DAC outputs after each period
    zr_sim::InterruptThread irq;

    zr_sim::InterruptThread::Sink recorder() {
        return [this](uint16_t l, uint16_t r) {
            std::lock_guard<std::mutex> g(outputLock);
            output.push_back({l, r});
        };
    }
};

TEST_F(RingWithInterruptThread, FramesReachTheDacsInOrderOncePerPeriod) {
    constexpr uint32_t kFrames = 20'000;
    constexpr uint32_t kHeldPeriods = 50;
    std::atomic<bool> producerDone{false};
    // A period starts only while a frame waits (or once the producer is done), so each period
    // must send exactly one frame.
    auto gate = [&] { return producerDone.load() || ZR_Ring_LoadWritePos() != ZR_Ring_LoadReadPos(); };
    irq.start(zr_sim::InterruptThread::Pacing::Gated, recorder(), 0, gate);

    for (uint32_t i = 0; i < kFrames;) {
        if (ZR_Ring_IsFull()) {
            if (!waitUntil([] { return !ZR_Ring_IsFull(); })) {
                irq.stop();
                FAIL() << "the interrupt took no frame from the full ring after frame " << i;
            }
            continue;
        }
        const Frame f = frameNumber(i++);
        ZR_Ring_Push(f.left, f.right);
    }
    // Every period so far sent one frame. The period counter moves on only after the handler
    // has run, so it is the counter, not readPos, that says all frames have gone out.
    const bool sent = waitUntil([&] { return irq.periods() >= kFrames; });
    producerDone = true;
    const bool held = sent && waitUntil([&] { return irq.periods() >= kFrames + kHeldPeriods; });
    irq.stop();
    ASSERT_TRUE(sent) << "only " << irq.periods() << " of " << kFrames << " periods ran";
    ASSERT_TRUE(held) << "the interrupt stopped once the ring was empty";

    std::lock_guard<std::mutex> g(outputLock);
    ASSERT_GE(output.size(), kFrames + kHeldPeriods);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(output[i], frameNumber(i)) << "period " << i;
    }
    // With the ring empty the outputs hold the last frame.
    for (size_t i = kFrames; i < output.size(); ++i) ASSERT_EQ(output[i], frameNumber(kFrames - 1));
}

TEST_F(RingWithInterruptThread, ModuleStartWhileDrainingLeavesTheRingEmpty) {
    irq.start(zr_sim::InterruptThread::Pacing::AsFastAsPossible, {});
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 300 && !ZR_Ring_IsFull(); ++i) ZR_Ring_Push(1000, 3000);
        ZR_Ring_Reset();
        // The interrupt can neither have moved readPos past the reset nor left a stale index.
        ASSERT_EQ(SoundBuffer.writePos, 0);
        ASSERT_EQ(ZR_Ring_LoadReadPos(), 0);
    }
    irq.stop();
}

TEST(RingRules, IndexesWrapAndOneSlotStaysFree) {
    startFromReset();
    // Fill to 511 and check that the 512th slot is refused; then wrap both indexes.
    for (int round = 0; round < 3; ++round) {
        int pushed = 0;
        while (!ZR_Ring_IsFull()) {
            ZR_Ring_Push(static_cast<uint16_t>(pushed), 0);
            ++pushed;
        }
        EXPECT_EQ(pushed, 511);
        for (int i = 0; i < pushed; ++i) {
            ASSERT_TRUE(zr_sim::tim7Update());
            EXPECT_EQ(zr_sim::dacOutput1(), i);
        }
        EXPECT_EQ(SoundBuffer.readPos, SoundBuffer.writePos);
        // Empty: the handler sends nothing and readPos stays.
        const uint16_t before = SoundBuffer.readPos;
        zr_sim::tim7Update();
        EXPECT_EQ(SoundBuffer.readPos, before);
        EXPECT_EQ(zr_sim::dacOutput1(), pushed - 1);
    }
}

}  // namespace
