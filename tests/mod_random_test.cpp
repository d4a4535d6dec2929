// The random waveform's bytes: ZR_Random is newlib's rand on the host too, so host and chip
// play the same frames. A test executable of its own, so that nothing has drawn from the
// generator before.
#include <gtest/gtest.h>

#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"

using namespace zr_test;

namespace {

TEST(ModRandom, FirstBytesAndRandomWaveform) {
    std::vector<int> bytes;
    for (int i = 0; i < 6; ++i) bytes.push_back(ZR_Random() & 0xFF);
    EXPECT_EQ(bytes, (std::vector<int>{45, 207, 70, 41, 4, 180}));

    // The seventh value of the same generator drives a random vibrato (waveform 3).
    uint64_t next = 1;
    int seventh = 0;
    for (int i = 0; i < 7; ++i) {
        next = next * 6364136223846793005ULL + 1;
        seventh = static_cast<int>((next >> 32) & 0x7fffffff);
    }
    ModBuilder b(4);
    b.sample(1, flatSample(8)).at(0, 0, 0, note(428).sample(1));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    ZR_MOD_Play(&img.file, 0);
    Mod_player.waveControl[0] = 3;
    Mod_player.vibratoDepth[0] = 15;
    Mod_player.vibratoPos[0] = 5;
    mod_vibrato(0);
    const int delta = ((seventh & 0xFF) * 15) >> 7;
    EXPECT_EQ(Mixer.channelFrequency[0], 88064 / (428 + delta));
}

}  // namespace
