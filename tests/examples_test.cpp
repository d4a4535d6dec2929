// The example applications on the simulated chip, against the demo firmware playing the same
// built-in song: the game loop adds a blip every second over the song and changes nothing else;
// the fill loop changes nothing at all.
#include <gtest/gtest.h>

#include "game_sounds.h"
#include "tools_support.h"

namespace {

using namespace zr_tools_test;

// The song's frames with the blip minus those without it are the blip alone (volume 48, centre:
// 12 x byte on each side before the final division by 16), within that division's truncation;
// every other frame is the demo's own. The blips start every 41,016 frames of the song.
TEST(ExampleGameLoop, BlipsEverySecondOverTheSongAndNothingElse) {
    TempDir dir;
    const RunResult game = run(GAME_LOOP, {"-o", (dir / "game.wav").string(), "-t", "3"});
    ASSERT_EQ(game.status, 0) << game.err;
    const RunResult demo = run(TRACKER_FW, {"-o", (dir / "demo.wav").string(), "-t", "3"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const Wav a = readWav(dir / "game.wav");
    const Wav b = readWav(dir / "demo.wav");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.samples.size(), b.samples.size());
    size_t blipFrames = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const size_t frame = i / 2;
        const size_t inSecond = frame % 41016;
        const int with = a.samples[i] / 16, without = b.samples[i] / 16;
        if (inSecond >= game::BLIP_BYTES) {
            ASSERT_EQ(with, without) << "frame " << frame;
            continue;
        }
        const int alone = (12 * static_cast<int8_t>(game::BLIP[inSecond])) >> 4;
        const int d = with - without - alone;
        ASSERT_TRUE(d >= 0 && d <= 1) << "frame " << frame << ": " << d;
        blipFrames += i % 2;
    }
    EXPECT_EQ(blipFrames, 3 * game::BLIP_BYTES);
}

// The example that works between Fill calls plays what the demo plays, frame for frame.
TEST(ExampleFillLoop, PlaysTheDemosFrames) {
    TempDir dir;
    const RunResult fill = run(FILL_LOOP, {"-o", (dir / "fill.wav").string(), "-t", "3"});
    ASSERT_EQ(fill.status, 0) << fill.err;
    const RunResult demo = run(TRACKER_FW, {"-o", (dir / "demo.wav").string(), "-t", "3"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const Wav a = readWav(dir / "fill.wav");
    const Wav b = readWav(dir / "demo.wav");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_TRUE(a.samples == b.samples);
}

}  // namespace
