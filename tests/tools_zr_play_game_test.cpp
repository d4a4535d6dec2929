// zr_play's options that go through the player's game calls: --solo, --mute, --start, --volume,
// --tempo, --pitch and --cues, on small songs built here.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/xm_builder.h"
#include "tools_support.h"

namespace {

using namespace zr_tools_test;

RunResult zrPlay(const std::vector<std::string>& args) { return run(ZR_PLAY, args, {"SDL_AUDIODRIVER=zr_none"}); }

// Three order positions (patterns 0, 1, 2); every channel plays its own note from row 0 of
// each pattern, so that each channel's part of the mix differs.
std::vector<uint8_t> song() {
    ModBuilder b = squareSong({0, 1, 2}, 3);
    const uint16_t periods[4] = {428, 320, 214, 570};
    for (uint8_t p = 0; p < 3; ++p) {
        for (uint8_t c = 0; c < 4; ++c) b.at(p, 0, c, note(static_cast<uint16_t>(periods[c] + 10 * p)).sample(1));
    }
    return b.build();
}

class ZrPlayGame : public ::testing::Test {
protected:
    TempDir dir;
    std::string module = (dir / "song.mod").string();
    void SetUp() override { writeFile(module, song()); }

    // The WAV zr_play writes with `args` (the first 5 seconds).
    std::vector<int16_t> render(std::vector<std::string> args) {
        const std::string out = (dir / ("out" + std::to_string(renders++) + ".wav")).string();
        args.insert(args.end(), {"-q", "-t", "5", "-o", out, module});
        const RunResult r = zrPlay(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readWav(out).samples;
    }
    int renders = 0;
};

TEST_F(ZrPlayGame, BadValuesAreUsageErrorsThatSayWhatIsAccepted) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--solo", "0"}, "--solo takes channels from 1 to"},
        {{"--mute", "2-1"}, "--mute takes channels from 1 to"},
        {{"--solo", "1,,2"}, "--solo takes channels"},
        {{"--solo", "5"}, "has 4 channels: --solo and --mute name channels 1 to 4"},
        {{"--start", "3"}, "--start 3 lies beyond the song of"},
        {{"--start", "-1"}, "--start takes an order position from 0"},
        {{"--volume", "65"}, "--volume takes a whole number from 0 to 64"},
        {{"--volume", "3.5"}, "--volume takes a whole number from 0 to 64"},
        {{"--tempo", "0"}, "--tempo takes a factor from 0.25 to 4"},
        {{"--pitch", "4.01"}, "--pitch takes a factor from 0.25 to 4"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-o", (dir / "bad.wav").string(), module});
        const RunResult r = zrPlay(args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Each channel's solo, added up, gives the full mix within the final division's truncation (0 to
// 3 DAC steps of 16 in the WAV); --mute of a channel is the solo of the three others; --volume 0
// and a mute of every channel are silence, --volume 64 the song as it is.
TEST_F(ZrPlayGame, SolosAddUpToTheMixAndMutesAndVolumeShapeIt) {
    const std::vector<int16_t> full = render({});
    ASSERT_GT(full.size(), 100000u);
    std::vector<int> sum(full.size(), 0);
    for (int c = 1; c <= 4; ++c) {
        const std::vector<int16_t> solo = render({"--solo", std::to_string(c)});
        ASSERT_EQ(solo.size(), full.size());
        for (size_t i = 0; i < solo.size(); ++i) sum[i] += solo[i] / 16;
    }
    for (size_t i = 0; i < full.size(); ++i) {
        const int d = full[i] / 16 - sum[i];
        ASSERT_TRUE(d >= 0 && d <= 3) << "sample " << i << ": " << d;
    }
    EXPECT_EQ(render({"--mute", "2"}), render({"--solo", "1,3-4"}));
    EXPECT_EQ(render({"--volume", "64"}), full);
    for (const auto& silent : {render({"--volume", "0"}), render({"--mute", "1-4"})}) {
        ASSERT_EQ(silent.size(), full.size());
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t v) { return v == 0; }));
    }
}

// --start ORDER: the first row played is row 0 of that position, at frame 0, and the song played
// once goes on to its end from there.
TEST_F(ZrPlayGame, StartBeginsAtRow0OfTheOrderPositionAsked) {
    const std::string trace = (dir / "rows.tsv").string();
    const RunResult r = zrPlay({"-q", "--start", "2", "--trace", trace, "-o", (dir / "start.wav").string(), module});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines([&] {
        const auto bytes = readFile(trace);
        return std::string(bytes.begin(), bytes.end());
    }());
    ASSERT_EQ(rows.size(), 64u);
    EXPECT_EQ(rows.front(), "0\t2\t2\t0");
    EXPECT_EQ(rows.back(), std::to_string(63 * 6 * 820) + "\t2\t2\t63");
}

// The cue song: MOD cues E07 in row 4 of position 1 (channel 2), E0C and E02 in row 10 of
// position 2 (channels 1 and 3).
std::vector<uint8_t> cuedMod() {
    ModBuilder b = squareSong({0, 1, 2}, 3);
    b.at(0, 0, 0, note(428).sample(1));
    b.at(1, 4, 2, effect(0xE07));
    b.at(2, 10, 1, effect(0xE0C));
    b.at(2, 10, 3, effect(0xE02));
    return b.build();
}

// The same cues in an XM of three positions on patterns 0, 1, 2.
std::vector<uint8_t> cuedXm() {
    xm_test::Song song;
    song.orders = {0, 1, 2};
    song.patterns.assign(3, xm_test::Pattern{});
    song.instruments.push_back(xm_test::instrumentOf(xm_test::square()));
    song.patterns[0].at(0, 0, xm_test::cell(xm_test::C4, 1));
    song.patterns[1].at(4, 2, xm_test::cell(0, 0, 0, 'E', 0x07));
    song.patterns[2].at(10, 1, xm_test::cell(0, 0, 0, 'E', 0x0C));
    song.patterns[2].at(10, 3, xm_test::cell(0, 0, 0, 'E', 0x02));
    return song.build();
}

// --cues prints each cue (MOD and XM E0x) with the frame of its row, the frame that --trace gives
// that row, in play order, at the song's own tempo and at 1.5 times it.
TEST_F(ZrPlayGame, CuesArePrintedWithTheFramesOfTheirRows) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } songs[] = {{"cued.mod", cuedMod()}, {"cued.xm", cuedXm()}};
    for (const auto& song : songs) {
        for (const std::vector<std::string>& tempo : {std::vector<std::string>{}, {"--tempo", "1.5"}}) {
            SCOPED_TRACE(testing::Message() << song.name << (tempo.empty() ? "" : " at 1.5"));
            const std::string cued = (dir / song.name).string();
            writeFile(cued, song.bytes);
            const std::string traceFile = (dir / "rows.tsv").string();
            std::vector<std::string> args = {
                "-q", "-f", "--cues", "--trace", traceFile, "-o", (dir / "cued.wav").string(), cued};
            args.insert(args.end(), tempo.begin(), tempo.end());
            const RunResult r = zrPlay(args);
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, std::string> rowFrame;  // "order pattern row" -> frame
            std::istringstream rows(zr_test::readText(traceFile));
            for (std::string frame, order, pattern, row; rows >> frame >> order >> pattern >> row;) {
                rowFrame[order + " " + pattern + " " + row] = frame;
            }
            const std::vector<std::pair<std::string, std::string>> want = {
                {"1 1 4", "7"}, {"2 2 10", "12"}, {"2 2 10", "2"}};
            std::istringstream lines(r.out);
            std::vector<std::pair<std::string, std::string>> got;
            for (std::string word, frame, seconds, order, pattern, row, value;
                 lines >> word >> frame >> seconds >> order >> pattern >> row >> value;) {
                EXPECT_EQ(word, "cue");
                const std::string at = order + " " + pattern + " " + row;
                EXPECT_EQ(frame, rowFrame[at]) << at;
                EXPECT_NEAR(std::stod(seconds), std::stod(frame) / 41015.625, 0.001);
                got.push_back({at, value});
            }
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
