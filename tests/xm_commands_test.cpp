// The XM sequencer as FastTracker 2 plays it: the effect column and the volume column, both
// frequency tables, the note and instrument edge cases, envelopes with sustain, loop, key-off
// and fadeout, auto-vibrato, the row sequence (break, jump, loop, delay, song end), tick
// lengths, and the mixer's scale. Expected values are worked out beside each case.
//
// The fixture: one instrument, a square wave of 1,000 values at volume 64 and panning 128,
// speed 6, linear table unless said. C-4 has period 7680 - 64 x 48 = 4608; D-4 4480.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "support/xm_run.h"

namespace {

using namespace xm_test;

struct Case {
    const char* name;
    std::vector<Cell> cells;  // channel 0, from row 0
    uint32_t ticks;           // play steps before the check
    std::function<int()> value;
    int expected;
    bool linear = true;
};

int volume() { return Xm_player.channel[0].volume; }
int period() { return Xm_player.channel[0].period; }
int panning() { return Xm_player.channel[0].panning; }
int periodDelta() { return Xm_player.channel[0].periodDelta; }

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Song song = songWith(c.cells);
        song.linear = c.linear;
        XmRun run;
        ASSERT_EQ(run.load(song), XM_LOAD_OK);
        ASSERT_TRUE(run.ticks(c.ticks));
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST(XmCommands, Volume) {
    runCases({
        {"C sets the volume", {cell(C4, 1, 0, 'C', 0x20)}, 1, volume, 32},
        {"C above 64 is 64", {cell(C4, 1, 0, 'C', 0x50)}, 1, volume, 64},
        // Volume column 0x30 sets 32; A20 adds 2 on each of ticks 1..5: 42.
        {"A slides up on later ticks", {cell(C4, 1, 0x30, 'A', 0x20)}, 6, volume, 42},
        {"A slides down", {cell(C4, 1, 0x30, 'A', 0x03)}, 6, volume, 17},
        // A00 takes the last slide again: 32 + 10 + 10.
        {"A00 repeats the last slide", {cell(C4, 1, 0x30, 'A', 0x20), cell(0, 0, 0, 'A', 0)}, 12, volume, 52},
        {"A holds at 0", {cell(C4, 1, 0x12, 'A', 0x0F)}, 6, volume, 0},
        {"EA slides up once", {cell(C4, 1, 0x30, 'E', 0xA3)}, 6, volume, 35},
        {"EB slides down once", {cell(C4, 1, 0x30, 'E', 0xB3)}, 6, volume, 29},
        // Volume column: 6y down and 7y up on ticks 1..5, 8y and 9y once.
        {"column 6y slides down", {cell(C4, 1, 0x63)}, 6, volume, 49},
        {"column 7y slides up", {cell(C4, 1, 0x30), cell(0, 0, 0x72)}, 12, volume, 42},
        {"column 8y fine down", {cell(C4, 1, 0x84)}, 6, volume, 60},
        {"column 9y fine up", {cell(C4, 1, 0x30), cell(0, 0, 0x94)}, 12, volume, 36},
        {"column 10 is volume 0", {cell(C4, 1, 0x10)}, 1, volume, 0},
        {"column 50 is volume 64", {cell(C4, 1, 0x50)}, 1, volume, 64},
        {"EC cuts at its tick", {cell(C4, 1, 0, 'E', 0xC3)}, 4, volume, 0},
        {"EC not before its tick", {cell(C4, 1, 0, 'E', 0xC3)}, 3, volume, 64},
        // Without a volume envelope a key off silences the note at once.
        {"K at its tick", {cell(C4, 1, 0, 'K', 0x02)}, 3, volume, 0},
        {"K not before", {cell(C4, 1, 0, 'K', 0x02)}, 2, volume, 64},
        {"key off note", {cell(C4, 1), cell(KEY_OFF)}, 7, volume, 0},
        // T21: on for 3 ticks, off for 2: tick 0 is no tremor tick; ticks 1..3 on, 4 off.
        {"T tremor silences in its off time",
         {cell(C4, 1, 0, 'T', 0x21)},
         5,
         [] { return Xm_player.channel[0].tremorMute ? 1 : 0; },
         1},
    });
}

TEST(XmCommands, Panning) {
    runCases({
        {"8 sets the panning", {cell(C4, 1, 0, '8', 0x40)}, 1, panning, 0x40},
        {"column Cx sets x times 16", {cell(C4, 1, 0xC4)}, 1, panning, 0x40},
        {"P slides right by x", {cell(C4, 1, 0, 'P', 0x20)}, 6, panning, 138},
        {"P slides left by y", {cell(C4, 1, 0, 'P', 0x03)}, 6, panning, 113},
        {"column Dy slides left", {cell(C4, 1, 0xD2)}, 6, panning, 118},
        {"column Ey slides right", {cell(C4, 1, 0xE2)}, 6, panning, 138},
        {"P holds at 255", {cell(C4, 1, 0, '8', 0xFE), cell(0, 0, 0, 'P', 0xF0)}, 12, panning, 255},
        {"the sample's panning with the note", {cell(C4, 1, 0, '8', 0x10), cell(C4, 1)}, 7, panning, 128},
    });
}

TEST(XmCommands, Pitch) {
    runCases({
        {"C-4", {cell(C4, 1)}, 1, period, 4608},
        // Slides move four period units per step: 1xx and 2xx on ticks 1..5.
        {"1 slides up", {cell(C4, 1, 0, '1', 0x02)}, 6, period, 4568},
        {"2 slides down", {cell(C4, 1, 0, '2', 0x02)}, 6, period, 4648},
        {"E1 fine up once", {cell(C4, 1, 0, 'E', 0x12)}, 6, period, 4600},
        {"E2 fine down once", {cell(C4, 1, 0, 'E', 0x23)}, 6, period, 4620},
        {"X1 extra fine up by y", {cell(C4, 1, 0, 'X', 0x13)}, 6, period, 4605},
        {"X2 extra fine down by y", {cell(C4, 1, 0, 'X', 0x23)}, 6, period, 4611},
        // Tone portamento from C-4 to D-4 (4480) at 4 x 4 per tick: 4608 - 16 x 5.
        {"3 glides towards the note", {cell(C4, 1), cell(D4, 0, 0, '3', 0x04)}, 12, period, 4528},
        {"3 stops at the note", {cell(C4, 1), cell(D4, 0, 0, '3', 0xFF)}, 12, period, 4480},
        {"column Fx glides at 16 x", {cell(C4, 1), cell(D4, 0, 0xF1)}, 12, period, 4480},
        {"3 without a sounding note plays it", {cell(D4, 1, 0, '3', 0x04)}, 6, period, 4480},
        // E5F: finetune 15 x 16 - 128 = 112, half of it off the period.
        {"E5 sets the note's finetune", {cell(C4, 1, 0, 'E', 0x5F)}, 1, period, 4552},
        // Arpeggio 037: tick 1 three semitones up (-192), tick 2 seven (-448), tick 3 none.
        {"0 arpeggio, tick 1", {cell(C4, 1, 0, '0', 0x37)}, 2, periodDelta, -192},
        {"0 arpeggio, tick 2", {cell(C4, 1, 0, '0', 0x37)}, 3, periodDelta, -448},
        {"0 arpeggio, tick 3", {cell(C4, 1, 0, '0', 0x37)}, 4, periodDelta, 0},
        // Vibrato 484: tick 1 at position 0 (0), then position 32: sine 180 x 4 / 32 = 22.
        {"4 vibrato", {cell(C4, 1, 0, '4', 0x84)}, 3, periodDelta, 22},
        {"column Bx vibrato with the column's speed", {cell(C4, 1, 0xA8), cell(0, 0, 0xB4)}, 9, periodDelta, 22},
        // Amiga table: C-4 is 1712, a slide moves 4 per step as well.
        {"Amiga C-4", {cell(C4, 1)}, 1, period, 1712, false},
        {"Amiga D-4", {cell(D4, 1)}, 1, period, 1524, false},
        {"Amiga 1 slides up", {cell(C4, 1, 0, '1', 0x02)}, 6, period, 1672, false},
    });
}

TEST(XmCommands, GlobalVolumeAndSpeed) {
    runCases({
        {"G sets the global volume", {cell(C4, 1, 0, 'G', 0x20)}, 1, [] { return int{Xm_player.globalVolume}; }, 32},
        {"G above 64 is 64", {cell(C4, 1, 0, 'G', 0x70)}, 1, [] { return int{Xm_player.globalVolume}; }, 64},
        {"H slides it", {cell(C4, 1, 0, 'H', 0x02)}, 6, [] { return int{Xm_player.globalVolume}; }, 54},
        {"F below 32 sets the speed", {cell(C4, 1, 0, 'F', 0x03)}, 1, [] { return int{Xm_player.speed}; }, 3},
        {"F00 is ignored", {cell(C4, 1, 0, 'F', 0x00)}, 1, [] { return int{Xm_player.speed}; }, 6},
        // BPM 128: 1,640,625 / 2,048 = 801.08 frames per tick.
        {"F from 32 sets the BPM", {cell(C4, 1, 0, 'F', 0x80)}, 1, [] { return int{ZR_XM_SamplesPerTick()}; }, 801},
    });
}

// The channel's sample and voice after the cells.
struct NoteCase {
    const char* name;
    std::vector<Cell> cells;
    uint32_t ticks;
    bool sounds;
    int volume;
    int period;
};

TEST(XmNotes, NotesAndInstrumentsAtTheEdges) {
    const NoteCase cases[] = {
        // A note alone plays the last instrument and keeps the volume.
        {"a note without an instrument", {cell(C4, 1, 0, 'C', 0x20), cell(D4)}, 7, true, 32, 4480},
        // An instrument alone resets the volume to the sample's and leaves the note.
        {"an instrument without a note", {cell(C4, 1, 0, 'C', 0x20), cell(0, 1)}, 7, true, 64, 4608},
        {"an empty instrument silences the note", {cell(C4, 1), cell(D4, 2)}, 7, false, 64, 4608},
        {"an instrument beyond the count", {cell(C4, 9)}, 1, false, 64, 0},
        // B-7 (96) with the sample's relative note +24: 95 + 24 = 119, beyond the last (118).
        {"a note out of range is not played", {cell(96, 3)}, 1, false, 64, 0},
        {"the same note in range", {cell(C4, 3)}, 1, true, 64, 7680 - 64 * 72},
        {"a key off without a note sounding", {cell(KEY_OFF, 1)}, 1, false, 0, 0},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Song song = songWith(c.cells);
        song.instruments.push_back(Instrument{});  // 2: no samples
        Sample high = square();
        high.relativeNote = 24;
        song.instruments.push_back(instrumentOf(high));  // 3
        XmRun run;
        ASSERT_EQ(run.load(song), XM_LOAD_OK);
        ASSERT_TRUE(run.ticks(c.ticks));
        EXPECT_EQ(run.voice(0).length != 0, c.sounds);
        if (c.sounds) {
            EXPECT_EQ(volume(), c.volume);
            EXPECT_EQ(period(), c.period);
        }
    }
}

TEST(XmNotes, SampleOffset) {
    // 902: 2 x 256 values in; 904 is 1,024, past the 1,000 values: nothing sounds.
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1, 0, '9', 0x02)})), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.voice(0).position >> XM_FRACTION_BITS, 512u);
    ASSERT_EQ(run.load(songWith({cell(C4, 1, 0, '9', 0x04)})), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.voice(0).length, 0u);
}

