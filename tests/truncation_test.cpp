// Damaged images: every truncation of two shared modules of each engine, in steps of 64 bytes,
// is refused at load time or played for 10 seconds of output; so are images of random bytes
// under a valid MOD tag, and the shared S3Ms whole. Run under the host-asan preset, any read
// outside the image or the records shows up as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "hostile_play.h"
#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"
#include "support/song_walk.h"
#include "support/test_files.h"

using namespace zr_test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTenSeconds = 410157;  // frames of output at 41,015.625 Hz, rounded up

fs::path sharedModule(const std::string& file) { return fs::path(ZR_SHARED_MODULES) / file; }

// ---- Each engine's judgement of a damaged image ----
// The image lies in a buffer of exactly its length, so that the sanitizer sees a read past it.

// MOD: through the real player, looped.
void modRefusedOrPlays(std::vector<uint8_t> bytes, const std::string& what) {
    ModImage img(std::move(bytes));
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

// Plays an accepted S3M image for `frames` frames straight through the engine's entry points, as
// the player's work function calls them (a tick, then samplesPerTick frames, 65,536 for 0),
// taking each frame out of the ring at once. This is the player's own sequence of calls without
// the simulated interrupt, which would dominate the run time of a sweep under the sanitizers;
// the whole files go through the real player below. Returns the first fault found.
std::string playThroughS3mEngine(ZR_MOD_File* file, uint64_t frames) {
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

// S3M: the MOD engine, offered every image first, must refuse it; the S3M engine takes it when
// it is `playable` and then plays it within range.
void s3mRefusedOrPlays(std::vector<uint8_t> bytes, const std::string& what, bool playable) {
    ModImage img(std::move(bytes));
    zr_hostile::clearEngineRecords();
    EXPECT_NE(ZR_MOD_Init(&img.file), 0) << what;
    const uint8_t result = ZR_S3M_Init(&img.file);
    EXPECT_EQ(result == S3M_LOAD_OK, playable) << what << ": load result " << int(result);
    if (result != S3M_LOAD_OK) return;
    EXPECT_EQ(playThroughS3mEngine(&img.file, kTenSeconds), "") << what;
}

// ---- Every truncation of two shared modules per engine ----

enum class Engine { Mod, S3m };

struct CutFile {
    const char* file;
    Engine engine;
};

constexpr CutFile kCutFiles[] = {
    {"freedroid--android-commando_hiscore.mod", Engine::Mod},
    {"freedroid--AnarchyMenu1.mod", Engine::Mod},
    {"gl-117--dark.s3m", Engine::S3m},
    {"pachi--stage1.s3m", Engine::S3m},
};

struct Cut {
    CutFile source;
    uint32_t length;
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.source.file << " cut to " << c.length; }

std::vector<Cut> cuts() {
    std::vector<Cut> out;
    for (const CutFile& f : kCutFiles) {
        std::error_code ec;
        const auto size = static_cast<uint32_t>(fs::file_size(sharedModule(f.file), ec));
        if (ec) continue;
        for (uint32_t len = 1083; len < size; len += 64) out.push_back({f, len});
        out.push_back({f, size});
    }
    return out;
}

class Truncations : public ::testing::TestWithParam<Cut> {};

TEST_P(Truncations, RefusedOrPlayed) {
    const Cut& c = GetParam();
    std::vector<uint8_t> bytes = readFile(sharedModule(c.source.file));
    ASSERT_GE(bytes.size(), c.length);
    bytes.resize(c.length);
    const std::string what = std::string(c.source.file) + " cut to " + std::to_string(c.length);
    if (c.source.engine == Engine::Mod) {
        modRefusedOrPlays(std::move(bytes), what);
    } else {
        // Both S3Ms hold their header, channel settings and order list within the first 1084
        // bytes, so every cut the size test lets through still has something to play, and plays.
        s3mRefusedOrPlays(std::move(bytes), what, c.length > 1083);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedModules, Truncations, ::testing::ValuesIn(cuts()),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             return testName(info.param.source.file) + "_" + std::to_string(info.param.length);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Truncations);

// A file of the table that has gone from the shared folder would silently take its cuts out of
// the sweep above.
TEST(Truncations, EveryCutFileIsInTheSharedFolder) {
    if (!fs::is_directory(ZR_SHARED_MODULES)) GTEST_SKIP() << "shared modules not found in " << ZR_SHARED_MODULES;
    for (const CutFile& f : kCutFiles) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(sharedModule(f.file), ec), 1083u) << f.file << " is missing or shorter than a header";
        EXPECT_FALSE(ec) << f.file << ": " << ec.message();
    }
}

// ---- Random MOD images ----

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

// ---- The shared S3Ms whole, through the player ----

class S3mWhole : public ::testing::TestWithParam<std::string> {};

TEST_P(S3mWhole, PlaysTenSecondsInRange) {
    std::vector<uint8_t> bytes = readFile(sharedModule(GetParam()));
    ASSERT_FALSE(bytes.empty());
    ModImage img(std::move(bytes));
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&img.file, kTenSeconds);
    ASSERT_EQ(r.start, MODFILE_OK);
    EXPECT_EQ(r.fault, zr_hostile::Fault::None) << zr_hostile::faultName(r.fault);
    EXPECT_GE(r.framesMixed, kTenSeconds);
    // gl-117--dark.s3m too, whose every instrument holds 16-bit data.
    EXPECT_LT(r.lowest, 2048 - 16) << "the song should be heard";
    EXPECT_GT(r.highest, 2048 + 16);
}

INSTANTIATE_TEST_SUITE_P(SharedS3ms, S3mWhole, ::testing::ValuesIn(moduleNamesIn(ZR_SHARED_MODULES, ".s3m")),
                         fileParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(S3mWhole);

}  // namespace
