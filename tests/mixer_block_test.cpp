// The block mixers against the frame mixers over random channel states: for each trial a random
// image and random sample slots (loops well inside, loops ending at the sample's end, samples
// ending at the image's last byte), random channels (positions inside and far past their ends,
// steps from 1 to 65,535, volumes, pans), a random run of 1 to 511 frames at a random ring slot.
// The frame mixer runs that many times, the block mixer once from the same state; the frames and
// every channel's position and step must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/block_trial.h"

namespace {

using zr_test::Loud;
using zr_test::trial;

constexpr uint32_t kTrials = 4000;

// The MOD header record for a trial's channels and samples.
void setUpMod(uint32_t channels, const std::vector<uint32_t>& lengths) {
    Mod = {};
    Mod.numberOfChannels = static_cast<uint8_t>(channels);
    for (size_t s = 0; s < lengths.size(); ++s) Mod.samples[s].length = static_cast<uint16_t>(lengths[s]);
}

TEST(BlockMixer, ModMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials; ++seed) {
        trial(seed, 128, setUpMod, ZR_MOD_Mixer, ZR_MOD_MixerBlock);
        if (HasFatalFailure()) return;
    }
}

// The S3M header record for a trial's channels and 8-bit instruments.
void setUpS3m(uint32_t channels, const std::vector<uint32_t>& lengths) {
    S3m = {};
    S3m.numberOfChannels = static_cast<uint8_t>(channels);
    for (size_t s = 0; s < lengths.size(); ++s) S3m.instruments[s].length = static_cast<uint16_t>(lengths[s]);
}

TEST(BlockMixer, S3mMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials; ++seed) {
        trial(seed, 15, setUpS3m, ZR_S3M_Mixer, ZR_S3M_MixerBlock);
        if (HasFatalFailure()) return;
    }
}

// Pans beyond the engine's 0..15 give gains far below 0 (15 - pan), outside what a wide run's
// 16-bit lanes hold: such a channel is mixed by the plain loop, with the same frames. Such gains
// take the sums beyond 16 bits, where a build of more than 16 channels cuts the frame mixer's
// sums instead of wrapping them as the block mixer does.
TEST(BlockMixer, S3mPansBeyondItsRangeMatchFrameMixer) {
    if (ZR_MAX_CHANNELS > 16) GTEST_SKIP() << "the frame mixer cuts sums beyond 16 bits in this build";
    for (uint32_t seed = 1; seed <= kTrials / 4; ++seed) {
        trial(seed, 255, setUpS3m, ZR_S3M_Mixer, ZR_S3M_MixerBlock);
        if (HasFatalFailure()) return;
    }
}

// A module with 16-bit samples among its 8-bit ones (every other slot).
TEST(BlockMixer, S3mWithSixteenBitSamplesMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials / 4; ++seed) {
        trial(
            seed, 15,
            [seed](uint32_t channels, const std::vector<uint32_t>& lengths) {
                S3m = {};
                S3m.numberOfChannels = static_cast<uint8_t>(channels);
                S3m.hasSixteenBitSamples = true;
                S3m.signedSamples = seed % 2 == 0;
                for (size_t s = 0; s < lengths.size(); ++s) {
                    S3m.instruments[s].length = static_cast<uint16_t>(lengths[s]);
                    S3m.instruments[s].sixteenBit = s % 2 == 1;
                }
            },
            ZR_S3M_Mixer, ZR_S3M_MixerBlock, true);
        if (HasFatalFailure()) return;
    }
}

// More than 16 loud channels (a build that mixes them): the sums go beyond 16 bits, which the
// frame mixer holds at the range and the block mixer's two halves of the channels must too.
TEST(BlockMixer, LoudSumsOfManyChannelsAreHeldAsTheFrameMixerHoldsThem) {
    if (ZR_MAX_CHANNELS <= 16) GTEST_SKIP() << "this build mixes at most 16 channels";
    uint32_t held = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const Loud loud{static_cast<uint8_t>(seed % 2 == 0 ? 0x7F : 0x80), &held};
        trial(seed, 128, setUpMod, ZR_MOD_Mixer, ZR_MOD_MixerBlock, false, &loud);
        if (HasFatalFailure()) return;
        const Loud s3mLoud{static_cast<uint8_t>(seed % 2 == 0 ? 0xFF : 0x00), &held};
        trial(seed, 15, setUpS3m, ZR_S3M_Mixer, ZR_S3M_MixerBlock, false, &s3mLoud);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(held, 10000u) << "the trials should reach the output's ends";
}

// A slot number beyond the 31 MOD samples (left by the S3M engine) is skipped by both.
TEST(BlockMixer, ModSkipsSlotsBeyondItsSamples) {
    trial(
        7, 128,
        [](uint32_t channels, const std::vector<uint32_t>& lengths) {
            Mod = {};
            Mod.numberOfChannels = static_cast<uint8_t>(channels);
            for (size_t s = 0; s < lengths.size(); ++s) Mod.samples[s].length = static_cast<uint16_t>(lengths[s]);
            for (uint32_t c = 0; c < channels; c += 2) Mixer.channelSampleNumber[c] = 40;
        },
        ZR_MOD_Mixer, ZR_MOD_MixerBlock);

    // Slot 40 with bounds inside the image, as the other engine may leave them: neither mixer
    // plays it or moves its channel on.
    std::vector<uint8_t> image(4000, 100);
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block mixer" : "frame mixer");
        Mod = {};
        Mod.numberOfChannels = 1;
        Mixer.sampleBegin[40] = 1099;
        Mixer.sampleEnd[40] = 3099;
        Mixer.sampleLoopBegin[40] = Mixer.sampleLoopLength[40] = Mixer.sampleLoopEnd[40] = 0;
        Mixer.channelSampleNumber[0] = 40;
        Mixer.channelSampleOffset[0] = 5 * 1024;
        Mixer.channelFrequency[0] = 1024;
        Mixer.channelVolume[0] = 64;
        Mixer.channelPanning[0] = 64;
        ZR_Ring_Reset();
        if (block) {
            ZR_MOD_MixerBlock(&file, 16);
        } else {
            for (int i = 0; i < 16; ++i) ZR_MOD_Mixer(&file);
        }
        for (int i = 0; i < 16; ++i) ASSERT_EQ(SoundBuffer.left[i], 2048) << "frame " << i;
        EXPECT_EQ(Mixer.channelSampleOffset[0], 5u * 1024);
    }
}

}  // namespace
