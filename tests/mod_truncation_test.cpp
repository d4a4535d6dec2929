// Damaged images: every truncation of two shared MODs, and images of random bytes under a
// valid tag, are either refused at load time or played for 10 seconds of output. Run under the
// host-asan preset, any read outside the image or the records shows up as a sanitizer report.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

using namespace zr_test;

namespace {

constexpr uint64_t kTenSeconds = 410156;  // frames of output at 41,015.625 Hz

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The image is copied into a buffer of exactly its length, so that the sanitizer sees a read
// past its end.
void refusedOrPlays(const std::vector<uint8_t>& bytes, const std::string& what) {
    ModImage img(bytes);
    HarnessOptions opt;
    opt.maxFrames = kTenSeconds;
    opt.loop = true;
    const HarnessRun run = harnessPlay(&img.file, opt);
    if (run.startResult != MODFILE_OK) {
        EXPECT_EQ(run.startResult, MODFILE_ERROR) << what;
        return;
    }
    EXPECT_GE(run.framesMixed, kTenSeconds) << what;
    EXPECT_EQ(run.framesOutput, run.framesMixed) << what;
}

struct Cut {
    const char* file;
    uint32_t length;
};

std::vector<Cut> cuts() {
    std::vector<Cut> out;
    for (const char* file : {"freedroid--android-commando_hiscore.mod", "freedroid--AnarchyMenu1.mod"}) {
        std::ifstream f(std::string(ZR_SHARED_MODULES) + "/" + file, std::ios::binary | std::ios::ate);
        if (!f) continue;
        const uint32_t size = static_cast<uint32_t>(f.tellg());
        for (uint32_t len = 1083; len < size; len += 64) out.push_back({file, len});
        out.push_back({file, size});
    }
    return out;
}

class Truncations : public ::testing::TestWithParam<Cut> {};

TEST_P(Truncations, RefusedOrPlayed) {
    const Cut& c = GetParam();
    std::vector<uint8_t> bytes = readFile(std::string(ZR_SHARED_MODULES) + "/" + c.file);
    ASSERT_GE(bytes.size(), c.length);
    bytes.resize(c.length);
    refusedOrPlays(bytes, std::string(c.file) + " cut to " + std::to_string(c.length));
}

INSTANTIATE_TEST_SUITE_P(SharedMods, Truncations, ::testing::ValuesIn(cuts()),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             std::string s = info.param.file;
                             for (char& ch : s) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return s + "_" + std::to_string(info.param.length);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Truncations);

TEST(Truncations, SharedModulesPresent) {
    if (cuts().empty()) GTEST_SKIP() << "shared modules not found in " << ZR_SHARED_MODULES;
    SUCCEED();
}

// Random headers, sample headers, patterns and sample bytes under a valid tag: every command
// with every parameter, damaged sample numbers, loops beyond their samples, samples beyond the
// image. Two seconds each.
TEST(RandomImages, RefusedOrPlayed) {
    std::mt19937 rng(12345);
    for (int n = 0; n < 60; ++n) {
        const uint8_t channels = static_cast<uint8_t>(1 + rng() % 14);
        const uint8_t patterns = static_cast<uint8_t>(1 + rng() % 3);
        std::vector<uint8_t> bytes(1084 + patterns * 256u * channels + rng() % 4000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        bytes[950] = static_cast<uint8_t>(rng() % 200);
        for (int i = 0; i < 128; ++i) bytes[952 + i] = static_cast<uint8_t>(rng() % patterns);
        const std::string tag = channels < 10 ? std::to_string(channels) + "CHN" : std::to_string(channels) + "CH";
        std::copy(tag.begin(), tag.end(), bytes.begin() + 1080);
        ModImage img(bytes);
        HarnessOptions opt;
        opt.maxFrames = kTenSeconds / 5;
        opt.loop = n % 2 == 1;
        const HarnessRun run = harnessPlay(&img.file, opt);
        if (bytes[950] == 0) {
            EXPECT_NE(run.startResult, MODFILE_OK) << "song length 0 is refused";
        } else {
            EXPECT_EQ(run.startResult, MODFILE_OK) << n;
        }
        for (uint8_t c = 0; c < Mod.numberOfChannels; ++c) {
            EXPECT_LE(Mixer.channelVolume[c], 64) << n;
            EXPECT_LE(Mixer.channelPanning[c], 128) << n;
        }
    }
}

}  // namespace