TEST(XmNotes, KeymapPicksTheSample) {
    Instrument two;
    two.samples = {square(100), square(200)};
    two.keymap.fill(0);
    two.keymap[C4 - 1] = 1;
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, two)), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.voice(0).length, 200u);
    ASSERT_EQ(run.load(songWith({cell(D4, 1)}, two)), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.voice(0).length, 100u);
}

// The envelope's value after each play step, from the note on row 0 (and a key off on row 1,
// tick 6, where given).
struct EnvelopeCase {
    const char* name;
    Envelope envelope;
    bool keyOff;
    std::vector<int> values;  // after steps 1, 2, ...
};

TEST(XmEnvelopes, VolumeEnvelopeSustainLoopAndKeyOff) {
    const EnvelopeCase cases[] = {
        // Points (0, 64), (4, 0): 64 - 16 t, then the last point's value.
        {"interpolated", {{{0, 64}, {4, 0}}, 0, 0, 0, 1}, false, {64, 48, 32, 16, 0, 0}},
        // Sustain at point 1 (tick 2): held there while the key is down, then on after the
        // key off at step 7: 64 at tick 2, 48 at 3, 32 at 4.
        {"sustain until key off",
         {{{0, 0}, {2, 64}, {6, 0}}, 1, 0, 0, 3},
         true,
         {0, 32, 64, 64, 64, 64, 64, 48, 32, 16, 0}},
        // Loop from point 0 to point 1 (ticks 0..4): back to tick 0 when it reaches 4.
        {"loop", {{{0, 0}, {4, 64}}, 0, 0, 1, 5}, false, {0, 16, 32, 48, 0, 16, 32, 48, 0}},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instrument ins = instrumentOf(square());
        ins.volume = c.envelope;
        std::vector<Cell> cells{cell(C4, 1)};
        if (c.keyOff) cells.push_back(cell(KEY_OFF));
        XmRun run;
        ASSERT_EQ(run.load(songWith(cells, ins)), XM_LOAD_OK);
        for (size_t i = 0; i < c.values.size(); ++i) {
            ASSERT_TRUE(run.ticks(1));
            EXPECT_EQ(run.channel(0).volumeEnvelope.value, c.values[i]) << "step " << i + 1;
        }
    }
}

