// A player started afresh: after ZR_Modplayer_Reset (and ZR_Modplayer_Init) the next module
// plays exactly as it does in a program just started. Held against zr_play run as a program of
// its own for each module, which starts from power-on by being a new process.
#include <gtest/gtest.h>

#include <cstring>

#include "tools_support.h"
#include "zr_render.h"

namespace {

using namespace zr_tools_test;

RunResult zrPlay(const std::vector<std::string>& args) { return run(ZR_PLAY, args, {"SDL_AUDIODRIVER=zr_none"}); }

// A song whose every tick asks for random bytes (vibrato on the random waveform, E43), so that a
// generator left where an earlier song took it shows in the frames, at a tempo whose ticks are
// not 820 frames long (F03 and Fxx of the tempo), so that a tick countdown left over shows too.
std::vector<uint8_t> randomVibratoSong(uint16_t period, uint8_t tempo) {
    ModBuilder song = squareSong({0}, 1);
    song.at(0, 0, 0, note(period).sample(1).fx(0xE43));
    song.at(0, 0, 1, effect(0xF00 | tempo));
    for (uint8_t row = 0; row < 64; row += 2) song.at(0, row, 2, note(period / 2).sample(1).fx(0x48F));
    song.at(0, 1, 0, effect(0x4A8));
    return song.build();
}

// What zr_play alone, in a process of its own, renders of `module`: raw PCM, left then right.
std::vector<int16_t> separateProcess(const std::filesystem::path& module) {
    const TempDir dir;
    const RunResult r = zrPlay({"--raw", "-o", (dir / "out.raw").string(), module.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = readFile(dir / "out.raw");
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

std::vector<int16_t> renderAll(zr_tools::Renderer& renderer) {
    std::vector<int16_t> pcm;
    std::vector<zr_tools::PcmFrame> frames(4096);
    for (size_t n; (n = renderer.render(frames.data(), frames.size())) != 0;) {
        for (size_t i = 0; i < n; ++i) {
            pcm.push_back(frames[i].left);
            pcm.push_back(frames[i].right);
        }
    }
    return pcm;
}

TEST(PlayerReset, TheSecondModuleSoundsAsInAProgramOfItsOwn) {
    const TempDir dir;
    const std::filesystem::path first = dir / "first.mod", second = dir / "second.mod";
    writeFile(first, randomVibratoSong(428, 131));
    writeFile(second, randomVibratoSong(320, 97));
    const std::vector<int16_t> secondAlone = separateProcess(second);
    ASSERT_GT(secondAlone.size(), 2u * 41016);

    // The first module is left in the middle of a tick, with the game's controls in use: a fade
    // under way, a channel muted, and an effect voice sounding.
    std::vector<uint8_t> firstBytes = readFile(first);
    ZR_MOD_File firstFile{firstBytes.data(), static_cast<uint32_t>(firstBytes.size())};
    {
        zr_tools::Renderer renderer;
        ASSERT_EQ(renderer.start(&firstFile, true), MODFILE_OK);
        ZR_Modplayer_FadeTo(20, 100000);
        ZR_Modplayer_MuteChannels(0b0100);
        ZR_Effect_t effect{};
        ASSERT_EQ(ZR_Modplayer_SampleEffect(1, &effect), MODFILE_OK);
        ASSERT_NE(ZR_Modplayer_PlayEffect(&effect), ZR_EFFECT_NONE);
        std::vector<zr_tools::PcmFrame> frames(12345);
        ASSERT_EQ(renderer.render(frames.data(), frames.size()), frames.size());
    }
    // A Renderer starts the player afresh (ZR_Modplayer_Reset, then ZR_Modplayer_Init).
    std::vector<uint8_t> secondBytes = readFile(second);
    ZR_MOD_File secondFile{secondBytes.data(), static_cast<uint32_t>(secondBytes.size())};
    zr_tools::Renderer renderer;
    ASSERT_EQ(renderer.start(&secondFile, false), MODFILE_OK);
    EXPECT_EQ(ZR_Modplayer_GetVolume(), 64);
    EXPECT_EQ(ZR_Modplayer_EffectsPlaying(), 0);
    const std::vector<int16_t> secondAfterFirst = renderAll(renderer);
    ASSERT_EQ(secondAfterFirst.size(), secondAlone.size());
    EXPECT_TRUE(secondAfterFirst == secondAlone) << "the frames differ from those of a program of its own";
}

// zr_play renders several modules in one process: each file is what a call of its own writes.
TEST(PlayerReset, ZrPlayRendersSeveralModulesAsSeparateCallsDo) {
    const TempDir dir;
    std::vector<std::string> args = {"-o", (dir / "together").string() + "/"};
    std::filesystem::create_directory(dir / "together");
    const uint8_t tempos[] = {131, 97, 125};
    for (size_t i = 0; i < 3; ++i) {
        const std::filesystem::path module = dir / ("m" + std::to_string(i) + ".mod");
        writeFile(module, randomVibratoSong(static_cast<uint16_t>(300 + 40 * i), tempos[i]));
        args.push_back(module.string());
    }
    const RunResult together = zrPlay(args);
    ASSERT_EQ(together.status, 0) << together.err;
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = "m" + std::to_string(i);
        const RunResult alone = zrPlay({"-o", (dir / (name + ".wav")).string(), (dir / (name + ".mod")).string()});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(readFile(dir / (name + ".wav")), readFile(dir / "together" / (name + ".wav"))) << name;
    }
}

}  // namespace
