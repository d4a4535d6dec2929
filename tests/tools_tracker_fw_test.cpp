// tracker_fw, the demo firmware on the simulated chip with its interrupt on a thread of its own:
// one player, two drivers (it gives exactly what zr_play gives for the same module), its output
// options and its message when there is no sound device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "tools_support.h"

namespace {

using namespace zr_tools_test;

uint64_t framesFor(double seconds) { return static_cast<uint64_t>(seconds * 41015.625); }

TEST(TrackerFw, FirstTwentySecondsEqualZrPlayOfTheSameModule) {
    TempDir dir;
    const RunResult fw = run(TRACKER_FW, {"--output", (dir / "fw.wav").string(), "--seconds", "20"});
    ASSERT_EQ(fw.status, 0) << fw.err;
    const RunResult zp =
        run(ZR_PLAY, {"--loop", "--seconds", "20", "--output", (dir / "zp.wav").string(), ZR_SONG_FILE});
    ASSERT_EQ(zp.status, 0) << zp.err;

    const Wav a = readWav(dir / "fw.wav");
    const Wav b = readWav(dir / "zp.wav");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.rate, 41016);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(a.frames(), framesFor(20));
    ASSERT_EQ(b.frames(), framesFor(20));
    for (size_t i = 0; i < a.samples.size(); ++i) {
        ASSERT_EQ(a.samples[i], b.samples[i]) << "frame " << i / 2 << (i % 2 ? " right" : " left");
    }
    // Not a trivially equal pair: the song sounds, on both sides.
    int16_t lo = 0, hi = 0;
    for (const int16_t s : a.samples) {
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    EXPECT_GT(hi - lo, 4000);
}

// The main loop makes nothing when the player refuses the song: the seconds still come, every
// frame at the level the DAC set-up left (0, which is PCM -32768), and the program ends.
TEST(TrackerFw, RefusedSongStillGivesTheSecondsAtTheHeldLevel) {
    TempDir dir;
    const RunResult fw = run(TRACKER_FW_REFUSED_SONG, {"-o", (dir / "fw.wav").string(), "-t", "2"});
    ASSERT_EQ(fw.status, 0) << fw.err;
    const Wav wav = readWav(dir / "fw.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    ASSERT_EQ(wav.frames(), framesFor(2));
    for (size_t i = 0; i < wav.samples.size(); ++i) ASSERT_EQ(wav.samples[i], -32768) << "sample " << i;
}

TEST(TrackerFw, FileModeDefaultsToThirtySeconds) {
    TempDir dir;
    const RunResult fw = run(TRACKER_FW, {"-o", (dir / "fw.wav").string()});
    ASSERT_EQ(fw.status, 0) << fw.err;
    const Wav wav = readWav(dir / "fw.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_EQ(wav.frames(), framesFor(30));
}

TEST(TrackerFw, NoSoundDeviceIsOneLineThatPointsToOutput) {
    const RunResult fw = run(TRACKER_FW, {}, {"SDL_AUDIODRIVER=zr_none"});
    EXPECT_EQ(fw.status, 4);
    const auto errLines = lines(fw.err);
    ASSERT_EQ(errLines.size(), 1u) << fw.err;
    EXPECT_NE(errLines[0].find("--output"), std::string::npos) << errLines[0];
}

// SDL's dummy device takes the sound at the device's pace: the live path runs and ends.
TEST(TrackerFw, LiveOnADummyDeviceEndsAfterTheSeconds) {
    const RunResult fw = run(TRACKER_FW, {"--seconds", "0.5"}, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(fw.status, 0) << fw.err;
    EXPECT_TRUE(fw.err.empty()) << fw.err;
}

TEST(TrackerFw, UsageErrors) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--seconds", "0", "-o", (dir / "x.wav").string()}, {"extra"}}) {
        const RunResult fw = run(TRACKER_FW, args);
        EXPECT_EQ(fw.status, 1) << args[0];
        const auto errLines = lines(fw.err);
        ASSERT_EQ(errLines.size(), 2u) << fw.err;
        EXPECT_EQ(errLines[1], "see tracker_fw --help");
    }
    const RunResult unwritable = run(TRACKER_FW, {"-o", "/no/such/dir/x.wav", "-t", "1"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_NE(unwritable.err.find("/no/such/dir/x.wav"), std::string::npos) << unwritable.err;
}

TEST(ZrPlayLive, DummyDeviceWithAndWithoutStatusLine) {
    TempDir dir;
    writeFile(dir / "song.mod", squareSong({0}, 1).at(0, 0, 0, note(428).sample(1)).build());
    const RunResult quiet =
        run(ZR_PLAY, {"--quiet", "-t", "0.5", (dir / "song.mod").string()}, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    const RunResult status = run(ZR_PLAY, {"-t", "0.5", (dir / "song.mod").string()}, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(status.status, 0) << status.err;
    // The status line: order, pattern, row, elapsed and the song's length (64 rows = 0:07).
    EXPECT_NE(status.err.find("order"), std::string::npos) << status.err;
    EXPECT_NE(status.err.find("pattern"), std::string::npos) << status.err;
    EXPECT_NE(status.err.find("row"), std::string::npos) << status.err;
    EXPECT_NE(status.err.find("/ 0:07"), std::string::npos) << status.err;
}

}  // namespace
