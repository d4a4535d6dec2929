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

    // The seventh value of the same generator (low byte 120) drives a random vibrato (waveform 3):
    // depth 15 moves the period by 120 x 15 / 128 = 14, from 428 to 442.
    ModBuilder b(4);
    b.sample(1, flatSample(8)).at(0, 0, 0, note(428).sample(1));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    ZR_MOD_Play(&img.file, 0);
    Mod_player.waveControl[0] = 3;
    Mod_player.vibratoDepth[0] = 15;
    Mod_player.vibratoPos[0] = 5;
    mod_vibrato(0);
    EXPECT_EQ(Mixer.channelFrequency[0], 199);  // 88,064 / 442
}

}  // namespace
