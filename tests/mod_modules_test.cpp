// Every MOD beside the project, played once through the real player control on the simulated
// chip, and its row sequence and timing compared with libopenmpt's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/openmpt_trace.h"
#include "support/player_harness.h"
#include "support/song_walk.h"

using namespace zr_test;

namespace {

const std::string kXmInDisguise = "tecnoballz--area1-game2.mod";

std::vector<std::string> sharedMods() { return moduleNamesIn(ZR_SHARED_MODULES, ".mod"); }

bool rowHasLoopEnd(int row) {
    for (uint8_t c = 0; c < Mod.numberOfChannels; ++c) {
        const MOD_Pattern_t& p = Mod_player.currentPattern;
        if (p.effectNumber[row][c] == 0xE && (p.effectParameter[row][c] >> 4) == 6 &&
            (p.effectParameter[row][c] & 15) != 0)
            return true;
    }
    return false;
}

// What our engine plays of a module in one pass. The repeats of a pattern loop (E6y) are not a
// return: the rows of the loop are forgotten when it jumps back.
EngineTrace engineTrace(ModImage& img, uint64_t maxFrames = 0) {
    uint8_t delayBefore = 0;
    const RowSource source{
        [&](uint64_t frame) -> std::optional<RowVisit> {
            const bool rowTick = Mod_player.tick == 1 && delayBefore == 0;
            delayBefore = Mod_player.patternDelay;
            if (!rowTick) return std::nullopt;
            return RowVisit{frame, Mod_player.oldOrderIndex, Mod.order[Mod_player.oldOrderIndex], Mod_player.lastRow};
        },
        rowHasLoopEnd};
    return traceRowsOnce(&img.file, source, maxFrames);
}

// Where this player, by its own rules, plays a module differently from libopenmpt. Every entry
// is a consequence of the sequencer's defined order of steps, not a fault; any other difference
// fails the comparison.
enum class DifferenceKind {
    // The last row of the song carries a pattern delay (EEy). The row tick after the last row
    // first tests whether the pattern has run out at the last order position, and ends the song
    // there, before the pattern delay is looked at; libopenmpt plays the row y more times first.
    // Same rows, but the song ends (y x speed) ticks earlier.
    LastRowPatternDelayCut,
    // A tempo whose 2 x tempo / 5 is not whole: frames per tick are 41015 / ((2 x tempo) / 5)
    // with both divisions truncated, so the tick is up to 2.5 % longer than libopenmpt's.
    // Within the comparison's tolerance; listed so that the drift it causes is not taken for
    // something else.
    TempoRounding,
    // Cells whose period lies more than 2 from every note of the three octaves (113..856) are
    // decoded as no note, so those notes are not played here; libopenmpt plays them. Affects
    // the sound only, not the row sequence.
    NotesOutsideThreeOctaves,
};
struct MandatedDifference {
    const char* file;
    DifferenceKind kind;
    const char* reason;
};
const MandatedDifference kMandatedDifferences[] = {
    {"freedroid--dreamfish-sanxion.mod", DifferenceKind::LastRowPatternDelayCut,
     "last row (order 44, pattern 27, row 63) has F0F and EEF: the song ends before the 15 delay repeats"},
    {"freedroid--starpaws.mod", DifferenceKind::TempoRounding,
     "tempo 97 gives 1079 frames per tick (libopenmpt 1057), tempo 194 gives 532 (528.5): song 1.8 % longer"},
    {"freedroid--starpaws.mod", DifferenceKind::NotesOutsideThreeOctaves,
     "76 cells with periods 60..107 (above the three octaves) are silent here"},
};
const MandatedDifference* mandatedDifference(const std::string& file, DifferenceKind kind) {
    for (const MandatedDifference& d : kMandatedDifferences) {
        if (file == d.file && d.kind == kind) return &d;
    }
    return nullptr;
}
std::string differencesOf(const std::string& file) {
    std::string out;
    for (const MandatedDifference& d : kMandatedDifferences) {
        if (file == d.file) out += std::string("; known difference: ") + d.reason;
    }
    return out;
}

class SharedMods : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedMods, PlaysOnceToItsEndOrBackToARowPlayedBefore) {
    const std::string path = std::string(ZR_SHARED_MODULES) + "/" + GetParam();
    ModImage img(readFile(path));
    if (img.bytes.empty()) GTEST_SKIP() << "shared module not found: " << path;
    if (GetParam() == kXmInDisguise) {
        EXPECT_EQ(ZR_MOD_Init(&img.file), 3) << "an XM carrying a .mod name is refused by the MOD loader";
        return;
    }
    const EngineTrace t = engineTrace(img);
    ASSERT_EQ(t.start, MODFILE_OK);
    EXPECT_TRUE(Mod.numberOfChannels == 4 || Mod.numberOfChannels == 6 || Mod.numberOfChannels == 8);
    EXPECT_TRUE(t.reachedStop || t.returned) << "neither stopped nor came back within 30 minutes";
    EXPECT_GT(t.rows.size(), 64u);
    std::printf("%s: %d channels, %zu rows, %.1f s, %s\n", GetParam().c_str(), Mod.numberOfChannels, t.rows.size(),
                t.endFrame / 41015.625, t.reachedStop ? "stopped" : "came back");
}

