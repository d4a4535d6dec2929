// zr_play run as a program: its exit statuses and messages, and what it renders, traces and
// reports for small songs built here, whose rows and lengths are known exactly.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <map>
#include <sstream>

#include "support/s3m_builder.h"
#include "support/xm_builder.h"
#include "tools_support.h"

namespace {

using namespace zr_tools_test;

constexpr uint32_t FRAMES_PER_TICK = 820;             // tempo 125
constexpr uint32_t ROW_FRAMES = 6 * FRAMES_PER_TICK;  // speed 6
constexpr uint16_t C3 = 428;

// Chip time to whole frames, as the programs count --seconds.
uint64_t framesFor(double seconds) { return static_cast<uint64_t>(seconds * 41015.625); }

RunResult zrPlay(const std::vector<std::string>& args) { return run(ZR_PLAY, args, {"SDL_AUDIODRIVER=zr_none"}); }

struct TraceLine {
    uint64_t frame;
    unsigned order, pattern, row;
    bool operator==(const TraceLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TraceLine& t) {
    return os << t.frame << ' ' << t.order << '/' << t.pattern << '/' << t.row;
}

std::vector<TraceLine> readTrace(const std::filesystem::path& path, std::string& bad) {
    std::vector<TraceLine> trace;
    const std::vector<uint8_t> bytes = readFile(path);
    for (const std::string& line : lines(std::string(bytes.begin(), bytes.end()))) {
        std::istringstream in(line);
        TraceLine t{};
        char tab1 = 0, tab2 = 0, tab3 = 0;
        in >> t.frame >> std::noskipws >> tab1 >> t.order >> tab2 >> t.pattern >> tab3 >> t.row;
        if (!in || tab1 != '\t' || tab2 != '\t' || tab3 != '\t' || !(in >> std::ws).eof()) {
            bad = line;
            break;
        }
        trace.push_back(t);
    }
    return trace;
}

// ---- help ----

TEST(ZrPlayHelp, ListsEveryOption) {
    const RunResult r = zrPlay({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"MODULE", "--output", "-o", "--once", "--loop", "--seconds", "-t", "--trace", "--info",
                               "--help", "--quiet", "--force", "--raw", "--gain", "--exact", "Exit status"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// ---- what it plays: small songs with known rows ----

// One row as the trace must give it, and how many ticks it lasts.
struct Row {
    unsigned order, pattern, row, ticks = 6;
};

struct SongCase {
    const char* name;
    ModBuilder song;
    std::vector<Row> once;  // every row of the song played once, in order
    const char* end;        // the --info "end" line
};

std::vector<Row> rows(unsigned order, unsigned pattern, unsigned first, unsigned last) {
    std::vector<Row> out;
    for (unsigned r = first; r <= last; ++r) out.push_back({order, pattern, r});
    return out;
}
std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TraceLine> expectedTrace(const std::vector<Row>& rowList, uint64_t firstFrame = 0) {
    std::vector<TraceLine> trace;
    uint64_t frame = firstFrame;
    for (const Row& r : rowList) {
        trace.push_back({frame, r.order, r.pattern, r.row});
        frame += r.ticks * FRAMES_PER_TICK;
    }
    return trace;
}

uint64_t lengthOf(const std::vector<Row>& rowList) {
    uint64_t frames = 0;
    for (const Row& r : rowList) frames += r.ticks * FRAMES_PER_TICK;
    return frames;
}

std::vector<SongCase> songCases() {
    std::vector<SongCase> cases;
    // Order 0 plays pattern 1 and breaks out after row 3 (D00); order 1 plays pattern 0 to its end.
    cases.push_back({"BreakThenEnd",
                     squareSong({1, 0}, 2)
                         .at(1, 0, 0, note(C3).sample(1))
                         .at(1, 3, 1, effect(0xD00))
                         .at(0, 0, 0, note(C3).sample(1)),
                     rows(0, 1, 0, 3) + rows(1, 0, 0, 63), "song end"});
    // The second order jumps back to the first (B00): played once, it stops there.
    cases.push_back({"JumpBack", squareSong({0, 1}, 2).at(0, 0, 0, note(C3).sample(1)).at(1, 63, 2, effect(0xB00)),
                     rows(0, 0, 0, 63) + rows(1, 1, 0, 63), "comes back to order 0 row 0"});
    // Rows 0..3 loop twice more (E60 on row 0, E62 on row 3): repeats of a pattern loop are new rows.
    cases.push_back(
        {"PatternLoop",
         squareSong({0}, 1).at(0, 0, 0, note(C3).sample(1)).at(0, 0, 2, effect(0xE60)).at(0, 3, 2, effect(0xE62)),
         rows(0, 0, 0, 3) + rows(0, 0, 0, 3) + rows(0, 0, 0, 3) + rows(0, 0, 4, 63), "song end"});
    // Row 2 is held for two more rows (EE2): one trace line, three rows' time.
    {
        auto list = rows(0, 0, 0, 63);
        list[2].ticks = 18;
        cases.push_back({"PatternDelay", squareSong({0}, 1).at(0, 0, 0, note(C3).sample(1)).at(0, 2, 3, effect(0xEE2)),
                         list, "song end"});
    }
    // A jump into the middle of the song: order 1 jumps back to order 1 (B01) after row 9.
    cases.push_back({"JumpToItself", squareSong({0, 1}, 2).at(0, 0, 0, note(C3).sample(1)).at(1, 9, 0, effect(0xB01)),
                     rows(0, 0, 0, 63) + rows(1, 1, 0, 9), "comes back to order 1 row 0"});
    return cases;
}

class ZrPlaySong : public ::testing::TestWithParam<SongCase> {
protected:
    TempDir dir;
    std::filesystem::path module() {
        const auto path = dir / "song.mod";
        writeFile(path, GetParam().song.build());
        return path;
    }
};

TEST_P(ZrPlaySong, OncePlaysEveryRowOnceAndStopsAtItsEnd) {
    const auto mod = module();
    const RunResult r =
        zrPlay({"-o", (dir / "once.wav").string(), "--trace", (dir / "once.tsv").string(), mod.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].rfind("wrote " + (dir / "once.wav").string() + ": ", 0), 0u) << errLines[0];

    std::string bad;
    EXPECT_EQ(readTrace(dir / "once.tsv", bad), expectedTrace(GetParam().once));
    EXPECT_EQ(bad, "");

    const Wav wav = readWav(dir / "once.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.frames(), lengthOf(GetParam().once));
    // The note sounds: the square wave swings well away from the centre on both sides.
    const auto [lo, hi] = std::minmax_element(wav.samples.begin(), wav.samples.end());
    EXPECT_LT(*lo, -1000);
    EXPECT_GT(*hi, 1000);
}

TEST_P(ZrPlaySong, InfoGivesTheLengthPlayedOnce) {
    const RunResult r = zrPlay({"--info", module().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = infoLines(r.out);
    EXPECT_EQ(keys["format"], "MOD");
    EXPECT_EQ(keys["title"], "zr fixture");
    EXPECT_EQ(keys["channels"], "4");
    EXPECT_EQ(keys["samples"], "1");
    EXPECT_EQ(keys["frames"], std::to_string(lengthOf(GetParam().once)));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s", lengthOf(GetParam().once) / 41015.625);
    EXPECT_EQ(keys["duration"], duration);
    EXPECT_EQ(keys["end"], GetParam().end);
}

TEST_P(ZrPlaySong, LoopGoesOnPastTheEndUntilTheSecondsAreOut) {
    const uint64_t once = lengthOf(GetParam().once);
    const double seconds = static_cast<double>(once) / 41015.625 + 1.0;
    const RunResult r = zrPlay({"--loop", "-t", std::to_string(seconds), "-o", (dir / "loop.wav").string(), "--trace",
                                (dir / "loop.tsv").string(), module().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(dir / "loop.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.frames(), framesFor(seconds));

    std::string bad;
    const auto trace = readTrace(dir / "loop.tsv", bad);
    const auto first = expectedTrace(GetParam().once);
    ASSERT_GT(trace.size(), first.size());
    EXPECT_EQ(std::vector<TraceLine>(trace.begin(), trace.begin() + first.size()), first);
    // Where the song played once stops, the loop goes on with the row it comes back to.
    const TraceLine next = trace[first.size()];
    EXPECT_EQ(next.frame, once);
    EXPECT_LT(trace.back().frame, wav.frames());
}

TEST_P(ZrPlaySong, SecondsCutThePlayedOnceSong) {
    const RunResult r = zrPlay(
        {"-t", "1.5", "-o", (dir / "cut.wav").string(), "--trace", (dir / "cut.tsv").string(), module().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(dir / "cut.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.frames(), framesFor(1.5));
    std::string bad;
    auto expected = expectedTrace(GetParam().once);
    std::erase_if(expected, [&](const TraceLine& t) { return t.frame >= wav.frames(); });
    EXPECT_EQ(readTrace(dir / "cut.tsv", bad), expected);
}

INSTANTIATE_TEST_SUITE_P(Songs, ZrPlaySong, ::testing::ValuesIn(songCases()),
                         [](const auto& info) { return info.param.name; });

// The WAV is what the interrupt hands the DAC, as (dac - 2048) x 16 at 41,016 Hz.
// --info tells the channels the file holds and, where the build plays fewer, how many it plays
// and which build plays them all; and how many instruments hold 16-bit samples.
TEST(ZrPlayInfo, ChannelsOfTheFileAndOfTheBuildAndSixteenBitSamples) {
    s3m_test::Builder b;
    b.setChannels(16);
    b.channels[3] = 255;  // 15 enabled, the highest file channel 15
    s3m_test::Instrument eight, sixteen;
    eight.data = s3m_test::flatSample(64, 200);
    sixteen.data = s3m_test::flatSample(128, 200);
    sixteen.length = 64;
    sixteen.flags = 4;
    b.instruments = {eight, sixteen, sixteen};
    b.patterns[0].at(0, s3m_test::on(15).withNote(s3m_test::C4, 1));
    TempDir dir;
    writeFile(dir / "wide.s3m", b.build());
    const RunResult r = zrPlay({"--info", (dir / "wide.s3m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = infoLines(r.out);
    EXPECT_EQ(keys["channels"],
              ZR_MAX_CHANNELS >= 16 ? "15" : "15 (13 played; build with -DZR_MAX_CHANNELS=16 to hear all)");
    EXPECT_EQ(keys["instruments"], "3");
    EXPECT_EQ(keys["16-bit samples"], "2");
}

TEST(ZrPlayWav, HeaderAndSilenceBeforeTheFirstNote) {
    TempDir dir;
    // Nothing plays for the first row; the note starts on row 1.
    writeFile(dir / "late.mod", squareSong({0}, 1).at(0, 1, 0, note(C3).sample(1)).build());
    const RunResult r = zrPlay({"-t", "1", "-o", (dir / "late.wav").string(), (dir / "late.mod").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(dir / "late.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.rate, 41016);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The mixer's silence is 2048, which is PCM 0.
    for (size_t i = 0; i < 2 * ROW_FRAMES; ++i) ASSERT_EQ(wav.samples[i], 0) << "sample " << i;
    bool sounds = false;
    for (size_t i = 2 * ROW_FRAMES; i < 4 * ROW_FRAMES; ++i) sounds |= wav.samples[i] != 0;
    EXPECT_TRUE(sounds);
    // Every value is a whole multiple of 16: a 12-bit DAC value scaled up.
    for (const int16_t s : wav.samples) ASSERT_EQ(s % 16, 0) << s;
}

// ---- --exact: the exact option's build ----

// With --exact a tick at tempo 125 lasts 820.3125 frames, the remainder carried: row k (6 ticks
// each) starts at floor(k x 4,921.875) (4,921, 9,843, ... 39,375 for row 8), where the default
// state's rows start every 4,920; the song of 64 rows lasts 384 x 820.3125 = 315,000 frames.
TEST(ZrPlayExact, RowsAndLengthAtTheTrackersTempo) {
    TempDir dir;
    writeFile(dir / "song.mod", squareSong({0}, 1).at(0, 0, 0, note(C3).sample(1)).build());
    const RunResult info = zrPlay({"--exact", "--info", (dir / "song.mod").string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(infoLines(info.out)["frames"], "315000");
    const RunResult r = zrPlay({"--exact", "-o", (dir / "song.wav").string(), "--trace", (dir / "song.tsv").string(),
                                (dir / "song.mod").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bad;
    const std::vector<TraceLine> trace = readTrace(dir / "song.tsv", bad);
    ASSERT_TRUE(bad.empty()) << bad;
    ASSERT_EQ(trace.size(), 64u);
    for (unsigned k = 0; k < 64; ++k) {
        EXPECT_EQ(trace[k], (TraceLine{k * 4921875ull / 1000, 0, 0, k}));
    }
    EXPECT_EQ(readWav(dir / "song.wav").frames(), 315000u);
}

// --exact hands the run to zr_play_exact, the build beside zr_play: the same file as that
// program writes by itself, and not the default build's.
TEST(ZrPlayExact, RunsTheExactBuild) {
    TempDir dir;
    writeFile(dir / "song.mod", squareSong({0}, 1).at(0, 0, 0, note(C3).sample(1)).build());
    const std::string exactProgram = (std::filesystem::path(ZR_PLAY).parent_path() / "zr_play_exact").string();
    const std::string song = (dir / "song.mod").string();
    ASSERT_EQ(zrPlay({"--exact", "-t", "1", "-o", (dir / "a.wav").string(), song}).status, 0);
    ASSERT_EQ(run(exactProgram, {"-t", "1", "-o", (dir / "b.wav").string(), song}).status, 0);
    ASSERT_EQ(zrPlay({"-t", "1", "-o", (dir / "c.wav").string(), song}).status, 0);
    EXPECT_EQ(readFile(dir / "a.wav"), readFile(dir / "b.wav"));
    EXPECT_NE(readFile(dir / "a.wav"), readFile(dir / "c.wav"));
}

// XM plays the same frames in the exact build. On the host's wide path (a plain run) its WAV
// holds the 12-bit frames times 16, as the default build's does; under the game's controls
// (--volume below 64) each frame is finished from its 16-bit values, as every engine's is in that
// build, so each value lies within one 12-bit step (16) of the default's.
TEST(ZrPlayExact, WritesXmFramesAsTheDefaultBuild) {
    TempDir dir;
    xm_test::Song song;
    song.instruments.push_back(xm_test::instrumentOf(xm_test::square()));
    song.patterns[0].at(0, 0, xm_test::cell(xm_test::C4, 1));
    song.patterns[0].at(0, 1, xm_test::cell(xm_test::C4 + 7, 1));
    writeFile(dir / "song.xm", song.build());
    const std::string file = (dir / "song.xm").string();
    const auto render = [&](const std::string& name, std::vector<std::string> options) {
        const std::string wav = (dir / name).string();
        options.insert(options.end(), {"-t", "1", "-o", wav, file});
        EXPECT_EQ(zrPlay(options).status, 0) << name;
        return readWav(wav);
    };
    const Wav exact = render("exact.wav", {"--exact"});
    ASSERT_GT(exact.frames(), 40000u);
    EXPECT_NE(*std::max_element(exact.samples.begin(), exact.samples.end()), 0);
    EXPECT_EQ(exact.samples, render("plain.wav", {}).samples);

    const Wav quieter = render("exact40.wav", {"--exact", "--volume", "40"});
    const Wav plainQuieter = render("plain40.wav", {"--volume", "40"});
    ASSERT_EQ(quieter.samples.size(), plainQuieter.samples.size());
    EXPECT_NE(*std::max_element(quieter.samples.begin(), quieter.samples.end()), 0);
    for (size_t i = 0; i < quieter.samples.size(); ++i) {
        ASSERT_LT(std::abs(quieter.samples[i] - plainQuieter.samples[i]), 16) << "value " << i;
    }
}

// The exact option's WAV holds the frames in 16 bits, rounded once from the mix, not the 12-bit
// frames times 16. One channel (MOD channel 0, pan 40 of 00 to FF: gains 192 and 64 of 256) of
// a flat sample of value 65 at volume 37, past its ramp: each side's sum is 65 x 256 x 37 x gain
// / 32 (3,694,080 on the left, 1,231,360 on the right), the 16-bit value that sum / 2^11 rounded:
// 1,804 and 601 (1,804.3 and 601.3). The 12-bit frames round sum / 2^15 instead: 113 and 38,
// which the default build's form would write as 1,808 and 608.
TEST(ZrPlayExact, WritesTheFramesInSixteenBits) {
    TempDir dir;
    zr_test::ModBuilder song;
    song.sample(1, zr_test::flatSample(4000, 65, 37)).at(0, 0, 0, note(C3).sample(1));
    writeFile(dir / "tone.mod", song.build());
    ASSERT_EQ(zrPlay({"--exact", "-t", "0.1", "-o", (dir / "tone.wav").string(), (dir / "tone.mod").string()}).status,
              0);
    // Past the ramp, every frame of the first 4,000 holds the two values.
    const auto expectSteady = [](const Wav& wav, int16_t left, int16_t right) {
        ASSERT_GE(wav.frames(), 4000u);
        for (uint64_t f = 64; f < 4000; ++f) {
            ASSERT_EQ(wav.samples[2 * f], left) << "left of frame " << f;
            ASSERT_EQ(wav.samples[2 * f + 1], right) << "right of frame " << f;
        }
    };
    const Wav wav = readWav(dir / "tone.wav");
    expectSteady(wav, 1804, 601);
    // The ramp from silence at the note's start, in 16-bit steps too.
    EXPECT_LT(wav.samples[0], wav.samples[2 * 10]);
    EXPECT_NE(wav.samples[2 * 10] % 16, 0);

    // Under the game's controls (--volume 32) the frame is finished from its 16-bit values, and
    // those before the division into 12 bits are written: 1,804 x 32 / 64 = 902 and 601 x 32 /
    // 64 = 300 (rounded down), where the 12-bit frame would give 896 and 288.
    ASSERT_EQ(zrPlay({"--exact", "--volume", "32", "-t", "0.1", "-o", (dir / "half.wav").string(),
                      (dir / "tone.mod").string()})
                  .status,
              0);
    expectSteady(readWav(dir / "half.wav"), 902, 300);
}

}  // namespace
