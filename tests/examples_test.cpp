// The example applications on the simulated chip, against the demo firmware playing the same
// built-in song: the game loop adds a blip every second over the song and changes nothing else;
// the fill loop changes nothing at all.
#include <gtest/gtest.h>

#include "game_sounds.h"
#include "tools_support.h"

namespace {

using namespace zr_tools_test;

// Three seconds of `program` (an example, or the demo firmware) rendered to a WAV file and read
// back; `ok` is false, with the reason in `error`, where the program failed.
Wav threeSeconds(const std::string& program, const TempDir& dir, const std::string& name) {
    const std::string path = (dir / (name + ".wav")).string();
    const RunResult r = run(program, {"-o", path, "-t", "3"});
    if (r.status != 0) {
        Wav failed;
        failed.error = program + " exited with " + std::to_string(r.status) + ": " + r.err;
        return failed;
    }
    return readWav(path);
}

// The song's frames with the blip minus those without it are the blip alone (volume 48, centre:
// 12 x byte on each side before the final division by 16), within that division's truncation;
// every other frame is the demo's own. The blips start every 41,016 frames of the song.
TEST(ExampleGameLoop, BlipsEverySecondOverTheSongAndNothingElse) {
    TempDir dir;
    const Wav a = threeSeconds(GAME_LOOP, dir, "game");
    const Wav b = threeSeconds(TRACKER_FW, dir, "demo");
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
    const Wav a = threeSeconds(FILL_LOOP, dir, "fill");
    const Wav b = threeSeconds(TRACKER_FW, dir, "demo");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_TRUE(a.samples == b.samples);
}

}  // namespace