// The comparison with libopenmpt: same (order, row) sequence, each row within 2.5 % of the
// reference time (the tempo formula's integer rounding) plus the reference's timing resolution.
TEST_P(SharedMods, RowSequenceAndTimingMatchLibopenmpt) {
    if (!openmptAvailable()) GTEST_SKIP() << "built without libopenmpt (install libopenmpt-dev)";
    const std::string path = std::string(ZR_SHARED_MODULES) + "/" + GetParam();
    ModImage img(readFile(path));
    if (img.bytes.empty()) GTEST_SKIP() << "shared module not found: " << path;
    if (GetParam() == kXmInDisguise) GTEST_SKIP() << "not a MOD";
    const int resolution = 16;
    const OpenmptTrace ref = openmptTrace(img.bytes, resolution);
    ASSERT_TRUE(ref.loaded) << ref.error;
    const EngineTrace ours = engineTrace(img);
    ASSERT_EQ(ours.start, MODFILE_OK);

    expectRowsMatch(GetParam(), ours.rows, ref.rows, 0.025, resolution);
    EXPECT_EQ(ours.rows.size(), ref.rows.size()) << GetParam();

    const double endOurs = ours.endFrame / 41015.625, endRef = ref.totalFrames / double(OPENMPT_TRACE_RATE);
    const MandatedDifference* diff = mandatedDifference(GetParam(), DifferenceKind::LastRowPatternDelayCut);
    if (diff) {
        // The song ends on the row tick after the last row's first pass: the last row lasts
        // exactly `speed` ticks of samplesPerTick frames here, where libopenmpt repeats it.
        ASSERT_FALSE(ours.rows.empty());
        EXPECT_EQ(ours.endFrame - ours.rows.back().frame, uint64_t{Mod_player.speed} * Mod_player.samplesPerTick);
        EXPECT_LT(endOurs, endRef) << diff->reason;
    } else {
        EXPECT_NEAR(endOurs, endRef, 0.025 * endRef + 0.05) << GetParam() << " song length in seconds";
    }
    std::printf("%s: %zu rows (libopenmpt %zu), %.2f s (libopenmpt %.2f s)%s\n", GetParam().c_str(), ours.rows.size(),
                ref.rows.size(), endOurs, endRef, differencesOf(GetParam()).c_str());
}

INSTANTIATE_TEST_SUITE_P(Modules, SharedMods, ::testing::ValuesIn(sharedMods()), fileParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedMods);

// Small built songs whose row flow libopenmpt must play the same way: jumps and breaks in both
// channel orders, pattern loops, pattern delays, speed and tempo changes.
//
// Every song carries F7D (tempo 125, the start tempo) on row 0 of channel 2. libopenmpt takes a
// 4-channel "M.K." file that uses only NoiseTracker's effects for a NoiseTracker module and then
// ignores the row of a pattern break (Dxy always goes to row 0); this player always honours it.
// The marker keeps libopenmpt on ProTracker's rules.
struct FlowSong {
    const char* name;
    std::vector<uint8_t> orders;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint16_t>> effects;  // pattern, row, channel, effect
    // Our tick length over libopenmpt's where the tempo formula's rounding is large (a low
    // tempo: 41015 / ((2 x 32) / 5) = 3417 frames, 83.31 ms, where 2.5 / 32 s is 78.125 ms).
    double tickRatio = 1.0;
};

