// Google Benchmark cases for the two pattern decoders: one iteration decodes one whole pattern
// (64 rows). Built patterns with a note in most cells (the MOD decoder's period search and the
// S3M decoder's packed entries at their densest), and the patterns of real modules in song
// order when the shared modules are present.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/test_files.h"

namespace {

std::vector<uint8_t> readModule(const char* name) {
    return zr_test::readFile(std::string(ZR_SHARED_MODULES) + "/" + name);
}

// A MOD image with 4 patterns of `channels` channels: 3 cells in 4 hold a note of the three
// octaves (at a random fine-tune of the table, so matches fall across the whole search), a
// sample number and an effect; the others are empty. Its header names 4 patterns so that the
// loader takes it.
std::vector<uint8_t> builtMod(uint8_t channels) {
    constexpr uint8_t PATTERNS = 4;
    std::vector<uint8_t> b(1084 + PATTERNS * 256u * channels + 64, 0);
    b[950] = PATTERNS;
    for (uint8_t i = 0; i < PATTERNS; ++i) b[952 + i] = i;
    if (channels == 4) {
        b[1080] = 'M';
        b[1081] = '.';
        b[1082] = 'K';
        b[1083] = '.';
    } else {
        b[1080] = static_cast<uint8_t>('0' + channels / 10);
        b[1081] = static_cast<uint8_t>('0' + channels % 10);
        b[1082] = 'C';
        b[1083] = 'H';
    }
    std::mt19937 rng(1234);
    for (size_t cell = 0; cell < PATTERNS * 64u * channels; ++cell) {
        uint8_t* p = &b[1084 + 4 * cell];
        if (rng() % 4 == 0) continue;
        const uint16_t period = mod_amigaPeriods[8 * (1 + rng() % 36) + rng() % 3];
        const uint8_t sample = static_cast<uint8_t>(1 + rng() % 31);
        p[0] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8));
        p[1] = static_cast<uint8_t>(period & 0xFF);
        p[2] = static_cast<uint8_t>((sample << 4) | (rng() % 16));
        p[3] = static_cast<uint8_t>(rng());
    }
    return b;
}

void decodeMod(benchmark::State& state, std::vector<uint8_t>& bytes) {
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    if (ZR_MOD_Init(&file) != 0) {
        state.SkipWithError("the MOD engine refused the module");
        return;
    }
    uint8_t position = 0;
    for (auto _ : state) {
        mod_loadPattern(&file, Mod.order[position]);
        benchmark::DoNotOptimize(&Mod_player.currentPattern);  // the decoded pattern is used
        benchmark::ClobberMemory();
        if (++position >= Mod.songLength) position = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_mod_loadPattern_built(benchmark::State& state) {
    auto bytes = builtMod(static_cast<uint8_t>(state.range(0)));
    decodeMod(state, bytes);
}
BENCHMARK(BM_mod_loadPattern_built)->ArgName("channels")->Arg(4)->Arg(8)->Arg(14);

void BM_mod_loadPattern_module(benchmark::State& state, const char* name) {
    auto bytes = readModule(name);
    if (bytes.empty()) {
        state.SkipWithError("shared modules not found");
        return;
    }
    decodeMod(state, bytes);
}
BENCHMARK_CAPTURE(BM_mod_loadPattern_module, The_Last_V8_4ch, "freedroid--The_Last_V8.mod");
BENCHMARK_CAPTURE(BM_mod_loadPattern_module, CREWCOMM_8ch, "ironseed--CREWCOMM.MOD");

// An S3M image for the decoder alone: `channels` enabled channels and one packed pattern in
// which every channel of every row has a note, an instrument, a volume and a command.
std::vector<uint8_t> builtS3mPattern(uint8_t channels, uint32_t& patternOffset) {
    patternOffset = 1088;
    std::vector<uint8_t> b(patternOffset + 2, 0);
    std::mt19937 rng(99);
    for (int row = 0; row < 64; ++row) {
        for (uint8_t c = 0; c < channels; ++c) {
            b.push_back(static_cast<uint8_t>(0xE0 | c));
            b.push_back(static_cast<uint8_t>(((1 + rng() % 7) << 4) | (rng() % 12)));
            b.push_back(static_cast<uint8_t>(1 + rng() % 20));
            b.push_back(static_cast<uint8_t>(rng() % 65));
            b.push_back(static_cast<uint8_t>(1 + rng() % 26));
            b.push_back(static_cast<uint8_t>(rng()));
        }
        b.push_back(0);
    }
    const uint32_t length = static_cast<uint32_t>(b.size() - patternOffset);
    b[patternOffset] = static_cast<uint8_t>(length);
    b[patternOffset + 1] = static_cast<uint8_t>(length >> 8);
    return b;
}

void BM_s3m_loadPattern_built(benchmark::State& state) {
    const auto channels = static_cast<uint8_t>(state.range(0));
    uint32_t offset = 0;
    auto bytes = builtS3mPattern(channels, offset);
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    S3m.numberOfChannels = channels;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) S3m.channelRemapping[c] = c < channels ? c : 255;
    S3m.patternParapointers[0] = static_cast<uint16_t>(offset / 16);
    for (auto _ : state) {
        s3m_loadPattern(&file, 0);
        benchmark::DoNotOptimize(&S3m_player.currentPattern);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_s3m_loadPattern_built)->ArgName("channels")->Arg(4)->Arg(8)->Arg(14);

void BM_s3m_loadPattern_module(benchmark::State& state, const char* name) {
    auto bytes = readModule(name);
    if (bytes.empty()) {
        state.SkipWithError("shared modules not found");
        return;
    }
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    if (ZR_MOD_Init(&file) == 0 || ZR_S3M_Init(&file) != 0) {
        state.SkipWithError("the S3M engine refused the module");
        return;
    }
    uint16_t position = 0;
    for (auto _ : state) {
        s3m_loadPattern(&file, S3m.order[position]);
        benchmark::DoNotOptimize(&S3m_player.currentPattern);
        benchmark::ClobberMemory();
        if (++position >= S3m.songLength) position = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_s3m_loadPattern_module, monsterz_10ch, "monsterz--music.s3m");
BENCHMARK_CAPTURE(BM_s3m_loadPattern_module, icefront, "penguin-command--icefront.s3m");

}  // namespace
