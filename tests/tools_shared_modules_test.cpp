// zr_play run as a program on every real module of the shared folder: --info, a rendered WAV
// read back with libsndfile, and the row trace, checked against the module's own order list.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <map>
#include <sstream>

#include "tools_support.h"

namespace {

using namespace zr_tools_test;
namespace fs = std::filesystem;

constexpr double RENDER_SECONDS = 10;

// The --info channel line a module should get: the channels the file holds (an S3M's enabled
// ones among its 32) and, when this build plays fewer, how many it plays and what build plays all.
std::string channelLine(const std::vector<uint8_t>& bytes, bool s3m, bool xm) {
    if (xm) return std::to_string(bytes[68] | (bytes[69] << 8));
    if (!s3m) {
        const uint8_t* tag = &bytes[1080];
        if (tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') return std::to_string(tag[0] - '0');
        if (tag[2] == 'C' && tag[3] == 'H') return std::to_string((tag[0] - '0') * 10 + tag[1] - '0');
        return "4";
    }
    int inFile = 0, played = 0, needed = 0;
    for (int c = 0; c < 32; ++c) {
        if (bytes[64 + c] > 15) continue;
        ++inFile;
        played += c < ZR_CONFIG_MAX_CHANNELS;
        needed = c + 1;
    }
    if (played == inFile) return std::to_string(inFile);
    return std::to_string(inFile) + " (" + std::to_string(played) +
           " played; build with -DZR_MAX_CHANNELS=" + std::to_string(needed) + " to hear all)";
}

class SharedModule : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override {
        if (GetParam().empty()) GTEST_SKIP() << "no shared modules at " << ZR_SHARED_MODULES;
    }
    // The format goes by content: tecnoballz--area1-game2.mod is an XM under a MOD name.
    bool isXm() const {
        const std::vector<uint8_t> bytes = readFile(GetParam());
        return bytes.size() >= 17 && std::memcmp(bytes.data(), "Extended Module: ", 17) == 0;
    }
    bool isS3m() const {
        std::string ext = GetParam().extension().string();
        return ext == ".s3m" || ext == ".S3M";
    }
};

TEST_P(SharedModule, InfoPrintsItsLines) {
    const RunResult r = run(ZR_PLAY, {"--info", GetParam().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = infoLines(r.out);
    EXPECT_EQ(keys["format"], isXm() ? "XM" : isS3m() ? "S3M" : "MOD");
    for (const char* key : {"title", "channels", "orders", "patterns", "duration", "frames", "end"}) {
        EXPECT_EQ(keys.count(key), 1u) << key;
    }
    EXPECT_EQ(keys.count(isS3m() || isXm() ? "instruments" : "samples"), 1u);
    const auto bytes = readFile(GetParam());
    EXPECT_EQ(keys["channels"], channelLine(bytes, isS3m(), isXm()));
    EXPECT_EQ(keys["orders"], std::to_string(playedOrders(bytes, isS3m()).size()));
    EXPECT_GT(std::stod(keys["duration"]), 1.0);
    std::printf("%s: %s s, %s\n", GetParam().filename().c_str(), keys["duration"].c_str(), keys["end"].c_str());
}

TEST_P(SharedModule, RendersAWavAndOneTraceLinePerRow) {
    TempDir dir;
    const auto wavPath = dir / "out.wav";
    const auto tracePath = dir / "trace.tsv";
    const RunResult r = run(ZR_PLAY, {"-t", std::to_string(RENDER_SECONDS), "-o", wavPath.string(), "--trace",
                                      tracePath.string(), GetParam().string()});
    ASSERT_EQ(r.status, 0) << r.err;

    const Wav wav = readWav(wavPath);
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.rate, 41016);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_LE(wav.frames(), static_cast<uint64_t>(RENDER_SECONDS * 41015.625));
    EXPECT_GT(wav.frames(), 41016u);
    const auto bytes = readFile(GetParam());
    int16_t lo = 0, hi = 0;
    for (const int16_t s : wav.samples) {
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // XM songs often start quietly (volume envelopes, and a pan law that halves each side at the
    // centre): a quarter of the range a MOD's first seconds reach still tells sound from silence.
    EXPECT_GT(hi - lo, isXm() ? 500 : 2000) << "next to silent";

    // Each line: frame, order, pattern, row; frames rise, the pattern is the order's entry.
    const auto orders = playedOrders(bytes, isS3m());
    const std::vector<uint8_t> traceBytes = readFile(tracePath);
    const auto traceLines = lines(std::string(traceBytes.begin(), traceBytes.end()));
    ASSERT_FALSE(traceLines.empty());
    uint64_t lastFrame = 0;
    for (size_t i = 0; i < traceLines.size(); ++i) {
        std::istringstream in(traceLines[i]);
        uint64_t frame = 0;
        unsigned order = 0, pattern = 0, row = 0;
        std::string rest;
        ASSERT_TRUE(in >> frame >> order >> pattern >> row) << traceLines[i];
        ASSERT_FALSE(in >> rest) << traceLines[i];
        ASSERT_EQ(std::count(traceLines[i].begin(), traceLines[i].end(), '\t'), 3) << traceLines[i];
        if (i == 0) {
            EXPECT_EQ(frame, 0u);
            EXPECT_EQ(order, 0u);
        } else {
            ASSERT_GT(frame, lastFrame) << "line " << i;
        }
        ASSERT_LT(order, orders.size()) << traceLines[i];
        EXPECT_EQ(pattern, orders[order]) << traceLines[i];
        ASSERT_LT(row, isXm() ? 256u : 64u) << traceLines[i];
        lastFrame = frame;
    }
    EXPECT_LT(lastFrame, wav.frames());
    // A row lasts at least one tick (402 frames at tempo 255) and in these songs at most a second.
    const double rowsPerSecond = traceLines.size() / (wav.frames() / 41015.625);
    EXPECT_GT(rowsPerSecond, 1.0);
    EXPECT_LT(rowsPerSecond, 41015.625 / 402);
}

INSTANTIATE_TEST_SUITE_P(Folder, SharedModule, ::testing::ValuesIn(sharedModuleCases()), caseName);

}  // namespace
