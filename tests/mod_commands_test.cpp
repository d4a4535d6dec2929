// MOD row commands and tick commands on small images, with the worked figures of each effect.
#include <gtest/gtest.h>

#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"

using namespace zr_test;

namespace {

// The steps below are 88,064 / period, rounded down (the Amiga clock over the output rate, in
// 1/1024 of a sample per frame).

// A module built by the test, loaded, and played call by call.
struct Rig {
    // ZR_MOD_Init loads into the globals Mod, Mixer and Mod_player that the tests read, so a new
    // Rig takes over from the one before: finish with one before making the next. EXPECT_EQ is
    // used because the ASSERT macros cannot return from a constructor.
    explicit Rig(const ModBuilder& b) : img(b.build()) { EXPECT_EQ(ZR_MOD_Init(&img.file), 0); }
    // One call is one tick. At speed 6, play(1) on a fresh Rig runs the row tick of row 0, and
    // play(7) ends just after the row tick of row 1. The result of the last call alone is
    // returned, so a test that watches each result must call with 1.
    uint8_t play(int calls = 1) {
        uint8_t r = 0;
        for (int i = 0; i < calls; ++i) r = ZR_MOD_Play(&img.file, 0);
        return r;
    }
    // Plays calls until the row tick of `row` (at speed 6 each row takes 6 calls).
    ModImage img;
};

// Default sample set: sample 1 of 600 bytes, default volume 40; sample 2 of 100 bytes, volume 20.
ModBuilder withSamples(uint8_t channels = 4) {
    // The two default volumes differ, so a check of the channel volume also tells which sample it
    // was taken from.
    ModBuilder b(channels);
    b.sample(1, flatSample(600, 10, 40)).sample(2, flatSample(100, 20, 20));
    return b;
}

// ---- Row commands ----------------------------------------------------------------------------

struct VolumeCase {
    uint8_t effect, param;
    uint8_t volume;
};
TEST(ModRow, VolumeFromSampleAndCommands) {
    // The first two cases set the volume (0x50 is 80, held at 64). The E cases start from the
    // sample's default: 40 + 4 = 44, 40 - 4 = 36, 40 + 15 = 55. The last has no command and shows
    // the default itself.
    const VolumeCase cases[] = {{0xC, 0x30, 48}, {0xC, 0x50, 64}, {0xE, 0xA4, 44},
                                {0xE, 0xB4, 36}, {0xE, 0xAF, 55}, {0x0, 0x00, 40}};
    for (const VolumeCase& c : cases) {
        // The arguments of at() are pattern, row, channel and cell. The command can be given as
        // number and parameter, or packed into one value as in fx(0xC40).
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(c.effect, c.param)));
        r.play();
        EXPECT_EQ(Mixer.channelVolume[0], c.volume) << std::hex << int(c.effect) << int(c.param);
    }
    // Fine slides clamp at both ends.
    Rig up(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xC40)).at(0, 1, 0, effect(0xEAF)));
    // The seventh call is the row tick of row 1, where 64 + 15 must stay 64; in the second half 3
    // - 15 must give 0 and not wrap around.
    up.play(7);
    EXPECT_EQ(Mixer.channelVolume[0], 64);
    Rig down(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xC03)).at(0, 1, 0, effect(0xEBF)));
    down.play(7);
    EXPECT_EQ(Mixer.channelVolume[0], 0);
}

