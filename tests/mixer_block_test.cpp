// The block mixers against the frame mixers over random channel states: for each trial a random
// image and random sample slots (loops well inside, loops ending at the sample's end, samples
// ending at the image's last byte), random channels (positions inside and far past their ends,
// steps from 1 to 65,535, volumes, pans), a random run of 1 to 511 frames at a random ring slot.
// The frame mixer runs that many times, the block mixer once from the same state; the frames and
// every channel's position and step must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"

namespace {

struct Snapshot {
    mixer_t mixer;
    std::vector<uint16_t> left, right;
};

Snapshot take(uint16_t from, uint32_t frames) {
    Snapshot s{Mixer, {}, {}};
    for (uint32_t i = 0; i < frames; ++i) {
        s.left.push_back(SoundBuffer.left[from + i]);
        s.right.push_back(SoundBuffer.right[from + i]);
    }
    return s;
}

class RandomState {
public:
    explicit RandomState(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    // An image with `slots` samples laid out one after the other from offset 1100, the last of
    // them ending at the image's last byte. Returns each slot's length (0: no data).
    std::vector<uint32_t> layOut(std::vector<uint8_t>& image, uint32_t slots) {
        std::vector<uint32_t> lengths(slots);
        uint32_t at = 1100;
        for (uint32_t s = 0; s < slots; ++s) {
            lengths[s] = chance(10) ? 0 : chance(20) ? 2 + below(8) : 2 + below(3000);
            if (lengths[s] == 0) continue;
            Mixer.sampleBegin[s] = at - 1;
            Mixer.sampleEnd[s] = at - 1 + lengths[s];
            Mixer.sampleLoopBegin[s] = Mixer.sampleLoopLength[s] = Mixer.sampleLoopEnd[s] = 0;
            if (chance(60)) {
                const uint32_t loopLength = 1 + below(lengths[s]);
                const uint32_t loopEnd = chance(40) ? lengths[s] : loopLength + below(lengths[s] - loopLength + 1);
                Mixer.sampleLoopBegin[s] = Mixer.sampleBegin[s] + loopEnd - loopLength;
                Mixer.sampleLoopLength[s] = static_cast<uint16_t>(loopLength);
                Mixer.sampleLoopEnd[s] = Mixer.sampleBegin[s] + loopEnd;
            }
            at += lengths[s];
        }
        image.resize(at);
        for (auto& b : image) b = static_cast<uint8_t>(below(256));
        return lengths;
    }

    void channels(uint32_t slots, const std::vector<uint32_t>& lengths, uint8_t maxPan) {
        for (uint32_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            const uint32_t s = below(slots);
            Mixer.channelSampleNumber[c] = static_cast<uint8_t>(s);
            const uint32_t reach = (lengths[s] + 2) * 1024;
            const uint32_t kind = below(10);
            Mixer.channelSampleOffset[c] = kind < 6   ? below(reach)                   // inside the sample
                                           : kind < 9 ? reach + below(40 * reach + 1)  // far past its end
                                                      : 0xFFFFFFFFu - below(70000);    // about to wrap
            const uint32_t stepKind = below(10);
            Mixer.channelFrequency[c] = static_cast<uint16_t>(stepKind == 0   ? 0
                                                              : stepKind == 1 ? 65535
                                                              : stepKind < 5  ? 1 + below(65535)
                                                                              : 1 + below(2048));
            Mixer.channelVolume[c] = static_cast<uint8_t>(chance(15) ? 0 : chance(20) ? 64 : below(65));
            Mixer.channelPanning[c] = static_cast<uint8_t>(below(maxPan + 1u));
        }
    }

private:
    std::mt19937 rng_;
};

// One trial of one engine: `setUp` fills the engine's header record for the state of Mixer.
// With `sixteenBit` the image is twice as long, so that windows laid out in bytes hold as
// windows of 16-bit values too.
// With `loud` every byte of the image is that value and most channels play at volume 64, so that
// many channels' sums go beyond the 16-bit range; `held` then counts the frames at the output's
// ends.
struct Loud {
    uint8_t byte;
    uint32_t* held;
};

template <typename SetUp, typename FrameMixer, typename BlockMixer>
void trial(uint32_t seed, uint8_t maxPan, SetUp setUp, FrameMixer frameMixer, BlockMixer blockMixer,
           bool sixteenBit = false, const Loud* loud = nullptr) {
    RandomState r(seed);
    std::vector<uint8_t> image;
    const uint32_t slots = 1 + r.below(12);
    const std::vector<uint32_t> lengths = r.layOut(image, slots);
    if (sixteenBit) image.resize(2 * image.size(), 0x9C);
    const uint32_t channels = loud ? 17 + r.below(ZR_MAX_CHANNELS - 16) : 1 + r.below(ZR_MAX_CHANNELS);
    r.channels(slots, lengths, maxPan);
    if (loud) {
        std::fill(image.begin(), image.end(), loud->byte);
        for (uint32_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            if (r.chance(80)) Mixer.channelVolume[c] = 64;
        }
    }
    setUp(channels, lengths);
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};

