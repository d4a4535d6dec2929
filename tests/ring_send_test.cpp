// The render loop's bulk send of ring frames (zr_tools::sendRingFrames) against the firmware's
// TIM7_IRQHandler run once per simulated period: the same frames at the DAC outputs (as DAC
// values and as PCM), and the same ring, DAC, timer and time afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "stm32_zr_dac.h"
#include "zr_chip.h"
#include "zr_host_audio.h"
#include "zr_render.h"
#include "zr_sim.h"

namespace {

using zr_tools::DacFrame;
using zr_tools::PcmFrame;

// Slot values, some above the DAC's 4095, which the driver caps: on the left mostly below it and
// on the right most of them above, over all 16 bits.
uint16_t leftValue(uint32_t slot) { return static_cast<uint16_t>(slot * 97 % 4600); }
uint16_t rightValue(uint32_t slot) {
    return static_cast<uint16_t>(slot % 3 == 0 ? 4599 - slot * 61 % 4600 : slot * 12289u);
}

// The player's set-up; that with the timer's update flag still raised from before; the two the
// bulk send leaves to the handler.
enum class SetUp { Player, FlagRaised, InterruptOff, SingleDac };

struct Case {
    const char* name;
    uint16_t readPos;
    uint16_t waiting;  // frames in the ring
    size_t periods;    // asked for
    SetUp setUp;
    size_t sent;  // frames the bulk send must send (0: it leaves everything to tim7Update)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"PartOfTheWaitingFrames", 10, 300, 120, SetUp::Player, 120},
    {"AllWaitingFramesWhenMoreAreAsked", 10, 300, 511, SetUp::Player, 300},
    {"OneFrame", 0, 1, 1, SetUp::Player, 1},
    {"AcrossTheRingsEnd", 500, 40, 40, SetUp::Player, 40},
    {"FullRing", 37, ZR_RING_SIZE - 1, ZR_RING_SIZE, SetUp::Player, ZR_RING_SIZE - 1},
    {"UpdateFlagAlreadyRaised", 10, 300, 120, SetUp::FlagRaised, 120},
    {"EmptyRing", 200, 0, 50, SetUp::Player, 0},
    {"InterruptNotLive", 10, 300, 120, SetUp::InterruptOff, 0},
    {"DacInSingleChannelMode", 10, 300, 120, SetUp::SingleDac, 0},
};

// What the periods leave behind that a listener or the next period could tell apart.
struct ChipState {
    uint16_t readPos, writePos;
    uint32_t dataRegister, output1, output2, timerFlags;
    double seconds;
    bool operator==(const ChipState&) const = default;
};

ChipState chipState() {
    return {SoundBuffer.readPos,    SoundBuffer.writePos,  zr_sim_DAC.DHR12RD.peek(), zr_sim_DAC.DOR1.peek(),
            zr_sim_DAC.DOR2.peek(), zr_sim_TIM7.SR.peek(), zr_sim::seconds()};
}

// The chip and the player from power-up, one period already past (so the outputs hold a frame and
// time is not 0), and the ring holding the case's frames.
void setUp(const Case& c) {
    zr_sim::reset();
    modplayer_status = MODPLAYER_NO_INIT;
    SystemInit();
    ZR_Modplayer_Init();
    SoundBuffer.left[0] = 1234;
    SoundBuffer.right[0] = 4321;
    SoundBuffer.readPos = 0;
    SoundBuffer.writePos = 1;
    ASSERT_TRUE(zr_sim::tim7Update());
    for (uint32_t slot = 0; slot < ZR_RING_SIZE; ++slot) {
        SoundBuffer.left[slot] = leftValue(slot);
        SoundBuffer.right[slot] = rightValue(slot);
    }
    SoundBuffer.readPos = c.readPos;
    SoundBuffer.writePos = static_cast<uint16_t>((c.readPos + c.waiting) % ZR_RING_SIZE);
    if (c.setUp == SetUp::FlagRaised) zr_sim_TIM7.SR.poke(zr_bits::TIM_SR_UIF);
    if (c.setUp == SetUp::InterruptOff) TIM7->DIER = 0;
    if (c.setUp == SetUp::SingleDac) ZR_DAC_Init(SINGLE_DAC1);
}

class RingSend : public ::testing::TestWithParam<Case> {};

TEST_P(RingSend, DoesWhatTheHandlerDoesPeriodByPeriod) {
    const Case& c = GetParam();

    setUp(c);
    std::vector<DacFrame> expected;
    for (size_t i = 0; i < c.sent; ++i) {
        ASSERT_TRUE(zr_sim::tim7Update());
        expected.push_back({zr_sim::dacOutput1(), zr_sim::dacOutput2()});
    }
    const ChipState afterHandler = chipState();

    setUp(c);
    const ChipState before = chipState();
    std::vector<DacFrame> out(c.periods + 1, DacFrame{0xFFFF, 0xFFFF});
    ASSERT_EQ(zr_tools::sendRingFrames(out.data(), c.periods), c.sent);
    for (size_t i = 0; i < c.sent; ++i) {
        ASSERT_EQ(out[i].left, expected[i].left) << "frame " << i;
        ASSERT_EQ(out[i].right, expected[i].right) << "frame " << i;
    }
    EXPECT_EQ(out[c.sent].left, 0xFFFF) << "wrote beyond the frames it sent";
    if (c.sent == 0) {
        EXPECT_EQ(chipState(), before) << "changed the chip though it sent nothing";
    } else {
        EXPECT_EQ(chipState(), afterHandler);
    }

    // The same periods sent as PCM: each DAC output converted, and the chip left the same.
    setUp(c);
    std::vector<PcmFrame> pcm(c.periods + 1, PcmFrame{0x7FFF, 0x7FFF});
    ASSERT_EQ(zr_tools::sendRingFrames(pcm.data(), c.periods), c.sent);
    for (size_t i = 0; i < c.sent; ++i) {
        ASSERT_EQ(pcm[i].left, zr_host::pcmFromDac(expected[i].left)) << "frame " << i;
        ASSERT_EQ(pcm[i].right, zr_host::pcmFromDac(expected[i].right)) << "frame " << i;
    }
    EXPECT_EQ(pcm[c.sent].left, 0x7FFF) << "wrote beyond the frames it sent";
    EXPECT_EQ(chipState(), c.sent == 0 ? before : afterHandler);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingSend, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
