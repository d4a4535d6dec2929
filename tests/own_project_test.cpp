// examples/own_project built for the host, through add_subdirectory, FetchContent and the
// installed package: each program drains its ring through the host start-up to the file it is asked for,
// and what it writes is the song as the demo firmware plays it, with the program's sound effect
// over it from its second second.
#include <gtest/gtest.h>

#include "tools_support.h"

namespace {

using namespace zr_tools_test;

constexpr uint64_t EFFECT_FRAME = 2 * 41016;  // the program's first effect

TEST(OwnProject, HostProgramsPlayTheSongAndTheirEffect) {
    const TempDir dir;
    // The demo firmware plays the same song (the library's default), without an effect.
    const RunResult demo = run(TRACKER_FW, {"-o", (dir / "demo.wav").string(), "-t", "3"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const Wav song = readWav(dir / "demo.wav");
    ASSERT_TRUE(song.ok) << song.error;
    for (const char* build : {"host-subdir", "host-fetch", "host-package"}) {
        SCOPED_TRACE(build);
        const std::filesystem::path program = std::filesystem::path(ZR_OWN_PROJECT_DIR) / build / "own_player";
        ASSERT_TRUE(std::filesystem::exists(program)) << program << " was not built";
        const std::filesystem::path out = dir / (std::string(build) + ".wav");
        const RunResult own = run(program.string(), {"-o", out.string(), "-t", "3"});
        ASSERT_EQ(own.status, 0) << own.err;
        const Wav wav = readWav(out);
        ASSERT_TRUE(wav.ok) << wav.error;
        ASSERT_EQ(wav.frames(), song.frames());
        const auto effectAt = song.samples.begin() + 2 * EFFECT_FRAME;
        EXPECT_TRUE(std::equal(song.samples.begin(), effectAt, wav.samples.begin())) << "the song differs";
        EXPECT_FALSE(std::equal(effectAt, song.samples.end(), wav.samples.begin() + 2 * EFFECT_FRAME))
            << "no effect is heard";
    }
}

// The start-up's messages and help name the program itself, not the demo firmware.
TEST(OwnProject, TheHostStartUpNamesTheProgram) {
    const std::string program = (std::filesystem::path(ZR_OWN_PROJECT_DIR) / "host-package" / "own_player").string();
    const RunResult wrong = run(program, {"-t", "abc"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("own_player: -t/--seconds takes a number"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("see own_player --help"), std::string::npos) << wrong.err;
    const RunResult help = run(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("own_player: firmware on a simulated STM32F4", 0), 0u) << help.out;
}

// The same program with an XM song, which zr_add_song takes as zr_pack's image of it: the song
// as zr_play plays the XM file, up to the program's first effect.
TEST(OwnProject, AnXmSongPlaysFromItsPackedImage) {
    const std::filesystem::path program = std::filesystem::path(ZR_OWN_PROJECT_DIR) / "host-package-xm" / "own_player";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "no " << XM_SONG << ": built without an XM song";
    const TempDir dir;
    const RunResult reference = run(ZR_PLAY, {"-q", "-o", (dir / "xm.wav").string(), "-t", "3", XM_SONG});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const RunResult own = run(program.string(), {"-o", (dir / "own.wav").string(), "-t", "3"});
    ASSERT_EQ(own.status, 0) << own.err;
    const Wav song = readWav(dir / "xm.wav");
    const Wav wav = readWav(dir / "own.wav");
    ASSERT_TRUE(song.ok && wav.ok) << song.error << wav.error;
    ASSERT_EQ(wav.frames(), song.frames());
    EXPECT_TRUE(std::equal(song.samples.begin(), song.samples.begin() + 2 * EFFECT_FRAME, wav.samples.begin()))
        << "the song differs";
}

}  // namespace