class BuiltSongs : public ::testing::TestWithParam<FlowSong> {};

TEST_P(BuiltSongs, RowFlowMatchesLibopenmpt) {
    if (!openmptAvailable()) GTEST_SKIP() << "built without libopenmpt (install libopenmpt-dev)";
    const FlowSong& song = GetParam();
    ModBuilder b(4);
    b.orders(song.orders).sample(1, flatSample(64, 20, 32));
    b.at(0, 0, 3, note(428).sample(1)).at(0, 0, 2, effect(0xF7D));
    for (auto [pattern, row, channel, command] : song.effects) b.at(pattern, row, channel, effect(command));
    ModImage img(b.build());
    const OpenmptTrace ref = openmptTrace(img.bytes, 16);
    ASSERT_TRUE(ref.loaded) << ref.error;
    const EngineTrace ours = engineTrace(img);
    ASSERT_EQ(ours.start, MODFILE_OK);
    ASSERT_EQ(ours.rows.size(), ref.rows.size()) << song.name;
    for (size_t i = 0; i < ours.rows.size(); ++i) {
        const RowVisit& a = ours.rows[i];
        const RowVisit& r = ref.rows[i];
        ASSERT_TRUE(a.order == r.order && a.row == r.row)
            << song.name << " visit " << i << ": ours (" << a.order << "," << a.row << "), libopenmpt (" << r.order
            << "," << r.row << ")";
        const double tOurs = a.frame / 41015.625, tRef = r.frame / double(OPENMPT_TRACE_RATE) * song.tickRatio;
        EXPECT_NEAR(tOurs, tRef, 0.025 * tRef + 16.0 / OPENMPT_TRACE_RATE) << song.name << " visit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flow, BuiltSongs,
    ::testing::Values(
        FlowSong{"JumpThenBreak", {0, 1, 2, 3}, {{0, 8, 0, 0xB03}, {0, 8, 1, 0xD10}}},
        FlowSong{"BreakThenJump", {0, 1, 2, 3}, {{0, 8, 0, 0xD10}, {0, 8, 1, 0xB03}}},
        FlowSong{"TwoBreaks", {0, 1, 2}, {{0, 4, 0, 0xD05}, {0, 4, 2, 0xD07}}},
        FlowSong{"BreakToRow25", {0, 1}, {{0, 2, 0, 0xD25}}},
        FlowSong{"PatternLoop", {0, 1}, {{0, 4, 1, 0xE60}, {0, 7, 1, 0xE62}, {1, 10, 0, 0xE60}, {1, 12, 0, 0xE63}}},
        FlowSong{"PatternDelay", {0, 1}, {{0, 3, 0, 0xEE2}, {1, 63, 2, 0xEE1}, {1, 62, 1, 0xF03}}},
        FlowSong{"SpeedAndTempo",
                 {0, 1},
                 {{0, 0, 0, 0xF03}, {0, 16, 0, 0xF96}, {0, 32, 1, 0xF1F}, {1, 0, 0, 0xFFF}, {1, 8, 0, 0xF01}}},
        FlowSong{"LowTempo", {0}, {{0, 0, 3, 0xF20}}, (3417 / 41015.625) / (2.5 / 32)},
        FlowSong{"JumpBackForever", {0, 1, 2}, {{2, 20, 0, 0xB01}}},
        FlowSong{"LoopAcrossChannels", {0}, {{0, 0, 0, 0xE60}, {0, 2, 0, 0xE61}, {0, 3, 1, 0xE60}, {0, 5, 1, 0xE62}}}),
    [](const ::testing::TestParamInfo<FlowSong>& info) { return std::string(info.param.name); });

}  // namespace
