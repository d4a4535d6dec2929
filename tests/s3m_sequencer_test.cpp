// S3M sequencer: ticks, rows, order positions, song end, pattern decoding on demand, tempo and
// the note, period and step conversions.
#include <gtest/gtest.h>

#include "support/s3m_builder.h"

using namespace s3m_test;

namespace {

// The loop spans the whole sample, so a triggered note keeps sounding however many ticks a test
// runs. Only c2spd is left open, because the period is derived from it.
Instrument longSample(uint32_t c2spd = 8363) {
    Instrument ins;
    ins.data = flatSample(3000);
    ins.flags = 1;
    ins.loopBegin = 0;
    ins.loopEnd = 3000;
    ins.c2spd = c2spd;
    return ins;
}

// Loading leaves oldOrderIndex at 255, which differs from position 0 and so makes the first tick
// decode a pattern. That tick already moves row on to the next row, while lastRow keeps the one
// being played. T20 is tempo 32: 2 x 32 / 5 gives 12, and 41015 / 12 gives 3417.
TEST(S3mSequencer, FirstCallPlaysRowZeroOfTheFirstOrder) {
    Builder b;
    b.orders = {1, 0, 255};
    b.patterns.resize(2);
    b.patterns[1].at(0, on(0).withCommand('T', 0x20));
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    EXPECT_EQ(S3m_player.oldOrderIndex, 255);
    EXPECT_EQ(e.tick(0), 0);
    EXPECT_EQ(S3m_player.row, 1);
    EXPECT_EQ(S3m_player.lastRow, 0);
    EXPECT_EQ(S3m_player.tick, 1);
    EXPECT_EQ(S3m_player.oldOrderIndex, 0);
    EXPECT_EQ(S3m_player.currentPattern.effectNumber[0][0], cmd('T')) << "order 0 holds pattern 1";
    EXPECT_EQ(S3m_player.samplesPerTick, 3417);
}

// A row lasts as many ticks as the speed says, except that speed 0 lasts 256, hence starts at
// calls 1, 257 and 513.
TEST(S3mSequencer, RowsStartEverySpeedTicks) {
    struct Case {
        uint8_t speed;
        std::vector<int> rowStartCalls;
    };
    for (const Case& c : {Case{6, {1, 7, 13, 19}}, Case{1, {1, 2, 3, 4}}, Case{0, {1, 257, 513}}}) {
        SCOPED_TRACE(testing::Message() << "speed " << int(c.speed));
        Builder b;
        b.speed = c.speed;
        Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        std::vector<int> starts;
        uint8_t row = S3m_player.row;
        // The row number moves on in a row's first tick, so a change marks a start. Running up to
        // the last expected call also catches surplus starts in between.
        for (int call = 1; call <= c.rowStartCalls.back(); ++call) {
            e.tick();
            if (S3m_player.row != row) starts.push_back(call);
            row = S3m_player.row;
        }
        EXPECT_EQ(starts, c.rowStartCalls);
    }
}

TEST(S3mSequencer, SongPlayedOnceEndsAfterItsLastRow) {
    Builder b;
    b.speed = 3;
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    // With looping off, 64 rows of 3 ticks give 192 calls that return 0. Call 193 reports the end
    // and leaves the counters at the beginning of the song.
    for (int call = 1; call <= 64 * 3; ++call) ASSERT_EQ(e.tick(0), 0) << "call " << call;
    EXPECT_EQ(e.tick(0), 1);
    EXPECT_EQ(S3m_player.tick, 0);
    EXPECT_EQ(S3m_player.row, 0);
    EXPECT_EQ(S3m_player.orderIndex, 0);
}

// The engine reads the image in place, so a pattern changed in the image after it was decoded
// shows whether it was decoded again.
TEST(S3mSequencer, PatternIsDecodedOnlyForANewOrderPosition) {
    Builder b;
    b.speed = 1;
    b.orders = {0, 0, 255};
    b.patterns[0].at(0, on(0).withVolume(10));
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    // Packed pattern data opens with a 2-byte length and then the channel byte; with no note
    // stored, the volume byte comes right after it.
    const uint32_t volumeByte = b.layout.patterns[0] + 2 + 1;
    e.tick();
    ASSERT_EQ(S3m_player.currentPattern.volume[0][0], 10);
    e.image[volumeByte] = 20;
    // At speed 1 these calls play rows 1 to 63, all from the copy decoded at row 0, so the changed
    // byte must not show.
    e.ticks(63);
    EXPECT_EQ(S3m_player.currentPattern.volume[0][0], 10);
    e.tick();  // order position 1 holds the same pattern number: decoded again
    EXPECT_EQ(S3m_player.orderIndex, 1);
    EXPECT_EQ(S3m_player.currentPattern.volume[0][0], 20);
    e.image[volumeByte] = 30;
    e.ticks(64);  // loop mode: back to position 0, a new position, decoded again
    EXPECT_EQ(S3m_player.orderIndex, 0);
    EXPECT_EQ(S3m_player.currentPattern.volume[0][0], 30);

    Builder single;
    single.speed = 1;
    single.patterns[0].at(0, on(0).withVolume(10));
    ASSERT_EQ(e.load(single), S3M_LOAD_OK);
    e.tick();
    e.image[volumeByte] = 40;
    e.ticks(64);  // one order position, looping: the same position, not decoded again
    EXPECT_EQ(S3m_player.currentPattern.volume[0][0], 10);
}

// An order list of 256 entries still ends: the position is counted past 255.
TEST(S3mSequencer, FullOrderListEnds) {
    Builder b;
    b.speed = 1;
    b.orders.assign(256, 0);
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    ASSERT_EQ(S3m.songLength, 256);
    // 256 positions of 64 rows at one tick each need 16384 calls, so the cap is reached only if
    // the position wraps and the song never ends.
    int calls = 0;
    while (e.tick(0) == 0 && calls < 100000) ++calls;
    EXPECT_LT(calls, 100000) << "the song never ended";
}

TEST(S3mSequencer, PatternDelayOnTheLastRow) {
    Builder b;
    b.speed = 2;
    b.orders = {0, 1, 255};
    b.patterns.resize(2);
    b.instruments = {longSample()};
    b.patterns[0]
        .at(63, on(0).withCommand('S', 0xE1))
        .at(63, on(1).withNote(C4, 1).withVolume(30).withCommand('D', 0x01));
    b.patterns[1].at(0, on(0).withVolume(5));
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    // Channel 1 starts at volume 30 on the first tick of row 63, and D01 lowers it to 29 on the
    // second.
    e.ticks(63 * 2 + 2);  // through row 63 with its two ticks
    ASSERT_EQ(S3m_player.lastRow, 63);
    EXPECT_EQ(S3m_player.patternDelay, 1);
    e.tick();  // held row start: the order position advances first, the row is held
    EXPECT_EQ(S3m_player.orderIndex, 1);
    EXPECT_EQ(S3m_player.row, 0);
    EXPECT_EQ(S3m_player.patternDelay, 0);
    EXPECT_EQ(S3m_player.oldOrderIndex, 0) << "the next pattern is not decoded yet";
    e.tick();  // the held tick runs row 63 of the old pattern: its volume slide acts
    EXPECT_EQ(S3m_player.lastRow, 63);
    // The held row does not set the volume back to 30; it only slides once more, from 29 to 28.
    EXPECT_EQ(S3m_player.volume[1], 29 - 1);
    e.tick();
    EXPECT_EQ(S3m_player.oldOrderIndex, 1);
    EXPECT_EQ(S3m_player.lastRow, 0);
    EXPECT_EQ(S3m_player.currentPattern.volume[0][0], 5);
}

// The order position advances before the hold is applied, so the end of the list wins: call 65
// ends the song although SE3 asks for three repeats.
TEST(S3mSequencer, PatternDelayOnTheLastRowOfTheSongEndsIt) {
    Builder b;
    b.speed = 1;
    b.patterns[0].at(63, on(0).withCommand('S', 0xE3));
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    e.ticks(64);
    EXPECT_EQ(e.tick(0), 1);
}

// Both divisions truncate: tempo 127 gives 254 / 5 = 50 and 41015 / 50 = 820, the same as 125,
// while 128 gives 51 and 804. Below tempo 3 the inner quotient is 0 and the tick length is stored
// as 0 instead of being divided.
TEST(S3mSequencer, TempoFormula) {
    struct Case {
        uint8_t tempo;
        uint16_t samplesPerTick;
    };
    const Case cases[] = {{125, 820}, {126, 820}, {127, 820}, {128, 804}, {255, 402},
                          {32, 3417}, {3, 41015}, {4, 41015}, {2, 0},     {0, 0}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << int(c.tempo));
        Builder header;
        header.tempo = c.tempo;
        Engine e;
        ASSERT_EQ(e.load(header), S3M_LOAD_OK);
        EXPECT_EQ(S3m_player.samplesPerTick, c.samplesPerTick) << "initial tempo";
        // The same table must hold for command T, so a tempo set in a pattern goes through the
        // same arithmetic as the header's, low values included.
        Builder command;
        command.patterns[0].at(0, on(1).withCommand('T', c.tempo));
        ASSERT_EQ(e.load(command), S3M_LOAD_OK);
        e.tick();
        EXPECT_EQ(S3m_player.samplesPerTick, c.samplesPerTick) << "command T";
    }
}

