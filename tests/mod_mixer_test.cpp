// The MOD member of the channel mixer: interpolation, volume, panning, loops, the end of a
// sample, and the bounds of every read.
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

TEST(ModMixer, SilentFrameAndStoppedChannels) {
    MixRig r(std::vector<int8_t>(8, 100));
    Mixer.channelFrequency[0] = 0;
    EXPECT_EQ(r.mix(), (Frame{2048, 2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u) << "step 0: not advanced";
    Mixer.channelFrequency[0] = 1024;
    Mixer.channelVolume[0] = 0;
    EXPECT_EQ(r.mix(), (Frame{2048, 2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[0], 1024u) << "volume 0: advanced but silent";
}

TEST(ModMixer, FollowsBytesAtStep1024AndHalfwayAt512) {
    // Stored bytes 0, 16, 32, 48, ...; the window starts one byte before the first of them.
    std::vector<int8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<int8_t>(i * 16));
    MixRig r(bytes, 0, 0, false);
    std::vector<uint16_t> left;
    for (int i = 0; i < 4; ++i) left.push_back(r.mix().left);
    // Frame k reads stored byte k (position k + 1 from sampleBegin): value 16 * k, scaled by 16,
    // centre pan, / 16.
    EXPECT_EQ(left, (std::vector<uint16_t>{2048 + 0, 2048 + 16, 2048 + 32, 2048 + 48}));

    MixRig h({0, 15, 30, 45, 60, 75}, 0, 0, false);
    Mixer.channelFrequency[0] = 512;
    std::vector<uint16_t> half;
    for (int i = 0; i < 4; ++i) half.push_back(h.mix().left);
    // Position 0.5 lies between the byte before the sample (the last header/pattern byte, 0)
    // and byte 0; then byte 0; then half-way to 15 (7, rounded down); then 15.
    EXPECT_EQ(half, (std::vector<uint16_t>{2048, 2048, 2048 + 7, 2048 + 15}));
}

TEST(ModMixer, InterpolationRoundsTowardsMinusInfinity) {
    for (uint32_t frac : {1u, 512u, 1023u}) {
        MixRig r({10, 9, 9, 9});
        Mixer.channelFrequency[0] = 0;
        Mixer.channelSampleOffset[0] = 1024 + frac;  // between byte 10 and byte 9
        Mixer.channelFrequency[0] = 1;
        Mixer.channelSampleOffset[0] -= 1;  // the advance adds it back
        EXPECT_EQ(r.mix().left, 2048 + 9) << frac;
    }
}

TEST(ModMixer, LoopPullBackAtExactlyLoopEnd) {
    // 16 bytes, loop from 4 for 8 bytes: loop end at sampleBegin + 12.
    std::vector<int8_t> bytes(16);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<int8_t>(i);
    MixRig r(bytes, 4, 8);
    ASSERT_EQ(Mixer.sampleLoopEnd[0], r.begin() + 12);
    Mixer.channelSampleOffset[0] = 10 * 1024 + 300;  // next frame: pointer 11
    r.mix();
    EXPECT_EQ(Mixer.channelSampleOffset[0], 11u * 1024 + 300);
    r.mix();  // pointer 12: pulled back to 4, fraction kept
    EXPECT_EQ(Mixer.channelSampleOffset[0], 4u * 1024 + 300);
    // Far past the loop end: one loop length per frame, the step still added.
    Mixer.channelSampleOffset[0] = 40 * 1024;
    r.mix();
    EXPECT_EQ(Mixer.channelSampleOffset[0], (41u - 8) * 1024);
    r.mix();
    EXPECT_EQ(Mixer.channelSampleOffset[0], (42u - 16) * 1024);
}

TEST(ModMixer, StopAtExactlySampleEnd) {
    MixRig r({1, 2, 3, 4, 5, 6, 7, 100}, 0, 0, false);
    Mixer.channelSampleOffset[0] = 6 * 1024;
    EXPECT_EQ(r.mix().left, 2048 + 7);  // pointer 7: the seventh stored byte, 7
    EXPECT_EQ(Mixer.channelFrequency[0], 1024);
    // Pointer 8 = sampleEnd: mixed once more from the last stored byte, then stopped.
    EXPECT_EQ(r.mix().left, 2048 + 100);
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
    EXPECT_EQ(r.mix(), (Frame{2048, 2048}));
}

TEST(ModMixer, PartnerBytePastImageEndIsTheLastByte) {
    // The sample is stored last: its last byte is the image's last byte.
    MixRig r({0, 0, 0, 64});
    ASSERT_EQ(Mixer.sampleEnd[0], r.img.file.size - 1);
    Mixer.channelSampleOffset[0] = 3 * 1024 + 512;  // next: pointer 4 = end, fraction 0.5
    EXPECT_EQ(r.mix().left, 2048 + 64);
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
}

TEST(ModMixer, LoopingChannelFarBeyondImageReadsLastByte) {
    // A looping channel that drifted far beyond the image while silent: every read is bounded.
    MixRig r({0, 0, 0, 0, 0, 0, 0, 64}, 0, 8);
    Mixer.channelSampleOffset[0] = 5000u * 1024;
    Mixer.channelFrequency[0] = 60000;
    for (int i = 0; i < 100; ++i) {
        const Frame f = r.mix();
        // The step outruns the pull-back of one loop length a frame: the pointer stays beyond.
        ASSERT_GE(Mixer.sampleBegin[0] + (Mixer.channelSampleOffset[0] >> 10), r.img.file.size) << "frame " << i;
        EXPECT_EQ(f.left, 2048 + 64) << "frame " << i;
    }
}

TEST(ModMixer, SkipsEmptySamplesAndForeignSlots) {
    MixRig r(std::vector<int8_t>(8, 127));
    // Sample 2 is empty in this module, whatever stale bounds its slot holds.
    Mixer.channelSampleNumber[0] = 1;
    Mixer.sampleBegin[1] = 0;
    Mixer.sampleEnd[1] = 100;
    EXPECT_EQ(r.mix(), (Frame{2048, 2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
    // A slot beyond the 31 MOD samples (left there by the S3M engine) is skipped too.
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