struct OffsetCase {
    uint8_t param;
    uint16_t period;  // 0: no note
    uint32_t offset;
};
TEST(ModRow, SampleOffset) {
    // Positions count in 1/1024 of a sample and the parameter in steps of 256 samples: 02 gives
    // 512 * 1024. 04 would give 1024, past the 600 bytes of sample 1, so the position stops at the
    // sample's length.
    const OffsetCase cases[] = {
        {0x04, 428, 600 * 1024}, {0x02, 428, 512 * 1024}, {0x00, 428, 0}, {0x01, 428, 256 * 1024}};
    for (const OffsetCase& c : cases) {
        Rig r(withSamples().at(0, 0, 0, note(c.period).sample(1).fx(0x9, c.param)));
        r.play();
        EXPECT_EQ(Mixer.channelSampleOffset[0], c.offset) << int(c.param);
    }
    // Without a note: nothing happens to the position.
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1)).at(0, 1, 0, effect(0x902)));
    r.play(6);
    // ZR_MOD_Play does not advance the position by itself, so a planted value stays until a
    // command or a note writes it. 77 is a value that neither a restart (0) nor 9 02 (512 * 1024)
    // would leave.
    const uint32_t before = Mixer.channelSampleOffset[0] = 77;
    r.play();
    EXPECT_EQ(Mixer.channelSampleOffset[0], before);
}

TEST(ModRow, TonePortamentoKeepsSoundingPeriodAndSpeedMemory) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1)).at(0, 1, 0, note(320).fx(0x308)).at(0, 2, 0, effect(0x300)));
    r.play();
    // A plain note would set the position to 0, so a nonzero value here shows whether the note of
    // row 1 restarted the sample or just became the slide's target.
    Mixer.channelSampleOffset[0] = 5000;
    r.play(6);  // row 1: 3 08 with a note of period 320
    EXPECT_EQ(Mod_player.portamentoSpeed[0], 8);
    EXPECT_EQ(Mod_player.portamentoNote[0], 320);
    EXPECT_EQ(Mixer.channelSampleOffset[0], 5000u) << "not restarted";
    r.play(5);
    EXPECT_EQ(Mod_player.portamentoSpeed[0], 8) << "3 00 keeps the speed";
    EXPECT_EQ(Mod_player.portamentoNote[0], 320) << "target: the last note given";
    EXPECT_EQ(Mixer.channelFrequency[0], 226);  // period 388: five ticks of 3 08 down from 428
}

TEST(ModRow, TonePortamentoOnFreshChannelNeverSounds) {
    Rig r(withSamples().at(0, 0, 2, note(428).sample(1).fx(0x310)));
    // The six calls cover the row tick and all five slide ticks. The note only names a target, and
    // with a period of 0 the channel has nothing to slide from.
    r.play(6);
    EXPECT_EQ(Mixer.channelFrequency[2], 0);
    EXPECT_EQ(Mod_player.lastAmigaPeriod[2], 0);
}

TEST(ModRow, SampleNumberAloneChangesSampleAndVolumeNotPosition) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1)).at(0, 1, 0, sampleOnly(2)));
    r.play(6);
    // 40 samples in, which lies inside the 100 bytes of sample 2 as well, so the position is valid
    // for both samples.
    const uint32_t pos = Mixer.channelSampleOffset[0] = 40 * 1024;
    r.play();
    // The mixer counts samples from 0, so 1 is sample 2. The step stays at 205, that of period
    // 428, because no new note was given.
    EXPECT_EQ(Mixer.channelSampleNumber[0], 1);
    EXPECT_EQ(Mixer.channelVolume[0], 20);
    EXPECT_EQ(Mixer.channelSampleOffset[0], pos);
    EXPECT_EQ(Mixer.channelFrequency[0], 205);
}

TEST(ModRow, NoteWithoutSampleKeepsVolumeAndUsesCurrentSample) {
    // Sample 2 has default volume 20 and C0A lowers it to 10. A result of 20 on row 1 would mean
    // that the note had wrongly reloaded the default.
    Rig r(withSamples().at(0, 0, 0, note(428).sample(2).fx(0xC0A)).at(0, 1, 0, note(320)));
    r.play(7);
    EXPECT_EQ(Mixer.channelVolume[0], 10);
    EXPECT_EQ(Mixer.channelSampleNumber[0], 1);
    EXPECT_EQ(Mixer.channelFrequency[0], 275);  // period 320
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
}

