// Google Benchmark cases for the two mixers: one call mixes one frame. The channel state is set
// in Mixer directly, as the engines leave it while notes sound: looping samples, steps of
// different pitches, mid volumes, the engines' start pannings. A case with every channel
// stopped shows the cost of the frame itself.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"

namespace {

constexpr uint32_t SAMPLE_BYTES = 4000;
constexpr uint8_t SAMPLES = 8;

// An image of SAMPLES samples of SAMPLE_BYTES bytes each, one after the other from offset 1084,
// filled with a saw wave (signed for MOD, the same bytes read as unsigned for S3M).
std::vector<uint8_t>& image() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(1084 + SAMPLES * SAMPLE_BYTES + 2);
        for (size_t i = 1084; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }();
    return bytes;
}

// Sample slots 0..SAMPLES-1: windows as the loaders write them, looping over their second half.
void setSampleWindows() {
    for (uint8_t s = 0; s < SAMPLES; ++s) {
        const uint32_t begin = 1083 + s * SAMPLE_BYTES;
        Mixer.sampleBegin[s] = begin;
        Mixer.sampleEnd[s] = begin + SAMPLE_BYTES;
        Mixer.sampleLoopBegin[s] = begin + SAMPLE_BYTES / 2;
        Mixer.sampleLoopLength[s] = SAMPLE_BYTES / 2;
        Mixer.sampleLoopEnd[s] = begin + SAMPLE_BYTES;
    }
}

// Channels 0..sounding-1 play; the others, up to the module's channel count, are stopped.
void setChannels(uint8_t sounding, bool s3m) {
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        Mixer.channelSampleNumber[c] = c % SAMPLES;
        Mixer.channelSampleOffset[c] = (c * 97u) << 10;
        Mixer.channelFrequency[c] = c < sounding ? static_cast<uint16_t>(150 + 61 * c) : 0;
        Mixer.channelVolume[c] = static_cast<uint8_t>(40 + c);
        Mixer.channelPanning[c] = s3m ? ((c % 2) ? 12 : 3) : ((c % 4 == 0 || c % 4 == 3) ? 32 : 96);
    }
}

void resetRing() { ZR_Ring_Reset(); }

// Runs the mixer for the benchmark's iterations, emptying the ring before it fills (the
// emptying is one store every 500 frames).
template <typename Mix>
void mixFrames(benchmark::State& state, Mix mix) {
    ZR_MOD_File file{image().data(), static_cast<uint32_t>(image().size())};
    resetRing();
    uint32_t n = 0;
    for (auto _ : state) {
        mix(&file);
        benchmark::DoNotOptimize(&SoundBuffer);  // the frame and the channel state are used
        benchmark::DoNotOptimize(&Mixer);
        if (++n == 500) {
            n = 0;
            ZR_Ring_PublishReadPos(SoundBuffer.writePos);
        }
    }
    benchmark::DoNotOptimize(SoundBuffer.left[0]);
    state.SetItemsProcessed(state.iterations());
}

void BM_ZR_MOD_Mixer(benchmark::State& state) {
    const auto channels = static_cast<uint8_t>(state.range(0));
    const auto sounding = static_cast<uint8_t>(state.range(1));
    std::memset(&Mod, 0, sizeof Mod);
    Mod.numberOfChannels = channels;
    for (uint8_t s = 0; s < SAMPLES; ++s) Mod.samples[s].length = SAMPLE_BYTES;
    setSampleWindows();
    setChannels(sounding, false);
    mixFrames(state, ZR_MOD_Mixer);
}

void BM_ZR_S3M_Mixer(benchmark::State& state) {
    const auto channels = static_cast<uint8_t>(state.range(0));
    const auto sounding = static_cast<uint8_t>(state.range(1));
    S3m.numberOfChannels = channels;
    for (uint8_t s = 0; s < SAMPLES; ++s) S3m.instruments[s].length = SAMPLE_BYTES;
    setSampleWindows();
    setChannels(sounding, true);
    mixFrames(state, ZR_S3M_Mixer);
}

// {channels of the module, channels sounding}
void mixerArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"channels", "sounding"});
    for (auto [c, s] : {std::pair{4, 0}, {4, 4}, {8, 4}, {8, 8}, {14, 0}, {14, 14}}) b->Args({c, s});
}

BENCHMARK(BM_ZR_MOD_Mixer)->Apply(mixerArgs);
BENCHMARK(BM_ZR_S3M_Mixer)->Apply(mixerArgs);

}  // namespace
