// Modules with more channels than the default 14, built here: the default build plays their
// first 14 channels (S3M) or refuses them (MOD tags above 14), a build with more channels
// (the host-ch32 preset) plays them all, and a mix of more than 16 loud channels is cut at
// the output's range instead of wrapping.
#include <gtest/gtest.h>

#include <algorithm>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

namespace {

// One channel's part of a frame: a flat sample byte `value` (unsigned, 128 the zero line, or
// signed) at volume 64, scaled by 16, with a gain of `gain` eighths.
int32_t channelPart(int32_t value, int32_t gain) { return (value * 16 * gain) >> 3; }

// What `channels` equal parts make of a frame: summed, taken to 16 bits (cut beyond 16
// channels' reach, where a build can hold more), divided by 16 and centred on 2048.
uint16_t frameOf(uint32_t channels, int32_t part) {
    const int32_t sum = std::clamp<int32_t>(static_cast<int32_t>(channels) * part, INT16_MIN, INT16_MAX);
    return static_cast<uint16_t>(2048 + (sum >> 4));
}

uint32_t sounding(uint32_t channels) {
    uint32_t n = 0;
    for (uint32_t c = 0; c < channels; ++c) n += Mixer.channelFrequency[c] != 0;
    return n;
}

// A mono S3M (every panning 8: gains 7 left, 8 right) with `channels` file channels, each of
// which starts a note of one flat sample of byte `value` on row 0.
s3m_test::Builder monoS3m(uint8_t channels, uint8_t value) {
    s3m_test::Builder b;
    b.setChannels(channels);
    b.masterVolume = 0x30;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(2000, value);
    b.instruments.push_back(ins);
    for (uint8_t c = 0; c < channels; ++c) b.patterns[0].at(0, s3m_test::on(c).withNote(s3m_test::C4, 1));
    return b;
}

struct S3mCase {
    uint8_t channels;
    uint8_t value;
};

class ManyChannelS3m : public ::testing::TestWithParam<S3mCase> {};

// The build plays file channels 0 to ZR_MAX_CHANNELS - 1, and every one of them sounds.
TEST_P(ManyChannelS3m, PlaysTheChannelsTheBuildHolds) {
    const S3mCase& c = GetParam();
    s3m_test::Builder b = monoS3m(c.channels, c.value);
    s3m_test::Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    const uint32_t played = std::min<uint32_t>(c.channels, ZR_MAX_CHANNELS);
    EXPECT_EQ(S3m.numberOfChannels, played);
    e.tick();
    EXPECT_EQ(sounding(ZR_MAX_CHANNELS), played);
    for (int i = 0; i < 8; ++i) e.frame();  // the first frames read the byte before the sample
    const auto [left, right] = e.frame();
    EXPECT_EQ(left, frameOf(played, channelPart(c.value - 128, 7)));
    EXPECT_EQ(right, frameOf(played, channelPart(c.value - 128, 8)));
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyChannelS3m,
                         ::testing::Values(S3mCase{14, 200}, S3mCase{16, 200}, S3mCase{16, 255}, S3mCase{16, 0},
                                           S3mCase{32, 255}, S3mCase{32, 0}, S3mCase{32, 140}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch_byte" + std::to_string(info.param.value);
                         });

// In the default build a 16-channel S3M plays its first 14 channels exactly as a 14-channel
// module does; entries for file channels 14 and 15 are read past.
TEST(ManyChannelS3m, DefaultBuildPlaysTheFirst14AsA14ChannelModule) {
    if (ZR_MAX_CHANNELS != 14) GTEST_SKIP() << "a build with " << int(ZR_MAX_CHANNELS) << " channels";
    s3m_test::Builder b16 = monoS3m(16, 220);
    s3m_test::Builder b14 = monoS3m(14, 220);
    s3m_test::Engine e16, e14;
    ASSERT_EQ(e16.load(b16), S3M_LOAD_OK);
    e16.ticks(6);
    std::vector<std::pair<uint16_t, uint16_t>> frames16, frames14;
    for (int i = 0; i < 64; ++i) frames16.push_back(e16.frame());
    ASSERT_EQ(e14.load(b14), S3M_LOAD_OK);
    e14.ticks(6);
    for (int i = 0; i < 64; ++i) frames14.push_back(e14.frame());
    EXPECT_EQ(frames16, frames14);
}

struct ModCase {
    const char* tag;
    uint8_t channels;
    uint16_t frame;  // both sides of the first frame
};

class ManyChannelMod : public ::testing::TestWithParam<ModCase> {};

// A MOD tag of more channels than the build holds is refused; otherwise every channel plays,
// the last one included (pannings left, right, right, left as on the Amiga).
TEST_P(ManyChannelMod, PlaysEveryChannelOrIsRefused) {
    const ModCase& c = GetParam();
    zr_test::ModBuilder b(c.channels, c.tag);
    b.sample(1, zr_test::flatSample(2000, 100));
    for (uint8_t ch = 0; ch < c.channels; ++ch) b.at(0, 0, ch, zr_test::note(428).sample(1));
    zr_test::ModImage img(b.build());
    if (c.channels > ZR_MAX_CHANNELS) {
        EXPECT_EQ(ZR_MOD_Init(&img.file), MOD_LOAD_NO_CHANNELS);
        return;
    }
    ASSERT_EQ(ZR_MOD_Init(&img.file), MOD_LOAD_OK);
    EXPECT_EQ(Mod.numberOfChannels, c.channels);
    ZR_MOD_Play(&img.file, 1);
    EXPECT_EQ(sounding(c.channels), c.channels);
    for (uint8_t ch = 0; ch < c.channels; ++ch)
        EXPECT_EQ(Mixer.channelPanning[ch], ch % 4 == 0 || ch % 4 == 3 ? 32 : 96);
    for (int i = 0; i < 9; ++i) {  // the first frames read the byte before the sample
        ZR_Ring_Reset();
        ZR_MOD_Mixer(&img.file);
    }
    EXPECT_EQ(SoundBuffer.left[0], c.frame);
    EXPECT_EQ(SoundBuffer.right[0], c.frame);
}

INSTANTIATE_TEST_SUITE_P(Tags, ManyChannelMod,
                         // Pannings 32 and 96 give gains of 64 and 32 (in 64ths), half the channels
                         // each way: a pair of channels adds 100 x 16 + 100 x 8 = 2,400 to each side,
                         // whose sum (clamped at 32,767) over 16 lies on 2048: 7 pairs 3098, 8 pairs
                         // 3248, 10 pairs 3548, 16 pairs 38,400, clamped: 4095.
                         ::testing::Values(ModCase{"14CH", 14, 3098}, ModCase{"16CH", 16, 3248},
                                           ModCase{"20CH", 20, 3548}, ModCase{"32CH", 32, 4095}),
                         [](const auto& info) { return std::to_string(info.param.channels) + "ch"; });

}  // namespace