// One octave up or a doubled c2spd halves the period, 1712 to 856. The audible rows fit a step of
// 357376 / period rounded down: 357376 / 1712 gives 208.
TEST(S3mSequencer, NoteToPeriodToStep) {
    struct Case {
        uint8_t noteByte;
        uint32_t c2spd;
        uint16_t period;
        uint16_t step;
    };
    const Case cases[] = {
        {C4, 8363, 1712, 208},          {C4, 16726, 856, 417},         {note(5, 0), 8363, 856, 417},
        {note(0, 0), 8363, 27392, 13},  {note(8, 11), 8363, 56, 6381}, {note(4, 9), 8363, 1016, 351},
        {note(0, 0), 2000, 49003, 0},  // 114539 kept in 16 bits, negative as a signed period: silent
        {note(8, 11), 65535, 7, 51053},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "note byte " << int(c.noteByte) << " at " << c.c2spd);
        Builder b;
        b.instruments = {longSample(c.c2spd)};
        b.patterns[0].at(0, on(0).withNote(c.noteByte, 1));
        Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.tick();
        EXPECT_EQ(S3m_player.amigaPeriod[0], c.period);
        // The cast lets a period held as a negative number compare equal to its unsigned table
        // value: 49003 is -16533 in signed 16 bits.
        EXPECT_EQ(static_cast<uint16_t>(S3m_player.lastAmigaPeriod[0]), c.period);
        EXPECT_EQ(Mixer.channelFrequency[0], c.step);
        // Patterns number instruments from 1, sample slots from 0.
        EXPECT_EQ(Mixer.channelSampleNumber[0], 0);
    }
}

TEST(S3mSequencer, StartStateOfEveryChannel) {
    Builder b;
    b.setChannels(3);
    b.instruments = {longSample()};
    b.patterns[0].at(0, on(2).withNote(C4, 1).withCommand('S', 0x38));
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    e.ticks(3);
    // Proves that the first song left a running channel behind; otherwise the zeros expected after
    // the second load would show nothing.
    ASSERT_NE(Mixer.channelFrequency[2], 0);
    ASSERT_EQ(e.loadKeep(b.build()), S3M_LOAD_OK);
    EXPECT_EQ(S3m_player.lastAmigaPeriod[2], 0);
    EXPECT_EQ(S3m_player.waveControl[2], 0);
    EXPECT_EQ(Mixer.channelFrequency[2], 0);
    EXPECT_EQ(Mixer.channelVolume[2], 0);
    EXPECT_EQ(Mixer.channelSampleOffset[2], 0u);
    EXPECT_EQ(SoundBuffer.writePos, 0);
    EXPECT_EQ(SoundBuffer.readPos, 0);
}

}  // namespace