TEST(ModRow, SampleNumberAbove31IsNoSample) {
    // 0x2F is 47. C21 sets the volume to 33, unlike the default 40, so a reload of sample 1 would
    // show.
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xC21)).at(0, 1, 0, note(320).sample(0x2F)));
    r.play(7);
    EXPECT_EQ(Mod_player.lastSampleNumber[0], 0);
    EXPECT_EQ(Mixer.channelSampleNumber[0], 0);
    EXPECT_EQ(Mixer.channelVolume[0], 33) << "no sample: the volume stays";
}

struct FlowCase {
    const char* what;
    std::vector<std::pair<uint8_t, uint16_t>> row0;  // (channel, effect) on row 0 of position 0
    // Where the song must go on after row 0: the position in the order list and the row within it.
    uint8_t orderIndex, row;
};
TEST(ModRow, JumpAndBreak) {
    // Channels are worked through from the left, so the order of the commands matters: a B resets
    // the row to 0, while a later D sets the row but keeps the position B chose. Two D's move on
    // by one position, not two. D reads its parameter as decimal digits, 1F giving 1 * 10 + 15 =
    // 25, and a row above 63 becomes 0.
    const FlowCase cases[] = {
        {"B03 then D10", {{0, 0xB03}, {1, 0xD10}}, 3, 10},
        {"D10 then B03", {{0, 0xD10}, {1, 0xB03}}, 3, 0},
        {"D10 then D20", {{0, 0xD10}, {1, 0xD20}}, 1, 20},
        {"B02 then B03", {{0, 0xB02}, {1, 0xB03}}, 3, 0},
        {"D64 is row 0", {{0, 0xD64}}, 1, 0},
        {"D1F is row 25", {{0, 0xD1F}}, 1, 25},
        {"B beyond song length", {{0, 0xB09}}, 0, 0},
    };
    for (const FlowCase& c : cases) {
        ModBuilder b(4);
        b.orders({0, 1, 2, 3, 4});
        for (auto [ch, fx] : c.row0) b.at(0, 0, ch, effect(fx));
        Rig r(b);
        r.play();
        // The target is already set after the row tick of row 0, though the rest of that row still
        // has to run.
        EXPECT_EQ(Mod_player.orderIndex, c.orderIndex) << c.what;
        EXPECT_EQ(Mod_player.row, c.row) << c.what;
        // Six more calls reach the next row tick, which shows that the target row was really
        // entered.
        r.play(6);
        EXPECT_EQ(Mod_player.oldOrderIndex, c.orderIndex) << c.what;
        EXPECT_EQ(Mod_player.lastRow, c.row) << c.what;
    }
}

TEST(ModRow, BreakOnLastPositionWrapsAndNeverEnds) {
    ModBuilder b(4);
    b.orders({0, 1}).at(1, 3, 0, effect(0xD05));
    Rig r(b);
    // After the first pass a round is rows 5 to 63 of pattern 0 and rows 0 to 3 of pattern 1: 63
    // rows, or 378 calls. The loop therefore passes the end of the song about 20 times, and each
    // call must return 0.
    for (int i = 0; i < 20 * 385; ++i) ASSERT_EQ(r.play(), 0);
}

// Needs speed 6 and a start on a row boundary. Each group of six calls then covers exactly one
// row, and lastRow names it.
std::vector<int> rowsPlayed(Rig& r, int rowTicks) {
    std::vector<int> rows;
    for (int i = 0; i < rowTicks; ++i) {
        r.play(6);
        rows.push_back(Mod_player.lastRow);
    }
    return rows;
}

TEST(ModRow, PatternLoop) {
    ModBuilder b(4);
    // E60 marks row 4 and E62 asks for two repeats, so rows 4 to 7 are heard three times in all
    // before row 8.
    b.at(0, 4, 1, effect(0xE60)).at(0, 7, 1, effect(0xE62));
    Rig r(b);
    const std::vector<int> want = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(rowsPlayed(r, static_cast<int>(want.size())), want);
}