    const uint32_t frames = r.chance(20) ? 1 + r.below(8) : 1 + r.below(511);
    const uint16_t at = static_cast<uint16_t>(r.below(ZR_RING_SIZE - frames + 1));
    SoundBuffer.writePos = at;
    SoundBuffer.readPos = static_cast<uint16_t>((at + ZR_RING_SIZE - 1) % ZR_RING_SIZE);  // all free
    const mixer_t start = Mixer;

    for (uint32_t i = 0; i < frames; ++i) frameMixer(&file);
    const Snapshot expected = take(at, frames);
    const uint16_t expectedWritePos = SoundBuffer.writePos;

    Mixer = start;
    SoundBuffer.writePos = at;
    for (uint32_t i = 0; i < frames; ++i) SoundBuffer.left[at + i] = SoundBuffer.right[at + i] = 0x5A5A;
    blockMixer(&file, frames);
    const Snapshot got = take(at, frames);

    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(channels) + " channels, " +
                 std::to_string(frames) + " frames from slot " + std::to_string(at));
    ASSERT_EQ(SoundBuffer.writePos, expectedWritePos);
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(got.left[i], expected.left[i]) << "left of frame " << i;
        ASSERT_EQ(got.right[i], expected.right[i]) << "right of frame " << i;
        if (loud)
            *loud->held += (got.left[i] == 0 || got.left[i] == 4095) + (got.right[i] == 0 || got.right[i] == 4095);
    }
    for (uint32_t c = 0; c < channels; ++c) {
        ASSERT_EQ(got.mixer.channelSampleOffset[c], expected.mixer.channelSampleOffset[c])
            << "position of channel " << c;
        ASSERT_EQ(got.mixer.channelFrequency[c], expected.mixer.channelFrequency[c]) << "step of channel " << c;
    }
    ASSERT_EQ(std::memcmp(&got.mixer, &expected.mixer, sizeof(mixer_t)), 0) << "Mixer differs elsewhere";
}

constexpr uint32_t kTrials = 4000;

TEST(BlockMixer, ModMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials; ++seed) {
        trial(
            seed, 128,
            [](uint32_t channels, const std::vector<uint32_t>& lengths) {
                Mod = {};
                Mod.numberOfChannels = static_cast<uint8_t>(channels);
                for (size_t s = 0; s < lengths.size(); ++s) Mod.samples[s].length = static_cast<uint16_t>(lengths[s]);
            },
            ZR_MOD_Mixer, ZR_MOD_MixerBlock);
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
        trial(
            seed, 128,
            [](uint32_t channels, const std::vector<uint32_t>& lengths) {
                Mod = {};
                Mod.numberOfChannels = static_cast<uint8_t>(channels);
                for (size_t s = 0; s < lengths.size(); ++s) Mod.samples[s].length = static_cast<uint16_t>(lengths[s]);
            },
            ZR_MOD_Mixer, ZR_MOD_MixerBlock, false, &loud);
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
