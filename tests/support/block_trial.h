// The random channel states and the trial of the block mixer tests: a block mixer against as
// many calls of its frame mixer from the same state (mixer_block_test, exact_block_test).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "zr_mix_control.h"
#include "zr_mixer.h"

namespace zr_test {

// What a block mixer leaves beside the frames: Mixer, the exact option's ramp levels and waiting
// swaps, and the game's controls (a fade moves on with the frames).
struct MixState {
    mixer_t mixer;
    std::vector<uint16_t> ramps;
    std::vector<uint8_t> pending;
    mixControl_t control;

    static MixState take() {
        return MixState{Mixer, std::vector<uint16_t>(std::begin(ZR_RampLevel), std::end(ZR_RampLevel)),
                        std::vector<uint8_t>(std::begin(ZR_PendingSample), std::end(ZR_PendingSample)), MixControl};
    }
    void restore() const {
        Mixer = mixer;
        std::copy(ramps.begin(), ramps.end(), ZR_RampLevel);
        std::copy(pending.begin(), pending.end(), ZR_PendingSample);
        MixControl = control;
    }
    // The ramp levels, waiting swaps and controls now against these.
    void expectSameRamps() const {
        const MixState now = take();
        for (size_t c = 0; c < ramps.size(); ++c) {
            ASSERT_EQ(now.ramps[c], ramps[c]) << "ramp level of channel " << c;
            ASSERT_EQ(now.pending[c], pending[c]) << "waiting swap of channel " << c;
        }
        ASSERT_EQ(now.control.gain, control.gain);
        ASSERT_EQ(now.control.fadeFramesLeft, control.fadeFramesLeft);
        ASSERT_EQ(now.control.busy, control.busy);
    }
};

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
            if (lengths[s] == 0) {
                Mixer.sampleLoopEnd[s] = S3M_SLOT_WITHOUT_DATA;  // as the S3M loader marks it
                continue;
            }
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

// `extra` (when given) sets more of the state after the channels: the exact option's ramps and
// swaps, the game's controls.
using Extra = void (*)(RandomState& r, uint32_t channels);

template <typename SetUp, typename FrameMixer, typename BlockMixer>
void trial(uint32_t seed, uint8_t maxPan, SetUp setUp, FrameMixer frameMixer, BlockMixer blockMixer,
           bool sixteenBit = false, const Loud* loud = nullptr, Extra extra = nullptr) {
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
    if (extra) extra(r, channels);
    const MixState start = MixState::take();

    for (uint32_t i = 0; i < frames; ++i) frameMixer(&file);
    const Snapshot expected = take(at, frames);
    const uint16_t expectedWritePos = SoundBuffer.writePos;

    const MixState expectedState = MixState::take();
    start.restore();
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
    expectedState.expectSameRamps();
}

}  // namespace zr_test