TEST(ModRow, PatternLoopWithoutStartGoesBackToRow0) {
    ModBuilder b(4);
    // One repeat from the default start, row 0. On the second pass the count is used up, so the
    // song must go on to row 4 and not loop again.
    b.at(0, 3, 2, effect(0xE61));
    Rig r(b);
    const std::vector<int> want = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(rowsPlayed(r, static_cast<int>(want.size())), want);
}

TEST(ModRow, FineTuneCommandActsFromNextNoteOnAllChannels) {
    ModBuilder b = withSamples();
    // Both channels use sample 1. The fine-tune is stored in the sample, not in the channel, so
    // E5F on channel 0 is heard on channel 1 one row later.
    b.at(0, 0, 0, note(428).sample(1).fx(0xE5F)).at(0, 1, 1, note(428).sample(1));
    Rig r(b);
    r.play();
    EXPECT_EQ(Mixer.channelFrequency[0], 205) << "same cell: old fine-tune";  // period 428
    EXPECT_EQ(Mod.samples[0].fineTune, -1);
    r.play(6);
    EXPECT_EQ(Mixer.channelFrequency[1], 204);  // period 431, C-2 at fine-tune -1
}

struct PeriodCase {
    uint16_t effect;
    int period;
    uint16_t step;
};
TEST(ModRow, FinePortamentoAndSpeedTempoPanningWaveControl) {
    // A fine slide acts once, on the row tick itself: 428 - 2 = 426 raises the pitch and 428 + 2 =
    // 430 lowers it.
    const PeriodCase periods[] = {{0xE12, 426, 206}, {0xE22, 430, 204}};
    for (const PeriodCase& c : periods) {
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(static_cast<uint8_t>(c.effect >> 8), c.effect & 0xFF)));
        r.play();
        EXPECT_EQ(Mod_player.lastAmigaPeriod[0], c.period);
        EXPECT_EQ(Mixer.channelFrequency[0], c.step);
    }
    {
        // The same command sets the speed up to 0x1F and the tempo from 0x20. The two values on
        // either side of that border must each leave the other setting alone.
        Rig r(ModBuilder(4).at(0, 0, 0, effect(0xF1F)).at(0, 1, 0, effect(0xF20)));
        r.play();
        EXPECT_EQ(Mod_player.speed, 31);
        // At speed 31 the next row tick comes 31 calls after the last, no longer 6.
        r.play(31);
        EXPECT_EQ(Mod_player.samplesPerTick, 3417);
        EXPECT_EQ(Mod_player.speed, 31);
    }
    {
        Rig r(ModBuilder(4)
                  .at(0, 0, 0, effect(0x810))
                  .at(0, 0, 1, effect(0x8FF))
                  .at(0, 0, 2, effect(0xE47))
                  .at(0, 0, 3, effect(0xE78)));
        r.play();
        // The parameter is halved: 0x10 gives 8 and 0xFF gives 127. The wave control byte holds
        // two settings, E4x in its low four bits and E7x in its high four bits.
        EXPECT_EQ(Mixer.channelPanning[0], 8);
        EXPECT_EQ(Mixer.channelPanning[1], 127);
        EXPECT_EQ(Mod_player.waveControl[2], 0x07);
        EXPECT_EQ(Mod_player.waveControl[3], 0x80);
    }
}