TEST(XmEnvelopes, FadeoutAfterKeyOff) {
    // Fadeout 4,096 per tick from 32,768 once the key is off (row 1, step 7): 8 ticks to 0.
    Instrument ins = instrumentOf(square());
    ins.volume = Envelope{{{0, 64}, {1, 64}}, 0, 0, 0, 3};
    ins.fadeout = 4096;
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1), cell(KEY_OFF)}, ins)), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(6));
    EXPECT_EQ(run.channel(0).fadeout, 32768);
    EXPECT_EQ(run.voice(0).gainLeft, 2048);  // full volume, half on each side
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.channel(0).fadeout, 32768 - 4096);
    EXPECT_EQ(run.channel(0).volume, 64);  // with an envelope, key off leaves the volume
    ASSERT_TRUE(run.ticks(5));
    EXPECT_EQ(run.channel(0).fadeout, 32768 - 6 * 4096);
    EXPECT_EQ(run.voice(0).gainLeft, 2048 / 4);
    ASSERT_TRUE(run.ticks(3));
    EXPECT_EQ(run.channel(0).fadeout, 0);
    EXPECT_EQ(run.voice(0).gainLeft, 0);
}

TEST(XmEnvelopes, PanningEnvelopeMovesWithinTheRoomToTheSide) {
    // Value 0 (32 is the centre) from panning 128: 128 - 32 x 128 / 32 = 0, all left.
    Instrument ins = instrumentOf(square());
    ins.panning = Envelope{{{0, 0}, {10, 0}}, 0, 0, 0, 1};
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, ins)), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.voice(0).gainLeft, 4096);
    EXPECT_EQ(run.voice(0).gainRight, 0);
}

