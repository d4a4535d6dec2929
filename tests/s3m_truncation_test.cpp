// Damaged S3M images: the shared S3Ms whole (through the player) and every truncation of two of
// them, in steps of 64 bytes (through the engine), are refused at load time or played for 10
// seconds of output, within the mixers' level budget and with the channel records in range. Run under the host-asan preset, any read
// outside the image or the records shows up as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostile_play.h"
#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/mod_builder.h"

using namespace zr_test;

namespace {

constexpr uint64_t kTenSeconds = 410157;  // frames of output at 41,015.625 Hz, rounded up
const char* const kCutFiles[] = {"gl-117--dark.s3m", "pachi--stage1.s3m"};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Plays an accepted image for `frames` frames straight through the engine's entry points, as
// the player's work function calls them (a tick, then samplesPerTick frames, 65,536 for 0),
// taking each frame out of the ring at once. This is the player's own sequence of calls without
// the simulated interrupt, which would dominate the run time of a sweep under the sanitizers;
// the whole files go through the real player below. Returns the first fault found.
std::string playThroughEngine(ZR_MOD_File* file, uint64_t frames) {
    uint64_t mixed = 0;
    while (mixed < frames) {
        if (ZR_S3M_Play(file, 1) != 0) return "song ended in loop mode";
        if (S3m.numberOfChannels == 0 || S3m.numberOfChannels > ZR_MAX_CHANNELS) return "channel count";
        for (uint8_t c = 0; c < S3m.numberOfChannels; ++c) {
            if (Mixer.channelVolume[c] > 64) return "channel volume above 64";
            if (Mixer.channelPanning[c] > 15) return "channel panning above 15";
            if (Mixer.channelSampleNumber[c] >= S3M_MAX_INSTRUMENTS) return "sample slot beyond 98";
        }
        const uint32_t tickFrames = S3m_player.samplesPerTick == 0 ? 65536u : S3m_player.samplesPerTick;
        for (uint32_t i = 0; i < tickFrames && mixed < frames; ++i, ++mixed) {
            const uint16_t pos = SoundBuffer.writePos;
            ZR_S3M_Mixer(file);
            const uint16_t left = SoundBuffer.left[pos], right = SoundBuffer.right[pos];
            if (left < zr_hostile::OUTPUT_MIN || left > zr_hostile::OUTPUT_MAX || right < zr_hostile::OUTPUT_MIN ||
                right > zr_hostile::OUTPUT_MAX)
                return "output outside the level budget";
            ZR_Ring_PublishReadPos(SoundBuffer.writePos);
        }
    }
    return "";
}

// The image lies in a buffer of exactly its length, so that the sanitizer sees a read past it.
// The player offers every image to the MOD engine first; these must be refused there.
void refusedOrPlays(std::vector<uint8_t> bytes, const std::string& what, bool playable) {
    ModImage img(std::move(bytes));
    zr_hostile::clearEngineRecords();
    EXPECT_NE(ZR_MOD_Init(&img.file), 0) << what;
    const uint8_t result = ZR_S3M_Init(&img.file);
    EXPECT_EQ(result == S3M_LOAD_OK, playable) << what << ": load result " << int(result);
    if (result != S3M_LOAD_OK) return;
    EXPECT_EQ(playThroughEngine(&img.file, kTenSeconds), "") << what;
}

struct Cut {
    std::string file;
    uint32_t length;
};

std::vector<Cut> cuts() {
    std::vector<Cut> out;
    for (const char* file : kCutFiles) {
        std::ifstream f(std::string(ZR_SHARED_MODULES) + "/" + file, std::ios::binary | std::ios::ate);
        if (!f) continue;
        const uint32_t size = static_cast<uint32_t>(f.tellg());
        for (uint32_t len = 1083; len < size; len += 64) out.push_back({file, len});
    }
    return out;
}

std::vector<std::string> wholeFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ZR_SHARED_MODULES, ec)) {
        if (e.path().extension() == ".s3m") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string safeName(std::string s) {
    for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return s;
}

class S3mTruncations : public ::testing::TestWithParam<Cut> {};

TEST_P(S3mTruncations, RefusedOrPlayed) {
    const Cut& c = GetParam();
    std::vector<uint8_t> bytes = readFile(std::string(ZR_SHARED_MODULES) + "/" + c.file);
    ASSERT_GE(bytes.size(), c.length);
    bytes.resize(c.length);
    // Both files hold their header, channel settings and order list within the first 1084
    // bytes, so every cut the size test lets through still has something to play, and plays.
    const bool playable = c.length > 1083;
    refusedOrPlays(std::move(bytes), c.file + " cut to " + std::to_string(c.length), playable);
}

INSTANTIATE_TEST_SUITE_P(SharedS3ms, S3mTruncations, ::testing::ValuesIn(cuts()),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             return safeName(info.param.file) + "_" + std::to_string(info.param.length);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(S3mTruncations);

class S3mWhole : public ::testing::TestWithParam<std::string> {};

TEST_P(S3mWhole, PlaysTenSecondsInRange) {
    std::vector<uint8_t> bytes = readFile(std::string(ZR_SHARED_MODULES) + "/" + GetParam());
    ASSERT_FALSE(bytes.empty());
    ModImage img(std::move(bytes));
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&img.file, kTenSeconds);
    ASSERT_EQ(r.start, MODFILE_OK);
    EXPECT_EQ(r.fault, zr_hostile::Fault::None) << zr_hostile::faultName(r.fault);
    EXPECT_GE(r.framesMixed, kTenSeconds);
    if (GetParam() != "gl-117--dark.s3m") {
        EXPECT_LT(r.lowest, 2048 - 16) << "the song should be heard";
        EXPECT_GT(r.highest, 2048 + 16);
    } else {
        // Every instrument of this module holds 16-bit data, which the engine leaves silent.
        EXPECT_EQ(r.lowest, 2048);
        EXPECT_EQ(r.highest, 2048);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedS3ms, S3mWhole, ::testing::ValuesIn(wholeFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return safeName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(S3mWhole);

TEST(S3mTruncations, SharedModulesPresent) {
    if (cuts().empty()) GTEST_SKIP() << "shared modules not found in " << ZR_SHARED_MODULES;
    SUCCEED();
}

}  // namespace
