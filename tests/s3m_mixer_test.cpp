// ZR_S3M_Mixer: unsigned interpolated bytes, volume, the 0..15 panning law, loop and end
// handling, and reads that stay inside the image.
#include <gtest/gtest.h>

#include "support/s3m_builder.h"

using namespace s3m_test;

namespace {

class S3mMixer : public testing::Test {
protected:
    Engine e;
    Builder b;

    // Loads a module whose instrument 1 holds `data` (looping from loopBegin to loopEnd when
    // loopEnd is not 0) and whose instrument 2 is 16-bit.
    void load(const std::vector<uint8_t>& data, uint8_t channels = 1, uint32_t loopBegin = 0, uint32_t loopEnd = 0) {
        b.setChannels(channels);
        Instrument ins;
        ins.data = data;
        ins.loopBegin = loopBegin;
        ins.loopEnd = loopEnd;
        ins.flags = loopEnd != 0 ? 1 : 0;
        Instrument wide;
        wide.data = flatSample(64, 255);
        wide.flags = 4;
        b.instruments = {wide, ins};
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    }
    // Puts channel `ch` on sample slot 1 so that the next frame's advance lands on whole position
    // `position` with fraction `fraction`.
    static void place(uint8_t ch, uint32_t position, uint32_t fraction, uint16_t stepValue, uint8_t volume, uint8_t pan,
                      uint8_t slot = 1) {
        Mixer.channelSampleNumber[ch] = slot;
        Mixer.channelFrequency[ch] = stepValue;
        Mixer.channelSampleOffset[ch] = position * 1024 + fraction - stepValue;
        Mixer.channelVolume[ch] = volume;
        Mixer.channelPanning[ch] = pan;
    }
};

struct FigureCase {
    uint8_t current, next;
    uint8_t volume, panning;
    uint16_t left, right;
};

TEST_F(S3mMixer, OneChannelFigures) {
    const FigureCase cases[] = {
        {255, 255, 64, 7, 2175, 2159}, {255, 255, 64, 8, 2159, 2175}, {255, 255, 64, 0, 2175, 2048},
        {255, 255, 64, 15, 2048, 2175}, {255, 255, 64, 3, 2175, 2095}, {255, 255, 64, 12, 2095, 2175},
        {128, 128, 64, 7, 2048, 2048}, {128, 128, 33, 15, 2048, 2048}, {0, 0, 64, 3, 1920, 2000},
        {0, 0, 64, 8, 1936, 1920},     {255, 255, 32, 8, 2103, 2111}, {255, 255, 1, 8, 2049, 2049},
        {0, 0, 1, 8, 2046, 2046},      {200, 100, 64, 0, 2120, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.current) << "," << int(c.next) << " vol " << int(c.volume) << " pan "
                                        << int(c.panning));
        load({c.current, c.next, 128, 128});
        place(0, 1, 0, 1024, c.volume, c.panning);
        const auto [left, right] = e.frame();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

// With panning 0, volume 64, the left output is 1920 + the interpolated byte value.
TEST_F(S3mMixer, Interpolation) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t fraction;
        uint16_t stepValue;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"one byte per frame", {130, 140, 150, 160, 170}, 0, 1024, {2050, 2060, 2070, 2080}},
        {"half a byte per frame", {130, 140, 150, 160, 170}, 512, 512, {2055, 2060, 2065, 2070}},
        {"falling by one, smallest fraction", {140, 139, 139, 139}, 1, 1, {2059, 2059}},
        {"falling by one, largest fraction", {140, 139, 139, 139}, 1023, 1, {2059, 2059}},
        {"rising edge rounds down", {100, 200, 200, 200}, 1023, 1, {2119, 2120}},
        {"quarter steps down a ramp", {200, 100, 100, 100}, 256, 256, {2095, 2070, 2045, 2020}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.data);
        place(0, 1, c.fraction, c.stepValue, 64, 0);
        std::vector<int> left;
        for (size_t i = 0; i < c.left.size(); ++i) left.push_back(e.frame().first);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(S3mMixer, FourteenChannelsStayInsideTheLevelBudget) {
    b.setChannels(14);
    for (const auto& [value, expected] : {std::pair<uint8_t, int>{255, 3826}, {0, 256}}) {
        load({value, value, value, value}, 14);
        for (uint8_t ch = 0; ch < 14; ++ch) place(ch, 1, 0, 1024, 64, value == 255 ? 7 : 8);
        const auto [left, right] = e.frame();
        EXPECT_EQ(value == 255 ? left : right, expected);
    }
}

TEST_F(S3mMixer, SilentStoppedAndUnplayedChannels) {
    load({255, 255, 255, 255, 255, 255}, 3);
    place(0, 1, 0, 1024, 0, 7);             // silent: advances, contributes nothing
    place(1, 1, 0, 0, 64, 7);               // stopped: not advanced
    place(2, 1, 0, 1024, 64, 7, 0);         // 16-bit sample: skipped entirely
    place(3, 1, 0, 1024, 64, 7);            // beyond the module's three channels
    const uint32_t before[4] = {Mixer.channelSampleOffset[0], Mixer.channelSampleOffset[1],
                                Mixer.channelSampleOffset[2], Mixer.channelSampleOffset[3]};
    EXPECT_EQ(e.frame(), std::make_pair(uint16_t{2048}, uint16_t{2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[0], before[0] + 1024);
    EXPECT_EQ(Mixer.channelSampleOffset[1], before[1]);
    EXPECT_EQ(Mixer.channelSampleOffset[2], before[2]);
    EXPECT_EQ(Mixer.channelSampleOffset[3], before[3]);
    EXPECT_EQ(SoundBuffer.writePos, 1);
}

TEST_F(S3mMixer, NonLoopingSampleStopsAtItsEnd) {
    load({130, 140, 150, 160});
    place(0, 3, 0, 1024, 64, 0);
    EXPECT_EQ(e.frame().first, 2070);
    EXPECT_EQ(e.frame().first, 2080) << "the pointer at the end mixes the last byte once more";
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
    EXPECT_EQ(e.frame().first, 2048);
}

TEST_F(S3mMixer, LoopEndPullsBackOneLoopLengthPerFrame) {
    // Loop from byte 2 to byte 6: positions 3..6 are its stored bytes 2..5.
    load({10, 20, 30, 40, 50, 60, 70, 80}, 1, 2, 6);
    place(0, 6, 100, 1024, 64, 0);
    EXPECT_EQ(e.frame().first, 1920 + 20 + (10 * 100 >> 10)) << "exactly at the loop end: pulled back in that frame";
    EXPECT_EQ(Mixer.channelSampleOffset[0], 2u * 1024 + 100);

    place(0, 6 + 3 * 4 + 1, 0, 1024, 64, 0);  // three loop lengths beyond
    std::vector<uint32_t> positions;
    for (int i = 0; i < 5; ++i) {
        e.frame();
        positions.push_back(Mixer.channelSampleOffset[0] >> 10);
    }
    EXPECT_EQ(positions, (std::vector<uint32_t>{15, 12, 9, 6, 3}));
}

// The sample stored last ends exactly at the end of the image: its partner byte is not read from
// beyond the image but taken as 128. The byte placed after the image would otherwise show.
TEST_F(S3mMixer, PartnerByteBeyondTheImageIsTheZeroLine) {
    b.minimumSize = 0;
    b.sampleGap = 1100;
    load({200, 255});
    ASSERT_EQ(e.image.size(), b.layout.sampleData[1] + 2);
    e.image.push_back(0);  // outside the image as the descriptor gives it
    e.file.table = e.image.data();
    place(0, 2, 512, 1024, 64, 0);
    EXPECT_EQ(e.frame().first, 1920 + 255 + ((128 - 255) * 512 >> 10));
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
}

TEST_F(S3mMixer, LoopingChannelFarBeyondTheImageReadsTheZeroLine) {
    b.minimumSize = 0;
    b.sampleGap = 1100;
    load({255, 255, 255, 255, 255, 255}, 1, 0, 6);
    e.image.push_back(0);
    e.file.table = e.image.data();
    place(0, 5000, 0, 65535, 64, 0);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(e.frame().first, 2048);
    EXPECT_GT(Mixer.channelSampleOffset[0] >> 10, 5000u) << "a step longer than the loop drifts away";
}

}  // namespace