TEST(XmEnvelopes, AutoVibratoGrowsOverItsSweep) {
    // Depth 8, sweep 4: the amplitude grows by 2,048 / 4 per tick to 2,048 and stays.
    Instrument ins = instrumentOf(square());
    ins.vibratoDepth = 8;
    ins.vibratoSweep = 4;
    ins.vibratoRate = 64;
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, ins)), XM_LOAD_OK);
    const int expected[] = {512, 1024, 1536, 2048, 2048};
    for (int e : expected) {
        ASSERT_TRUE(run.ticks(1));
        EXPECT_EQ(run.channel(0).autoVibratoAmplitude, e);
    }
    EXPECT_EQ(run.channel(0).autoVibratoPos, 5 * 64 % 256);
}

TEST(XmFrequency, BothTablesGiveC4At8363Hz) {
    // 8,363 Hz is 8,363 x 4,096 / 41,015.625 = 835.2 per frame in 20.12.
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)})), XM_LOAD_OK);
    EXPECT_EQ(xm_periodToStep(4608), 835u);
    EXPECT_EQ(xm_periodToStep(4608 - 768), 1670u);  // an octave up
    EXPECT_EQ(xm_periodToStep(4608 + 768), 417u);
    EXPECT_EQ(xm_periodToStep(4608 - 64), 884u);  // a semitone up: 835.2 x 2^(1/12) = 884.9
    Song amiga = songWith({cell(C4, 1)});
    amiga.linear = false;
    ASSERT_EQ(run.load(amiga), XM_LOAD_OK);
    EXPECT_EQ(xm_periodToStep(1712), 835u);
    EXPECT_EQ(xm_periodToStep(856), 1670u);
}