TEST(ModRow, WaveControlKeepBits) {
    // E78 keeps the vibrato position, E48 the tremolo position, on new notes.
    ModBuilder b = withSamples();
    b.at(0, 0, 0, note(428).sample(1).fx(0xE78)).at(0, 0, 1, note(428).sample(1).fx(0xE48));
    b.at(0, 1, 0, note(428)).at(0, 1, 1, note(428));
    Rig r(b);
    r.play(6);
    // No vibrato or tremolo runs here, so the positions are planted by hand. The notes of row 1
    // then reset to 0 the position that is not kept.
    Mod_player.vibratoPos[0] = 9;
    Mod_player.tremoloPos[0] = 9;
    Mod_player.vibratoPos[1] = 9;
    Mod_player.tremoloPos[1] = 9;
    r.play();
    EXPECT_EQ(Mod_player.vibratoPos[0], 9);
    EXPECT_EQ(Mod_player.tremoloPos[0], 0);
    EXPECT_EQ(Mod_player.vibratoPos[1], 0);
    EXPECT_EQ(Mod_player.tremoloPos[1], 9);
}

// ---- Tick commands ---------------------------------------------------------------------------

std::vector<uint16_t> stepsOverTicks(Rig& r, uint8_t channel, int ticks) {
    std::vector<uint16_t> steps;
    for (int i = 0; i < ticks; ++i) {
        // Plays before reading, so the first entry belongs to the tick after the current one.
        r.play();
        steps.push_back(Mixer.channelFrequency[channel]);
    }
    return steps;
}

TEST(ModTick, Arpeggio) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0x037)));
    r.play();
    EXPECT_EQ(Mixer.channelFrequency[0], 205);
    // Ticks repeat the offsets 0, 3 and 7 semitones: periods 428, 360 and 285 give 205, 244 and
    // 308. The sixth value is already the row tick of row 1, back at the plain note.
    EXPECT_EQ(stepsOverTicks(r, 0, 6), (std::vector<uint16_t>{244, 308, 205, 244, 308, 205}));
    // On note index 288, x = 1 names index 296: out of the table, tick 1 leaves the step.
    Rig top(withSamples().at(0, 0, 0, note(113).sample(1).fx(0x010)));
    top.play(2);
    EXPECT_EQ(Mixer.channelFrequency[0], 779);  // period 113
}

TEST(ModTick, PortamentoUpAndDownLimits) {
    // E12 first brings 202 to 200, then one tick of 1FF would give 200 - 255 = -55. The slide must
    // stop at 113 before the period reaches zero or below.
    Rig up(withSamples().at(0, 0, 0, note(202).sample(1).fx(0xE12)).at(0, 1, 0, effect(0x1FF)));
    up.play(7);
    ASSERT_EQ(Mod_player.lastAmigaPeriod[0], 200);
    up.play();
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 113);
    EXPECT_EQ(Mixer.channelFrequency[0], 779);  // period 113
    ModSampleDesc s = flatSample(8);
    s.fineTuneByte = 9;  // -7: note index 8 sounds at entry 1, period 900
    // The note starts beyond the lower pitch limit. One step down would give 901, which the limit
    // pulls back to 856, so here the pitch rises.
    Rig down(ModBuilder(4).sample(1, s).at(0, 0, 0, note(856).sample(1).fx(0x201)));
    down.play();
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 900);
    down.play();
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 856);
    EXPECT_EQ(Mixer.channelFrequency[0], 102);  // period 856
}

TEST(ModTick, TonePortamentoReachesTargetWithoutPassing) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1)).at(0, 1, 0, effect(0x306)));
    r.play(7);
    // portamentoNote holds a period, not a note index. The last step from 404 would give 398, so
    // it is cut to land on 400.
    Mod_player.portamentoNote[0] = 400;
    std::vector<int> periods;
    std::vector<uint16_t> steps;
    for (int i = 0; i < 5; ++i) {
        r.play();
        periods.push_back(Mod_player.lastAmigaPeriod[0]);
        steps.push_back(Mixer.channelFrequency[0]);
    }
    EXPECT_EQ(periods, (std::vector<int>{422, 416, 410, 404, 400}));
    EXPECT_EQ(steps, (std::vector<uint16_t>{208, 211, 214, 217, 220}));
    // A direct call makes one slide step without moving the song on; the speed of 6 from row 1 is
    // still in force.
    mod_portamento(0);
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 400) << "stays at the target";
    // Upwards too: from 400 towards 428 by 6.
    Mod_player.portamentoNote[0] = 428;
    mod_portamento(0);
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 406);
}

