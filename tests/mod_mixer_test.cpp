// The MOD member of the channel mixer: its pan law and level, what lies before a sample, the
// slots it skips, and the ring rule. The edge cases it shares with S3M are in
// channel_mixer_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"

using namespace zr_test;

namespace {

struct Frame {
    uint16_t left, right;
    bool operator==(const Frame&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Frame& f) { return o << "(" << f.left << "," << f.right << ")"; }

// One channel (channel 0 of a 4-channel module) playing sample 1 with the given bytes.
struct MixRig {
    ModImage img;
    explicit MixRig(std::vector<int8_t> bytes, uint16_t loopStart = 0, uint16_t loopLength = 0, bool last = true)
        : img(build(std::move(bytes), loopStart, loopLength, last)) {
        EXPECT_EQ(ZR_MOD_Init(&img.file), 0);
        Mixer.channelSampleNumber[0] = 0;
        Mixer.channelVolume[0] = 64;
        Mixer.channelPanning[0] = 64;
        Mixer.channelSampleOffset[0] = 0;
        Mixer.channelFrequency[0] = 1024;
    }
    static std::vector<uint8_t> build(std::vector<int8_t> bytes, uint16_t loopStart, uint16_t loopLength, bool last) {
        ModSampleDesc s;
        s.data = std::move(bytes);
        s.loopStartBytes = loopStart;
        s.loopLengthBytes = loopLength;
        ModBuilder b(4);
        b.sample(1, s);
        if (!last) b.sample(2, flatSample(16, 100));  // something stored after sample 1
        return b.build();
    }
    Frame mix() {
        if (ZR_Ring_IsFull()) ZR_Ring_Reset();
        ZR_MOD_Mixer(&img.file);
        const uint16_t at = static_cast<uint16_t>((SoundBuffer.writePos + ZR_RING_SIZE - 1) % ZR_RING_SIZE);
        return {SoundBuffer.left[at], SoundBuffer.right[at]};
    }
    uint32_t begin() const { return Mixer.sampleBegin[0]; }
};

TEST(ModMixer, FullScaleFigures) {
    struct Case {
        int8_t value;
        uint8_t pan;
        Frame want;
    } cases[] = {{127, 64, {2175, 2175}},  {-128, 64, {1920, 1920}}, {127, 0, {2175, 2048}},
                 {127, 128, {2048, 2175}}, {127, 32, {2175, 2111}},  {127, 96, {2111, 2175}}};
    for (const Case& c : cases) {
        MixRig r(std::vector<int8_t>(8, c.value));
        Mixer.channelPanning[0] = c.pan;
        EXPECT_EQ(r.mix(), c.want) << int(c.value) << " pan " << int(c.pan);
    }
}

// The first half step interpolates from the byte before the sample's data (the last pattern
// byte, 0): sampleBegin lies one byte before them.
TEST(ModMixer, HalfwayFromTheByteBeforeTheSample) {
    MixRig h({0, 15, 30, 45, 60, 75}, 0, 0, false);
    Mixer.channelFrequency[0] = 512;
    std::vector<uint16_t> half;
    for (int i = 0; i < 4; ++i) half.push_back(h.mix().left);
    // Position 0.5 lies between the byte before the sample and byte 0; then byte 0; then half-way
    // to 15 (7, rounded down); then 15.
    EXPECT_EQ(half, (std::vector<uint16_t>{2048, 2048, 2048 + 7, 2048 + 15}));
}

// A slot beyond the 31 MOD samples (left there by the S3M engine) is skipped, not advanced.
TEST(ModMixer, SkipsForeignSlots) {
    MixRig r(std::vector<int8_t>(8, 127));
    Mixer.channelSampleNumber[0] = 60;
    EXPECT_EQ(r.mix(), (Frame{2048, 2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
}

TEST(ModMixer, ChannelsSumAndVolumeScale) {
    MixRig r(std::vector<int8_t>(64, 127));
    for (uint8_t c = 1; c < 4; ++c) {
        Mixer.channelSampleNumber[c] = 0;
        Mixer.channelSampleOffset[c] = 0;
        Mixer.channelFrequency[c] = 1024;
        Mixer.channelVolume[c] = 32;
        Mixer.channelPanning[c] = 64;
    }
    // 2032 + 3 * 1016 = 5080 on each side, / 16 = 317.
    EXPECT_EQ(r.mix(), (Frame{2048 + 317, 2048 + 317}));
}

TEST(ModMixer, FramesFollowTheRingRule) {
    MixRig r(std::vector<int8_t>(8, 1));
    ZR_Ring_Reset();
    for (int i = 0; i < 511; ++i) ZR_MOD_Mixer(&r.img.file);
    EXPECT_EQ(SoundBuffer.writePos, 511);
    EXPECT_TRUE(ZR_Ring_IsFull());
    ZR_Ring_PublishReadPos(5);
    ZR_MOD_Mixer(&r.img.file);
    EXPECT_EQ(SoundBuffer.writePos, 0) << "wraps from 511 to 0";
}

}  // namespace