// The Amiga table with a finetune: FastTracker 2's periods (libopenmpt's, measured from the pitch
// of a held note) are ProTracker's eight steps per semitone, doubled at octave 4 and shifted by
// octave; an odd sixteenth of a semitone (finetune / 8) lies half-way between two of them.
TEST(XmFrequency, AmigaPeriodsWithAFinetune) {
    struct Case {
        int32_t note, finetune;
        uint16_t period;
    };
    const Case cases[] = {
        {48, 0, 1712},     // C-4: ProTracker's C-1, 856, doubled
        {48, 8, 1706},     // a sixteenth up: half-way between 856 x 2 and finetune 1's 850 x 2
        {48, 64, 1664},    // half a semitone: finetune 4's 832 x 2
        {48, 56, 1670},    // seven sixteenths: 838 + 832
        {50, 56, 1487},    // D-4 seven sixteenths up: 746 + 741 (a straight line would give 1488)
        {48, -8, 1718},    // a sixteenth down: (862 + 856)
        {48, -128, 1814},  // a whole semitone down: finetune -8's 907 x 2 (B-3 itself is 1812)
        {72, 8, 426},      // C-6: 1706 >> 2, the fraction dropped
        {88, 8, 169},      // E-7 a sixteenth up: (678 + 675) >> 3
        {12, 8, 13648},    // C-1: 1706 << 3
    };
    XmRun run;
    Song amiga = songWith({cell(C4, 1)});
    amiga.linear = false;
    ASSERT_EQ(run.load(amiga), XM_LOAD_OK);
    for (const Case& c : cases) EXPECT_EQ(xm_notePeriod(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
}

// The (order, row) of every row start, until the song played once ends.
std::vector<std::pair<int, int>> rowsPlayed(const Song& song, uint32_t limit = 400) {
    XmRun run;
    EXPECT_EQ(run.load(song), XM_LOAD_OK);
    std::vector<std::pair<int, int>> rows;
    for (uint32_t i = 0; i < limit; ++i) {
        const bool rowStart = Xm_player.tick == 0 && Xm_player.rowRepeat == 0;
        if (ZR_XM_Play(&run.file, 0) != 0) break;
        if (rowStart) rows.push_back({Xm_player.orderIndex, Xm_player.row});
    }
    return rows;
}

Song twoShortPatterns() {
    Song song;
    song.orders = {0, 1};
    song.patterns.resize(2);
    song.patterns[0].rows = 4;
    song.patterns[1].rows = 3;
    song.instruments.push_back(instrumentOf(square()));
    return song;
}

TEST(XmSequencer, RowSequenceWithJumpsLoopsAndTheEnd) {
    using Rows = std::vector<std::pair<int, int>>;
    Song plain = twoShortPatterns();
    EXPECT_EQ(rowsPlayed(plain), (Rows{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}}));

    Song breaks = twoShortPatterns();
    breaks.patterns[0].at(1, 2, cell(0, 0, 0, 'D', 0x02));
    EXPECT_EQ(rowsPlayed(breaks), (Rows{{0, 0}, {0, 1}, {1, 2}}));

    // A break beyond the next pattern's rows goes to its row 0.
    Song far = twoShortPatterns();
    far.patterns[0].at(0, 0, cell(0, 0, 0, 'D', 0x10));
    EXPECT_EQ(rowsPlayed(far), (Rows{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));

    Song jumps = twoShortPatterns();
    jumps.patterns[0].at(0, 1, cell(0, 0, 0, 'B', 0x01));
    EXPECT_EQ(rowsPlayed(jumps), (Rows{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));

    // B and D in one row: the position of B, the row of D.
    Song both = twoShortPatterns();
    both.orders = {0, 0, 1};
    both.patterns[0].at(0, 0, cell(0, 0, 0, 'D', 0x01)).at(0, 1, cell(0, 0, 0, 'B', 0x02));
    EXPECT_EQ(rowsPlayed(both), (Rows{{0, 0}, {2, 1}, {2, 2}}));

    // E60 on row 1, E62 on row 2: rows 1 and 2 three times.
    Song loops = twoShortPatterns();
    loops.patterns[0].at(1, 0, cell(0, 0, 0, 'E', 0x60)).at(2, 0, cell(0, 0, 0, 'E', 0x62));
    EXPECT_EQ(rowsPlayed(loops),
              (Rows{{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(XmSequencer, PatternDelayRepeatsTheRowsTicks) {
    // EE2 on row 1: the row lasts 3 x 6 ticks; the song's 7 rows take 6 x 6 + 18 = 54 steps.
    Song song = twoShortPatterns();
    song.patterns[0].at(1, 0, cell(0, 0, 0, 'E', 0xE2));
    XmRun run;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    uint32_t steps = 0;
    while (ZR_XM_Play(&run.file, 0) == 0 && steps < 1000) ++steps;
    EXPECT_EQ(steps, 54u);
}

TEST(XmSequencer, LoopedSongGoesOnAtItsRestartPosition) {
    Song song = twoShortPatterns();
    song.restart = 1;
    XmRun run;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(7 * 6 + 1, 1));
    EXPECT_EQ(Xm_player.orderIndex, 1);
    EXPECT_EQ(Xm_player.row, 0);
}

TEST(XmSequencer, GameJumpsToAnOrderPosition) {
    Song song = twoShortPatterns();
    XmRun run;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    EXPECT_EQ(ZR_XM_SetOrder(2), 1);
    ASSERT_TRUE(run.ticks(8));
    EXPECT_EQ(ZR_XM_SetOrder(1), 0);
    ASSERT_TRUE(run.ticks(1));
    ZR_Position_t position{};
    ZR_XM_GetPosition(&position);
    EXPECT_EQ(position.order, 1);
    EXPECT_EQ(position.pattern, 1);
    EXPECT_EQ(position.row, 0);
}

TEST(XmSequencer, TickLengthsCarryTheirFraction) {
    // 1,640,625 / (16 bpm) frames per tick: 16 bpm ticks make exactly 1,640,625 frames, each
    // tick the whole part or one more.
    for (uint8_t bpm : {32, 125, 150, 255}) {
        SCOPED_TRACE(bpm);
        Song song = songWith({cell(C4, 1, 0, 'F', bpm)});
        XmRun run;
        ASSERT_EQ(run.load(song), XM_LOAD_OK);
        const uint32_t whole = 1640625u / (16u * bpm);
        uint64_t frames = 0;
        for (uint32_t t = 0; t < 16u * bpm; ++t) {
            ASSERT_TRUE(run.ticks(1));
            const uint16_t length = ZR_XM_SamplesPerTick();
            ASSERT_TRUE(length == whole || length == whole + 1) << length;
            frames += length;
        }
        EXPECT_EQ(frames, 1640625u);
    }
}

TEST(XmMixer, ScaleOfOneChannel) {
    // A constant +127 at full volume: gains 2,048 a side at the centre, 4,096 on one side at
    // panning 0. Frame = (127 x gain >> 8) >> 4 + 2048: 1,016 >> 4 = 63 and 2,032 >> 4 = 127.
    Sample flat;
    flat.values.assign(1000, 127);
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, instrumentOf(flat))), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.frame(), std::make_pair(2048 + 63, 2048 + 63));
    ASSERT_EQ(run.load(songWith({cell(C4, 1, 0, '8', 0)}, instrumentOf(flat))), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    EXPECT_EQ(run.frame(), std::make_pair(2048 + 127, 2048));
}

TEST(XmMixer, LoopsStayInsideAndUnloopedSamplesEnd) {
    Sample looped = square(100, 5);
    looped.loopType = 1;
    looped.loopStart = 40;
    looped.loopLength = 20;
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(note(7, 0), 1)}, instrumentOf(looped))), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    for (int f = 0; f < 5000; ++f) {
        run.frame();
        // After a frame the position may lie up to one step (under two values) past the end.
        ASSERT_LT(run.voice(0).position >> XM_FRACTION_BITS, 60u + 2u);
    }
    EXPECT_NE(run.voice(0).step, 0u);
    Sample once = square(100, 5);
    ASSERT_EQ(run.load(songWith({cell(note(7, 0), 1)}, instrumentOf(once))), XM_LOAD_OK);
    ASSERT_TRUE(run.ticks(1));
    for (int f = 0; f < 5000; ++f) run.frame();
    EXPECT_EQ(run.voice(0).step, 0u);
    EXPECT_EQ(run.frame(), std::make_pair(2048, 2048));
    ASSERT_TRUE(run.ticks(1));  // the next tick leaves the ended voice silent
    EXPECT_EQ(run.voice(0).step, 0u);
}

TEST(XmMixer, ChannelsBeyondTheBuildAreNotPlayed) {
    Sample flat;
    flat.values.assign(1000, 127);
    Song song = songWith({}, instrumentOf(flat));
    song.channels = 32;
    song.patterns[0].at(0, 31, cell(C4, 1));
    XmRun run;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    EXPECT_EQ(Xm.playedChannels, ZR_MAX_CHANNELS);
    ASSERT_TRUE(run.ticks(1));
    const auto frame = run.frame();
    if (ZR_MAX_CHANNELS < 32) {
        EXPECT_EQ(frame, std::make_pair(2048, 2048));
    } else {
        EXPECT_NE(frame, std::make_pair(2048, 2048));
    }
}

// The block mixer against the frame mixer over random voices: for each trial a random image and
// voices of random samples (from one value to thousands, looped or not, some ending at the
// image's last byte), positions inside, at and beyond the end, steps up to eight values a frame,
// gains up to a full voice's (4,096, as the engine sets them), channels muted now and then;
// a random run of 1 to 511 frames at a random ring slot. The frame mixer runs that many times,
// the block mixer once from the same state: the frames and every voice must be the same.
TEST(XmMixer, BlockMixerMatchesFrameMixerOverRandomVoices) {
    std::mt19937 rng(24);
    const auto below = [&rng](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    std::vector<uint8_t> image(20000);
    for (uint8_t& b : image) b = static_cast<uint8_t>(below(256));
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    const auto size = static_cast<uint32_t>(image.size());
    for (uint32_t trial = 0; trial < 3000; ++trial) {
        ZR_XM_Reset();
        ZR_Mix_Reset();
        Xm.playedChannels = static_cast<uint8_t>(1 + below(ZR_MAX_CHANNELS));
        for (uint32_t c = 0; c < Xm.playedChannels; ++c) {
            XM_Voice_t& v = Xm_player.voice[c];
            v.length = below(5) == 0 ? 1 + below(24) : 1 + below(3000);
            v.begin = below(4) == 0 ? size - v.length : below(size - v.length + 1);
            if (below(2) == 0) {
                v.loopStart = below(v.length);
                v.loopLength = v.length - v.loopStart;
            }
            const uint32_t index = below(8) == 0 ? v.length + below(40) : below(v.length);
            v.position = (index << XM_FRACTION_BITS) | below(1u << XM_FRACTION_BITS);
            v.step = below(10) == 0 ? 0 : below(4) == 0 ? 1 + below(8u << XM_FRACTION_BITS) : 1 + below(4096);
            v.gainLeft = static_cast<int32_t>(below(4097));
            v.gainRight = below(6) == 0 ? 0 : static_cast<int32_t>(below(4097));
        }
        if (below(4) == 0) {
            MixControl.muteMask = static_cast<uint32_t>(rng());  // bits beyond the channels mute nothing
            MixControl.busy = 1;
        }
        const uint32_t frames = 1 + below(ZR_RING_SIZE - 1);
        const uint32_t slot = below(ZR_RING_SIZE - frames + 1);
        const xm_player_t voices = Xm_player;
        const mixControl_t control = MixControl;
        const auto mix = [&](bool block) {
            SoundBuffer.writePos = static_cast<uint16_t>(slot);
            SoundBuffer.readPos = static_cast<uint16_t>(slot);
            Xm_player = voices;
            MixControl = control;
            if (block) {
                ZR_XM_MixerBlock(&file, frames);
            } else {
                for (uint32_t f = 0; f < frames; ++f) ZR_XM_Mixer(&file);
            }
            std::vector<uint16_t> out(SoundBuffer.left + slot, SoundBuffer.left + slot + frames);
            out.insert(out.end(), SoundBuffer.right + slot, SoundBuffer.right + slot + frames);
            return out;
        };
        const std::vector<uint16_t> expected = mix(false);
        const xm_player_t after = Xm_player;
        ASSERT_EQ(mix(true), expected) << "trial " << trial << ", " << frames << " frames";
        for (uint32_t c = 0; c < Xm.playedChannels; ++c) {
            const XM_Voice_t &want = after.voice[c], &got = Xm_player.voice[c];
            ASSERT_EQ(got.position, want.position) << "trial " << trial << ", voice " << c;
            ASSERT_EQ(got.step, want.step) << "trial " << trial << ", voice " << c;
            ASSERT_EQ(got.length, want.length) << "trial " << trial << ", voice " << c;
        }
    }
}

}  // namespace

namespace {

TEST(XmSampleEffect, LendsTheInstrumentsC4Sample) {
    // Instrument 1's keymap gives C-4 sample 1 (of two): its values as packed, its forward loop,
    // its volume, and the step of C-4 with its relative note +12 (an octave up: 1,670 in the
    // voices' 20.12, 417 in the effect voices' 22.10).
    Instrument ins;
    ins.samples = {square(100), square(300)};
    ins.samples[1].loopType = 1;
    ins.samples[1].loopStart = 10;
    ins.samples[1].loopLength = 50;
    ins.samples[1].volume = 40;
    ins.samples[1].relativeNote = 12;
    ins.keymap[C4 - 1] = 1;
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, ins)), XM_LOAD_OK);
    ZR_Effect_t effect{};
    ASSERT_EQ(ZR_XM_SampleEffect(&run.file, 1, &effect), 0);
    EXPECT_EQ(effect.data, run.image.data() + xm_sampleData(0) + 100);
    EXPECT_EQ(effect.length, 60u);  // nothing after the loop is kept
    EXPECT_EQ(effect.loopBegin, 10u);
    EXPECT_EQ(effect.loopLength, 50u);
    EXPECT_EQ(effect.volume, 40);
    EXPECT_EQ(effect.step, 417);
    EXPECT_EQ(effect.isUnsigned, 0);
    EXPECT_EQ(ZR_XM_SampleEffect(&run.file, 2, &effect), 1);  // no instrument 2
    EXPECT_EQ(ZR_XM_SampleEffect(&run.file, 0, &effect), 1);
}

}  // namespace