struct SlideCase {
    uint8_t param, start;
    std::vector<int> volumes;
};
TEST(ModTick, VolumeSlide) {
    // Both nibbles act on each tick: 0x21 adds 2 and takes 1, so 20 becomes 21. The other two
    // cases run into the limits, 62 + 4 held at 64 and 10 - 15 held at 0.
    const SlideCase cases[] = {{0x40, 62, {64, 64}}, {0x0F, 10, {0, 0}}, {0x21, 20, {21, 22, 23, 24, 25}}};
    for (const SlideCase& c : cases) {
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xC, c.start)).at(0, 1, 0, ModCell{}.fx(0xA, c.param)));
        r.play(7);
        for (size_t i = 0; i < c.volumes.size(); ++i) {
            r.play();
            EXPECT_EQ(Mixer.channelVolume[0], c.volumes[i]) << std::hex << int(c.param) << " tick " << i + 1;
        }
    }
}

TEST(ModTick, VibratoSine) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0x4A8)));
    r.play();
    // Speed 10 reads the wave at positions 0, 10, 20 and 30, then 40, which wraps to -24 and turns
    // the swing negative. After the fifth tick 50 has wrapped to -14.
    const std::vector<uint16_t> want = {205, 199, 199, 204, 211};  // periods 428, 441, 442, 431, 417
    EXPECT_EQ(stepsOverTicks(r, 0, 5), want);
    // Vibrato changes the mixer's step only. The stored period stays 428, so each swing starts
    // from the note and does not add up.
    EXPECT_EQ(Mod_player.lastAmigaPeriod[0], 428);
    EXPECT_EQ(Mod_player.vibratoPos[0], -14);
    // The row tick of the next row (no note, no command) returns to the sounding period.
    r.play();
    EXPECT_EQ(Mixer.channelFrequency[0], 205);
}

TEST(ModTick, TremoloSineAndClamp) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xC20)).at(0, 1, 0, effect(0x7F8)));
    r.play(7);
    EXPECT_EQ(Mixer.channelVolume[0], 32) << "7xy leaves the channel volume alone on its row tick";
    std::vector<int> volumes;
    for (int i = 0; i < 5; ++i) {
        r.play();
        volumes.push_back(Mixer.channelVolume[0]);
    }
    // Speed 15 reads the wave at 0, 15, 30, -19 and -4, which moves the volume by 0, +31, +6, -30
    // and -12 around 32.
    EXPECT_EQ(volumes, (std::vector<int>{32, 63, 38, 2, 20}));
    // The base volume stays as it was; only the mixer's value swings.
    EXPECT_EQ(Mod_player.volume[0], 32);
    // Square wave, depth 8 (delta 31) at volume 60: capped at 64.
    Mod_player.volume[0] = 60;
    Mod_player.waveControl[0] = 0x20;
    Mod_player.tremoloPos[0] = 0;
    mod_tremolo(0);
    EXPECT_EQ(Mixer.channelVolume[0], 64);
    // The square wave is still selected and a negative position gives its lower half: 10 - 31 =
    // -21, held at 0.
    Mod_player.volume[0] = 10;
    Mod_player.tremoloPos[0] = -5;
    mod_tremolo(0);
    EXPECT_EQ(Mixer.channelVolume[0], 0);
}

