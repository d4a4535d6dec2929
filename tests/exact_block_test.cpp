// The exact option's block mixer against its frame mixer over random channel states, as
// mixer_block_test checks the default state's, with what only the option has: heard volumes
// ramping towards the channels' volumes (up or down, to silence), sample swaps waiting at loop
// ends, steps of the option's finer fixed point beyond 16 bits, pans of 0 to 255, and the game's
// controls (mutes, the song's volume, fades that end within the block).
#include <gtest/gtest.h>

#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/block_trial.h"

static_assert(ZR_EXACT, "built on the exact option's engines");

namespace {

using zr_test::RandomState;
using zr_test::trial;

constexpr uint32_t kTrials = 3000;

// Ramps, long steps and, for MOD, swaps to slots that other channels play (slots with data).
void exactState(RandomState& r, uint32_t channels, bool swaps) {
    ZR_MixControl_Reset();
    for (uint32_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        ZR_RampLevel[c] = static_cast<uint16_t>(r.chance(50) ? 256 * r.below(65) : Mixer.channelVolume[c] << 8);
        ZR_PendingSample[c] = 0;
        if (r.chance(10)) Mixer.channelFrequency[c] = 1 + r.below(1u << 20);
        const uint32_t other = Mixer.channelSampleNumber[r.below(channels)];
        if (swaps && r.chance(20) && Mod.samples[other].length != 0) {
            ZR_PendingSample[c] = static_cast<uint8_t>(other + 1);
        }
    }
}

// The game's controls over the same state: some channels muted, the song's volume, or a fade
// that may end within the block.
void controls(RandomState& r) {
    switch (r.below(4)) {
        case 0: ZR_Mix_MuteChannels(r.below(1u << 16) | r.below(1u << 16) << 16); break;
        case 1: ZR_Mix_SetVolume(static_cast<uint8_t>(r.below(65))); break;
        case 2: ZR_Mix_FadeTo(static_cast<uint8_t>(r.below(65)), 1 + r.below(600)); break;
        default:  // none
            break;
    }
}

void setUpMod(uint32_t channels, const std::vector<uint32_t>& lengths) {
    Mod = {};
    Mod.numberOfChannels = static_cast<uint8_t>(channels);
    for (size_t s = 0; s < lengths.size(); ++s) Mod.samples[s].length = static_cast<uint16_t>(lengths[s]);
}

void setUpS3m(uint32_t channels, const std::vector<uint32_t>& lengths) {
    S3m = {};
    S3m.numberOfChannels = static_cast<uint8_t>(channels);
    for (size_t s = 0; s < lengths.size(); ++s) S3m.instruments[s].length = static_cast<uint16_t>(lengths[s]);
}

// A module with 16-bit samples among its 8-bit ones (every other slot), of signed data for even
// seeds.
void setUpS3mWide(uint32_t channels, const std::vector<uint32_t>& lengths, bool isSigned) {
    setUpS3m(channels, lengths);
    S3m.hasSixteenBitSamples = true;
    S3m.signedSamples = isSigned;
    for (size_t s = 0; s < lengths.size(); ++s) S3m.instruments[s].sixteenBit = s % 2 == 1;
}

TEST(ExactBlockMixer, ModMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials; ++seed) {
        trial(seed, 255, setUpMod, ZR_MOD_Mixer, ZR_MOD_MixerBlock, false, nullptr,
              [](RandomState& r, uint32_t channels) { exactState(r, channels, true); });
        if (HasFatalFailure()) return;
    }
}

TEST(ExactBlockMixer, S3mMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials; ++seed) {
        trial(seed, 15, setUpS3m, ZR_S3M_Mixer, ZR_S3M_MixerBlock, false, nullptr,
              [](RandomState& r, uint32_t channels) { exactState(r, channels, false); });
        if (HasFatalFailure()) return;
    }
}

TEST(ExactBlockMixer, S3mWithSixteenBitSamplesMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials / 3; ++seed) {
        const auto setUp = [seed](uint32_t channels, const std::vector<uint32_t>& lengths) {
            setUpS3mWide(channels, lengths, seed % 2 == 0);
        };
        trial(seed, 15, setUp, ZR_S3M_Mixer, ZR_S3M_MixerBlock, true, nullptr,
              [](RandomState& r, uint32_t channels) { exactState(r, channels, false); });
        if (HasFatalFailure()) return;
    }
}

TEST(ExactBlockMixer, UnderTheGameControlsMatchesFrameMixer) {
    for (uint32_t seed = 1; seed <= kTrials / 2; ++seed) {
        const auto extra = [](RandomState& r, uint32_t channels) {
            exactState(r, channels, true);
            controls(r);
        };
        trial(seed, 255, setUpMod, ZR_MOD_Mixer, ZR_MOD_MixerBlock, false, nullptr, extra);
        if (HasFatalFailure()) return;
        trial(seed, 15, setUpS3m, ZR_S3M_Mixer, ZR_S3M_MixerBlock, false, nullptr, extra);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
