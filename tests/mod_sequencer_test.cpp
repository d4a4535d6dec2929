// The MOD sequencer on small images: start state, rows and ticks, song end and loop, speed,
// tempo, pattern delay, pattern decode, period and tempo conversions, default panning.
#include <gtest/gtest.h>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"

using namespace zr_test;

namespace {

// Returns the 1-based number of the call on which ZR_MOD_Play reported the end, or 0 when maxCalls
// ran out first, so 0 can't be mistaken for a call number.
int playUntilEnd(ModImage& img, uint8_t loop, int maxCalls) {
    for (int call = 1; call <= maxCalls; ++call) {
        if (ZR_MOD_Play(&img.file, loop) == 1) return call;
    }
    return 0;
}

TEST(ModSequencer, StartStateAndFirstCalls) {
    ModImage img(ModBuilder(4).sample(1, flatSample(8)).build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    EXPECT_EQ(Mod_player.amiga, 88064u);
    // 41015 / ((2 x 125) / 5) = 41015 / 50 = 820, the remainder dropped.
    EXPECT_EQ(Mod_player.samplesPerTick, 820);
    EXPECT_EQ(Mod_player.speed, 6);
    // The tick count starts level with the speed, so the very first call is already a row tick.
    EXPECT_EQ(Mod_player.tick, 6);
    // 255 differs from order position 0, so the first row tick sees a new position and decodes its
    // pattern.
    EXPECT_EQ(Mod_player.oldOrderIndex, 255);
    EXPECT_EQ(SoundBuffer.writePos, 0);
    EXPECT_EQ(SoundBuffer.readPos, 0);

    EXPECT_EQ(ZR_MOD_Play(&img.file, 0), 0);
    EXPECT_EQ(Mod_player.oldOrderIndex, 0);
    // lastRow is the row now sounding, row the one to play next.
    EXPECT_EQ(Mod_player.lastRow, 0);
    EXPECT_EQ(Mod_player.row, 1);
    EXPECT_EQ(Mod_player.tick, 1);
    // Five tick calls bring the count from 1 to 6; there it equals the speed again and the next
    // call plays row 1.
    for (int t = 1; t <= 5; ++t) {
        EXPECT_EQ(ZR_MOD_Play(&img.file, 0), 0);
        EXPECT_EQ(Mod_player.lastRow, 0) << "tick call " << t;
        EXPECT_EQ(Mod_player.tick, t + 1);
    }
    ZR_MOD_Play(&img.file, 0);
    EXPECT_EQ(Mod_player.lastRow, 1);
}

TEST(ModSequencer, DefaultPanning) {
    ModImage img4(ModBuilder(4).build());
    ASSERT_EQ(ZR_MOD_Init(&img4.file), 0);
    const uint8_t want4[] = {32, 96, 96, 32};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Mixer.channelPanning[c], want4[c]) << c;
    ModImage img14(ModBuilder(14).build());
    ASSERT_EQ(ZR_MOD_Init(&img14.file), 0);
    // The group of four repeats, and 14 channels stop half-way through the fourth group.
    const uint8_t want14[] = {32, 96, 96, 32, 32, 96, 96, 32, 32, 96, 96, 32, 32, 96};
    for (int c = 0; c < 14; ++c) EXPECT_EQ(Mixer.channelPanning[c], want14[c]) << c;
}

// 64 rows of 6 ticks take 384 calls; the end is found only on the row tick after them.
TEST(ModSequencer, OnePositionSongEndsOnThe385thCall) {
    ModImage img(ModBuilder(4).build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    EXPECT_EQ(playUntilEnd(img, 0, 1000), 385);
    EXPECT_EQ(Mod_player.orderIndex, 0);
    EXPECT_EQ(Mod_player.row, 0);
    EXPECT_EQ(Mod_player.tick, 0);
}

TEST(ModSequencer, LoopFlagRestartsWithoutDecodingAgain) {
    ModBuilder b(4);
    b.at(0, 0, 0, effect(0xC20));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    for (int call = 1; call <= 384; ++call) ASSERT_EQ(ZR_MOD_Play(&img.file, 1), 0);
    // Change the stored cell: a new decode would see it, the restart must not.
    img.bytes[1084 + 3] = 0x30;
    // With the loop flag set, call 385 returns 0 and already plays row 0.
    EXPECT_EQ(ZR_MOD_Play(&img.file, 1), 0);
    EXPECT_EQ(Mod_player.lastRow, 0);
    EXPECT_EQ(Mod_player.orderIndex, 0);
    EXPECT_EQ(Mod_player.currentPattern.effectParameter[0][0], 0x20);
}

// Decoding hangs on the order position, not on the pattern number: both positions name pattern 0,
// yet the changed byte is seen on call 385.
TEST(ModSequencer, NewPositionDecodesEvenTheSamePattern) {
    ModBuilder b(4);
    b.orders({0, 0});
    b.at(0, 0, 0, effect(0xC20));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    for (int call = 1; call <= 384; ++call) ZR_MOD_Play(&img.file, 0);
    img.bytes[1084 + 3] = 0x30;
    ZR_MOD_Play(&img.file, 0);
    EXPECT_EQ(Mod_player.oldOrderIndex, 1);
    EXPECT_EQ(Mod_player.currentPattern.effectParameter[0][0], 0x30);
}

TEST(ModSequencer, JumpToOwnPositionDoesNotDecode) {
    ModBuilder b(4);
    b.at(0, 0, 1, effect(0xC20)).at(0, 2, 0, effect(0xB00));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    for (int call = 1; call <= 18; ++call) ZR_MOD_Play(&img.file, 0);  // rows 0..2
    // One cell further than channel 0: the parameter of row 0, channel 1.
    img.bytes[1084 + 4 + 3] = 0x30;
    ZR_MOD_Play(&img.file, 0);  // row 0 again, after the jump
    EXPECT_EQ(Mod_player.lastRow, 0);
    EXPECT_EQ(Mod_player.currentPattern.effectParameter[0][1], 0x20);
}

TEST(ModSequencer, JumpBackInLastPatternNeverEnds) {
    ModBuilder b(4);
    b.orders({0, 1}).at(1, 63, 2, effect(0xB00));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    // One pass takes 2 x 384 = 768 calls, so 3850 calls reach the last row about five times, and
    // its jump must win over the song end each time.
    EXPECT_EQ(playUntilEnd(img, 0, 10 * 385), 0);
}

// F01 counts from the row that carries it, so row 0 lasts a single call and the end comes on call
// 65.
TEST(ModSequencer, SpeedOneMakesEveryCallARowTick) {
    ModBuilder b(4);
    b.at(0, 0, 0, effect(0xF01));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    for (int call = 1; call <= 64; ++call) {
        ASSERT_EQ(ZR_MOD_Play(&img.file, 0), 0);
        EXPECT_EQ(Mod_player.lastRow, call - 1);
    }
    EXPECT_EQ(ZR_MOD_Play(&img.file, 0), 1);
}

// Row 0 lasts the first call plus 255 more; row 1 comes on call 257.
TEST(ModSequencer, SpeedZeroWaits256Ticks) {
    ModBuilder b(4);
    b.at(0, 0, 0, effect(0xF00));
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    ZR_MOD_Play(&img.file, 0);
    for (int call = 2; call <= 256; ++call) {
        ZR_MOD_Play(&img.file, 0);
        ASSERT_EQ(Mod_player.lastRow, 0) << call;
    }
    ZR_MOD_Play(&img.file, 0);
    EXPECT_EQ(Mod_player.lastRow, 1);
}

TEST(ModSequencer, PatternDelayRepeatsRowTicksWithTickCommands) {
    ModBuilder b(4);
    b.sample(1, flatSample(8));
    b.at(0, 0, 0, effect(0xEE2)).at(0, 0, 1, note(428).sample(1).fx(0xA01));  // volume slide down by 1 per tick
    ModImage img(b.build());
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    // EE2 plays the row once and repeats it twice: 3 x 6 = 18 calls.
    for (int call = 1; call <= 18; ++call) {
        ZR_MOD_Play(&img.file, 0);
        ASSERT_EQ(Mod_player.lastRow, 0) << call;
    }
    // The repeats must not set the sample's volume again, or only the last part's slide would
    // remain, giving 59 instead of 49.
    EXPECT_EQ(Mod_player.volume[1], 64 - 15) << "5 tick-command ticks in each of the three parts";
    ZR_MOD_Play(&img.file, 0);
    EXPECT_EQ(Mod_player.lastRow, 1) << "the 19th call plays the next row";
}

struct TempoCase {
    uint8_t param;
    uint16_t samplesPerTick;
};
TEST(ModSequencer, TempoGivesSamplesPerTick) {
    // Both divisions truncate: for 32, 64 / 5 = 12 and 41015 / 12 = 3417; for 126, 252 / 5 = 50,
    // the same tick as 125.
    const TempoCase cases[] = {{125, 820}, {32, 3417}, {255, 402}, {126, 820}, {150, 683}};
    for (const TempoCase& c : cases) {
        ModBuilder b(4);
        b.at(0, 0, 0, effect(static_cast<uint16_t>(0xF00 | c.param)));
        ModImage img(b.build());
        ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
        ZR_MOD_Play(&img.file, 0);
        EXPECT_EQ(Mod_player.samplesPerTick, c.samplesPerTick) << int(c.param);
        // 32 is the lowest parameter here, and it too must change the tempo and leave the speed
        // alone.
        EXPECT_EQ(Mod_player.speed, 6);
    }
}

struct StepCase {
    uint16_t period;   // of the note in the cell
    // The fine-tune is a signed 4-bit value, so 8 stands for -8.
    uint8_t fineByte;  // of the sample
    uint16_t step;
};
// The step is 88064 / period, truncated: 88064 / 428 = 205, and 88064 / 907 = 97 for the
// fine-tuned note.
TEST(ModSequencer, PeriodToStep) {
    // 907 is entry 0: note 856 with fine-tune -8.
    const StepCase cases[] = {{113, 0, 779}, {856, 0, 102}, {856, 8, 97}, {428, 0, 205}};
    for (const StepCase& c : cases) {
        ModSampleDesc s = flatSample(8);
        s.fineTuneByte = c.fineByte;
        ModBuilder b(4);
        b.sample(1, s).at(0, 0, 0, note(c.period).sample(1));
        ModImage img(b.build());
        ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
        ZR_MOD_Play(&img.file, 0);
        EXPECT_EQ(Mixer.channelFrequency[0], c.step) << c.period << "/" << int(c.fineByte);
    }
}

TEST(ModSequencer, InitResetsChannelsAndRing) {
    ModImage img(ModBuilder(4).build());
    // The player state is global and outlives a song; these nonzero leftovers make a missing reset
    // show.
    Mixer.channelFrequency[2] = 500;
    Mixer.channelVolume[2] = 30;
    Mixer.channelSampleOffset[2] = 12345;
    Mod_player.lastAmigaPeriod[2] = 300;
    Mod_player.vibratoPos[2] = 7;
    SoundBuffer.writePos = 17;
    ASSERT_EQ(ZR_MOD_Init(&img.file), 0);
    EXPECT_EQ(Mixer.channelFrequency[2], 0);
    EXPECT_EQ(Mixer.channelVolume[2], 0);
    EXPECT_EQ(Mixer.channelSampleOffset[2], 0u);
    EXPECT_EQ(Mod_player.lastAmigaPeriod[2], 0);
    EXPECT_EQ(Mod_player.vibratoPos[2], 0);
    EXPECT_EQ(SoundBuffer.writePos, 0);
}

}  // namespace