TEST(ModTick, WaveformsRampSquareRandom) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1)));
    r.play();
    Mod_player.vibratoDepth[0] = 15;
    // With speed 0 a call does not move the position. Each case also starts from the stored period
    // 428, so the cases do not affect one another.
    Mod_player.vibratoSpeed[0] = 0;
    // Depth 15 moves the period by the wave's value x 15 / 128: ramp 32 at 4 gives +3 (431), ramp
    // 31 at -4 gives -3 (425), square 255 gives +29 (457) or -29 (399).
    struct Case {
        uint8_t wave;
        int8_t pos;
        uint16_t step;
    } cases[] = {{1, 4, 204}, {1, -4, 207}, {2, 3, 192}, {2, -3, 220}};
    for (const Case& c : cases) {
        Mod_player.waveControl[0] = c.wave;
        Mod_player.vibratoPos[0] = c.pos;
        mod_vibrato(0);
        EXPECT_EQ(Mixer.channelFrequency[0], c.step) << int(c.wave) << "/" << int(c.pos);
    }
}

TEST(ModTick, RetriggerNoteCutNoteDelay) {
    {
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xE93)));
        r.play();
        std::vector<int> restarts;
        for (int t = 1; t <= 5; ++t) {
            // Planted before every tick, since a position left at 0 by an earlier restart could
            // not be told from a new one.
            Mixer.channelSampleOffset[0] = 9999;
            r.play();
            if (Mixer.channelSampleOffset[0] == 0) restarts.push_back(t);
        }
        EXPECT_EQ(restarts, (std::vector<int>{3}));
    }
    // A retrigger of 0 never restarts, and a cut at tick 0 or at tick 7, beyond the last tick of a
    // speed 6 row, leaves the volume alone.
    for (uint8_t p : {0x90, 0xC0, 0xC7}) {
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xE, p)));
        r.play();
        for (int t = 1; t <= 5; ++t) {
            Mixer.channelSampleOffset[0] = 9999;
            r.play();
            EXPECT_EQ(Mixer.channelSampleOffset[0], 9999u) << std::hex << int(p);
            EXPECT_EQ(Mixer.channelVolume[0], 40) << std::hex << int(p);
        }
    }
    {
        Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xEC2)));
        // These two calls are the row tick and tick 1; the next is tick 2, where the cut falls. It
        // clears the base volume as well as the mixer's.
        r.play(2);
        EXPECT_EQ(Mixer.channelVolume[0], 40);
        r.play();
        EXPECT_EQ(Mixer.channelVolume[0], 0);
        EXPECT_EQ(Mod_player.volume[0], 0);
    }
    {
        // Note delay: sounds from the row tick at the old volume, restarts at tick 3 with the
        // sample's default volume.
        Rig r(withSamples().at(0, 0, 0, note(320).sample(2).fx(0xC32)).at(0, 1, 0, note(428).sample(1).fx(0xED3)));
        r.play(7);
        EXPECT_EQ(Mixer.channelFrequency[0], 205);
        EXPECT_EQ(Mixer.channelVolume[0], 50);
        // Ticks 1 and 2. The position is planted afterwards, so the 0 found below can come from
        // tick 3 alone.
        r.play(2);
        Mixer.channelSampleOffset[0] = 9999;
        r.play();
        EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
        EXPECT_EQ(Mixer.channelVolume[0], 40);
    }
}

TEST(ModTick, RetriggerDoesNotRestartStoppedSample) {
    Rig r(withSamples().at(0, 0, 0, note(428).sample(1).fx(0xE91)));
    r.play();
    Mixer.channelFrequency[0] = 0;  // as the mixer leaves a finished unlooped sample
    // Tick 1 is a retrigger tick. It may set the position, but must not give the stopped channel a
    // step again, or the finished sample would sound once more.
    r.play();
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
}

TEST(ModTick, ChannelWithoutNoteIsSkipped) {
    Rig r(withSamples().at(0, 0, 3, effect(0xA0F)).at(0, 0, 2, effect(0x488)));
    // Set after the Rig has loaded the module. If the slide ran, five ticks of -15 would take 30
    // down to 0; the vibrato on channel 2 likewise has no period to swing around.
    Mod_player.volume[3] = 30;
    r.play(6);
    EXPECT_EQ(Mod_player.volume[3], 30);
    EXPECT_EQ(Mixer.channelFrequency[2], 0);
}

}  // namespace
