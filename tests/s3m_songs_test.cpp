// Every S3M beside the project played once through the real player control on the simulated
// chip, its row sequence and timing compared with libopenmpt's; the XM carrying a .mod name
// refused by both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/mod_builder.h"
#include "support/openmpt_trace.h"
#include "support/player_harness.h"
#include "support/song_walk.h"

using namespace zr_test;

namespace {

const std::string kXmInDisguise = "tecnoballz--area1-game2.mod";

std::vector<std::string> sharedS3ms() { return moduleNamesIn(ZR_SHARED_MODULES, ".s3m"); }

// Order positions as the file numbers them: our compacted position k is the k-th entry of the
// file's order list that is not a marker (254) or an end mark (255).
std::vector<int> fileOrderPositions(const std::vector<uint8_t>& bytes) {
    std::vector<int> positions;
    const uint16_t count = static_cast<uint16_t>(bytes[32] | (bytes[33] << 8));
    for (int i = 0; i < count && 96 + i < static_cast<int>(bytes.size()); ++i) {
        if (bytes[96 + i] <= 253) positions.push_back(i);
    }
    return positions;
}

bool rowHasLoopEnd(int row) {
    const S3M_Pattern_t& p = S3m_player.currentPattern;
    for (uint8_t c = 0; c < S3m.numberOfChannels; ++c) {
        const uint8_t parameter = p.effectParameter[row][c];
        if (p.effectNumber[row][c] == 19 && (parameter >> 4) == 0xB && (parameter & 15) != 0) return true;
    }
    return false;
}

// What our engine plays in one pass, order positions given as the file numbers them. The
// repeats of a pattern loop (SBy) are not a return: the loop's rows are forgotten when it jumps
// back. Rows held by a pattern delay are one visit.
EngineTrace engineTrace(ModImage& img, uint64_t maxFrames = 0) {
    const std::vector<int> positions = fileOrderPositions(img.bytes);
    uint8_t delayBefore = 0;
    const RowSource source{
        [&](uint64_t frame) -> std::optional<RowVisit> {
            const bool rowTick = S3m_player.tick == 1 && delayBefore == 0;
            delayBefore = S3m_player.patternDelay;
            if (!rowTick) return std::nullopt;
            const int position = S3m_player.oldOrderIndex;
            return RowVisit{frame, position < static_cast<int>(positions.size()) ? positions[position] : position,
                            S3m.order[position], S3m_player.lastRow};
        },
        rowHasLoopEnd};
    return traceRowsOnce(&img.file, source, maxFrames);
}

// Where this player, by its own rules, plays a shared module differently from libopenmpt. The
// row sequences are the same for every shared S3M; the timing differs where a tempo is not a
// multiple of 2.5 BPM, because the tick length is 41015 / ((2 x tempo) / 5) with both divisions
// truncated: the tick rate moves in whole ticks per second, so such a tempo is played at the
// next lower multiple of 2.5 (libopenmpt plays the tempo itself). Those modules are compared
// within 2.5 %; every other module must keep to the reference time within 0.25 %.
struct MandatedDifference {
    const char* file;
    const char* reason;
};
const MandatedDifference kMandatedDifferences[] = {
    {"bb--bb2.s3m", "initial tempo 96 plays as 95 (38 ticks per second instead of 38.4): rows 1.05 % longer"},
    {"monsterz--music.s3m", "initial tempo 97 plays as 95 (38 ticks per second instead of 38.8): rows 2.1 % longer"},
    {"vectoroids--decision.s3m",
     "tempo T90 (144) plays as 142.5 (57 ticks per second instead of 57.6): those rows 1.05 % longer"},
};
const MandatedDifference* mandatedDifference(const std::string& file) {
    for (const MandatedDifference& d : kMandatedDifferences) {
        if (file == d.file) return &d;
    }
    return nullptr;
}

class SharedS3ms : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedS3ms, PlaysOnceToItsEndOrBackToARowPlayedBefore) {
    const std::string path = std::string(ZR_SHARED_MODULES) + "/" + GetParam();
    ModImage img(readFile(path));
    if (img.bytes.empty()) GTEST_SKIP() << "shared module not found: " << path;
    const EngineTrace t = engineTrace(img);
    ASSERT_EQ(t.start, MODFILE_OK);
    EXPECT_TRUE(t.reachedStop || t.returned) << "neither stopped nor came back within 30 minutes";
    EXPECT_GT(t.rows.size(), 64u);
    std::printf("%s: %d channels, %zu rows, %.1f s, %s\n", GetParam().c_str(), S3m.numberOfChannels, t.rows.size(),
                t.endFrame / 41015.625, t.reachedStop ? "stopped" : "came back");
}

TEST_P(SharedS3ms, RowSequenceAndTimingMatchLibopenmpt) {
    if (!openmptAvailable()) GTEST_SKIP() << "built without libopenmpt (install libopenmpt-dev)";
    const std::string path = std::string(ZR_SHARED_MODULES) + "/" + GetParam();
    ModImage img(readFile(path));
    if (img.bytes.empty()) GTEST_SKIP() << "shared module not found: " << path;
    const int resolution = 16;
    const OpenmptTrace ref = openmptTrace(img.bytes, resolution);
    ASSERT_TRUE(ref.loaded) << ref.error;
    const EngineTrace ours = engineTrace(img);
    ASSERT_EQ(ours.start, MODFILE_OK);

    const MandatedDifference* diff = mandatedDifference(GetParam());
    const double relative = diff ? 0.025 : 0.0025;
    const double worst = expectRowsMatch(GetParam(), ours.rows, ref.rows, relative, resolution);
    EXPECT_EQ(ours.rows.size(), ref.rows.size()) << GetParam();
    const double endOurs = ours.endFrame / 41015.625, endRef = ref.totalFrames / double(OPENMPT_TRACE_RATE);
    EXPECT_NEAR(endOurs, endRef, relative * endRef + 0.05) << GetParam() << " song length in seconds";
    if (diff) {
        EXPECT_GT(worst, 0.005) << "listed as a known difference, but none shows: " << diff->reason;
    }
    std::printf("%s: %zu rows (libopenmpt %zu), %.2f s (libopenmpt %.2f s), largest row time difference %.2f %%%s%s\n",
                GetParam().c_str(), ours.rows.size(), ref.rows.size(), endOurs, endRef, 100 * worst,
                diff ? "; known difference: " : "", diff ? diff->reason : "");
}

INSTANTIATE_TEST_SUITE_P(Modules, SharedS3ms, ::testing::ValuesIn(sharedS3ms()), fileParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedS3ms);

TEST(SharedModules, XmCarryingAModNameIsRefused) {
    const std::string path = std::string(ZR_SHARED_MODULES) + "/" + kXmInDisguise;
    ModImage img(readFile(path));
    if (img.bytes.empty()) GTEST_SKIP() << "shared module not found: " << path;
    EXPECT_EQ(ZR_S3M_Init(&img.file), S3M_LOAD_NO_TAG);
    const HarnessRun run = harnessPlay(&img.file, HarnessOptions{});
    EXPECT_EQ(run.startResult, MODFILE_ERROR);
    EXPECT_EQ(run.framesMixed, 0u);
}

}  // namespace
