// S3M row and tick commands, with the worked figures: each case builds a small module, plays
// it tick by tick and looks at what reaches the sequencer record and the Mixer.
#include <gtest/gtest.h>

#include <functional>

#include "support/s3m_builder.h"

using namespace s3m_test;

namespace {

// The steps below are 357,376 / period, rounded down (8,363 Hz x 1,712 over the output rate, in
// 1/1024 of a sample per frame): C-4 (1712) steps 208, C#4 (1616) 221.
constexpr uint16_t C4_STEP = 208, CS4_STEP = 221;
constexpr uint8_t CS4 = note(4, 1);  // period 1616

// A 3000-sample flat sound whose loop spans the whole sample, so it does not run out during a
// test. The default c2spd of 8363 leaves the table periods unchanged, so C-4 gives 1712.
Instrument longSample(uint8_t volume = 64, uint32_t c2spd = 8363) {
    Instrument ins;
    ins.data = flatSample(3000);
    ins.flags = 1;
    ins.loopEnd = 3000;
    ins.volume = volume;
    ins.c2spd = c2spd;
    return ins;
}

// Fixture for tests that fill in the module b, load it with start() and then step e tick by tick.
// Results are read from two places: S3m_player, which holds the sequencer's own record, and Mixer,
// which holds what is handed on for sounding. Several commands change one and not the other, so
// the tests often check both.
class S3mCommands : public testing::Test {
protected:
    Builder b;
    Engine e;
    s3m_player_t& p = S3m_player;

    // The second instrument's default volume of 33 differs from the first one's 64, so a switch of
    // instrument shows up in the volume as well as in the sample number.
    S3mCommands() {
        b.speed = 6;
        b.instruments = {longSample(), longSample(33)};
    }
    // Looks up the first pattern afresh at each call, so it stays valid after a test has assigned
    // a new list to b.patterns. A reference kept from before such an assignment would not.
    Pattern& pat() { return b.patterns[0]; }
    // Loads the module as b stands at this moment, so cells, speed and instruments must be set
    // first. The table-driven tests call it once per case to begin again from the first row.
    void start() { ASSERT_EQ(e.load(b), S3M_LOAD_OK); }

    // Runs `n` ticks; `before` runs before each and `f` records after each.
    template <class F>
    auto record(int n, F f, std::function<void()> before = {}) {
        // The element type is whatever f returns. The recorders therefore cast to int, which lets
        // the result be compared directly with a std::vector<int> of expected values.
        std::vector<decltype(f())> out;
        for (int i = 0; i < n; ++i) {
            if (before) before();
            e.tick();
            out.push_back(f());
        }
        return out;
    }
    // The volume in the sequencer's record, which slides change but tremolo and tremor leave
    // alone.
    std::vector<int> volumes(int n) {
        return record(n, [] { return int(S3m_player.volume[0]); });
    }
    // The volume handed to the mixer. Under tremolo and tremor it departs from the record, which
    // keeps the volume they swing around or return to.
    std::vector<int> mixerVolumes(int n) {
        return record(n, [] { return int(Mixer.channelVolume[0]); });
    }
    // The period that is sounding now, after slides. A tone portamento's target is kept apart from
    // it in portamentoNote, and vibrato and arpeggio do not show here.
    std::vector<int> periods(int n) {
        return record(n, [] { return int(S3m_player.lastAmigaPeriod[0]); });
    }
    // The mixer's step, where vibrato and arpeggio do show. Steps are rounded down, so nearby
    // periods can share one: 1712 and 1714 both give 208.
    std::vector<int> steps(int n) {
        return record(n, [] { return int(Mixer.channelFrequency[0]); });
    }
};

// --- volume ------------------------------------------------------------------------------------

struct SlideCase {
    const char* name;
    char letter;
    uint8_t parameter;
    bool fast;
    uint8_t startVolume;
    std::vector<int> volumes;  // after ticks 0..5 of the row holding the command
};

// A plain slide skips the row's first tick unless the fast flag is set: D05 takes 64 down to 39
// over five ticks, or to 34 over six when fast. A fine slide (F in one nibble, the other not 0)
// acts once, on the first tick. D0F reads as both: fast, it takes 40 to 25 on the first tick, then
// to 10, then stops at 0.
TEST_F(S3mCommands, VolumeSlides) {
    const SlideCase cases[] = {
        {"D05", 'D', 0x05, false, 64, {64, 59, 54, 49, 44, 39}},
        {"D05 fast", 'D', 0x05, true, 64, {59, 54, 49, 44, 39, 34}},
        {"D50 up, clamped at 64", 'D', 0x50, false, 50, {50, 55, 60, 64, 64, 64}},
        {"DF5 fine down", 'D', 0xF5, false, 40, {35, 35, 35, 35, 35, 35}},
        {"D5F fine up", 'D', 0x5F, false, 40, {45, 45, 45, 45, 45, 45}},
        {"DFF fine up by 15", 'D', 0xFF, true, 40, {55, 55, 55, 55, 55, 55}},
        {"D0F fast: fine up by 0, then down by 15", 'D', 0x0F, true, 40, {25, 10, 0, 0, 0, 0}},
        {"DF0 plain up by 15", 'D', 0xF0, false, 10, {10, 25, 40, 55, 64, 64}},
        {"DF0 fast", 'D', 0xF0, true, 10, {25, 40, 55, 64, 64, 64}},
        {"D35 both nibbles: nothing", 'D', 0x35, true, 40, {40, 40, 40, 40, 40, 40}},
        {"K03 fast: no slide on the first tick", 'K', 0x03, true, 40, {40, 37, 34, 31, 28, 25}},
        {"L03 fast: no slide on the first tick", 'L', 0x03, true, 40, {40, 37, 34, 31, 28, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A whole new builder for each case, so neither the cells nor the flags of the case before
        // carry over. The fixture's settings are lost with it and have to be set again.
        b = Builder{};
        b.speed = 6;
        b.instruments = {longSample()};
        // Bit 0x40 of the module's flags turns on fast slides, in which D also acts on the first
        // tick of a row. K and L still skip that tick.
        b.flags = c.fast ? 0x40 : 0;
        pat().at(0, on(0).withNote(C4, 1).withVolume(c.startVolume)).at(1, on(0).withCommand(c.letter, c.parameter));
        start();
        // Plays out row 0, six ticks at speed 6, so the recording below starts on the first tick
        // of the row with the command.
        e.ticks(6);
        std::vector<int> mixer;
        const auto vols = record(6, [&] {
            mixer.push_back(Mixer.channelVolume[0]);
            return int(p.volume[0]);
        });
        EXPECT_EQ(vols, c.volumes);
        // The mixer gets the new volume on the same tick as the record, not one tick later.
        EXPECT_EQ(mixer, c.volumes);
    }
}

// D and K share one memory, and a parameter of 0 recalls it. With two ticks to a row, D03 gives
// 40, 37; D00 repeats it for 37, 34; K20 gives 34, 36; and the last D00 now recalls K's 20, going
// up to 38.
TEST_F(S3mCommands, VolumeSlideMemory) {
    b.speed = 2;
    pat()
        .at(0, on(0).withNote(C4, 1).withVolume(40).withCommand('D', 0x03))
        .at(1, on(0).withCommand('D', 0x00))
        .at(2, on(0).withCommand('K', 0x20))
        .at(3, on(0).withCommand('D', 0x00));
    start();
    EXPECT_EQ(volumes(8), (std::vector<int>{40, 37, 37, 34, 34, 36, 36, 38}));
}

TEST_F(S3mCommands, InstrumentNoteAndVolumeColumn) {
    b.instruments[0].volume = 200;  // taken as 64 when loaded
    pat()
        .at(0, on(0).withNote(C4, 1))
        .at(1, on(0).withNote(C4, 1).withVolume(20))
        .at(2, on(0).withNote(NOTE_OFF_BYTE, 1).withVolume(20))
        .at(3, on(0).withNote(NO_NOTE_BYTE, 2))
        .at(4, on(0).withVolume(65))
        .at(5, on(0).withNote(0x9F, 0));  // damaged note value 123: no note
    // At speed 1 a row lasts one tick, so the six tick() calls below play rows 0 to 5 in turn.
    b.speed = 1;
    start();
    e.tick();
    EXPECT_EQ(Mixer.channelVolume[0], 64);
    EXPECT_EQ(p.volume[0], 64);
    // A marker value. A note start sets the offset to 0, and any other row must leave the 5000 in
    // place, which tells the two apart.
    Mixer.channelSampleOffset[0] = 5000;
    e.tick();
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u) << "a note restarts the sample";
    EXPECT_EQ(Mixer.channelVolume[0], 20) << "the column wins over the default volume";
    Mixer.channelSampleOffset[0] = 5000;
    e.tick();
    // Note off wins over the volume column, which asks for 20 in the same cell.
    EXPECT_EQ(Mixer.channelVolume[0], 0) << "note off";
    EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP) << "note off does not stop the sample";
    EXPECT_EQ(Mixer.channelSampleOffset[0], 5000u);
    e.tick();
    // Sample numbers count from 0 here, so instrument 2 is sample 1. It brings its default volume
    // of 33 but does not restart the sample.
    EXPECT_EQ(Mixer.channelSampleNumber[0], 1) << "an instrument without a note";
    EXPECT_EQ(Mixer.channelVolume[0], 33);
    EXPECT_EQ(Mixer.channelSampleOffset[0], 5000u);
    e.tick();
    EXPECT_EQ(Mixer.channelVolume[0], 33) << "column 65 is ignored";
    e.tick();
    EXPECT_EQ(Mixer.channelSampleOffset[0], 5000u);
    // Still the C-4 of row 1, 4 x 12 + 0 = 48. The damaged note was not recorded as the last note.
    EXPECT_EQ(p.lastNote[0], 48);
}

// --- pitch -------------------------------------------------------------------------------------

struct PortaCase {
    const char* name;
    char letter;
    uint8_t parameter;
    std::vector<int> periods;  // ticks 0..2 of the row, after C-4 (1712) on the row before
    std::vector<int> steps;    // of those periods
};

// E raises the period and so lowers the pitch; F does the opposite. A plain parameter counts four
// period units per tick after the first: E12 adds 0x12 x 4 = 72, giving 1784 and then 1856. With
// high nibble F the low nibble still counts fours (FF2 takes off 8), with E it counts single units
// (EE2 adds 2), and both act once, on the first tick. EDF is thus the largest plain slide, 223 x 4
// = 892 per tick.
TEST_F(S3mCommands, PortamentoUpAndDown) {
    const PortaCase cases[] = {
        {"EF2 fine", 'E', 0xF2, {1720, 1720, 1720}, {207, 207, 207}},
        {"EE2 extra fine", 'E', 0xE2, {1714, 1714, 1714}, {208, 208, 208}},
        {"E12", 'E', 0x12, {1712, 1784, 1856}, {208, 200, 192}},
        {"E10", 'E', 0x10, {1712, 1776, 1840}, {208, 201, 194}},
        {"FF2 fine", 'F', 0xF2, {1704, 1704, 1704}, {209, 209, 209}},
        {"FE2 extra fine", 'F', 0xE2, {1710, 1710, 1710}, {208, 208, 208}},
        {"F10", 'F', 0x10, {1712, 1648, 1584}, {208, 216, 225}},
        {"EDF", 'E', 0xDF, {1712, 2604, 3496}, {208, 137, 102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.speed = 3;
        // Only the pattern is renewed; the instruments from the fixture serve all cases.
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withNote(C4, 1)).at(1, on(0).withCommand(c.letter, c.parameter));
        start();
        e.ticks(3);
        std::vector<int> st;
        const auto per = record(3, [&] {
            st.push_back(Mixer.channelFrequency[0]);
            return int(p.lastAmigaPeriod[0]);
        });
        EXPECT_EQ(per, c.periods);
        EXPECT_EQ(st, c.steps);
    }
}

// E10 on row 0 adds 64 on its second tick, giving 1776. F00 recalls that 10 from E's memory and
// goes back down to 1712. EF1 then adds 1 x 4 once, giving 1716.
TEST_F(S3mCommands, PortamentoMemoryIsSharedAndFineSlidesRewriteTheStep) {
    b.speed = 2;
    pat()
        .at(0, on(0).withNote(C4, 1).withCommand('E', 0x10))
        .at(1, on(0).withCommand('F', 0x00))
        .at(2, on(0).withCommand('E', 0xF1));
    start();
    EXPECT_EQ(periods(4), (std::vector<int>{1712, 1776, 1776, 1712}));
    e.tick();
    EXPECT_EQ(p.lastAmigaPeriod[0], 1716);
    // Cleared by hand so that the next tick's write can be seen; without this, an unchanged 208
    // would prove nothing.
    Mixer.channelFrequency[0] = 0;
    e.tick();
    EXPECT_EQ(p.lastAmigaPeriod[0], 1716) << "a fine slide adds nothing on later ticks";
    EXPECT_EQ(Mixer.channelFrequency[0], 208) << "but the step is written again";  // period 1716
}

// G takes the note in its cell as a target instead of starting it. From 1712, G08 moves 8 x 4 = 32
// per tick after the first: 1680, 1648, 1616, and then it stays at the target.
TEST_F(S3mCommands, TonePortamento) {
    b.speed = 5;
    pat()
        .at(0, on(0).withNote(C4, 1))
        .at(1, on(0).withNote(CS4, 1).withCommand('G', 0x08))
        .at(2, on(0).withCommand('G', 0));
    start();
    e.ticks(5);
    Mixer.channelSampleOffset[0] = 5000;
    e.tick();
    // The new note's period and the target are in place at once, while lastAmigaPeriod still holds
    // the old pitch that sounds.
    EXPECT_EQ(p.amigaPeriod[0], 1616);
    EXPECT_EQ(p.portamentoNote[0], 1616);
    EXPECT_EQ(p.lastAmigaPeriod[0], 1712);
    EXPECT_EQ(Mixer.channelSampleOffset[0], 5000u) << "G does not restart the sample";
    EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP);
    EXPECT_EQ(periods(4), (std::vector<int>{1680, 1648, 1616, 1616}));
    EXPECT_EQ(Mixer.channelFrequency[0], CS4_STEP);
}

// With no earlier note there is no sounding period to slide from. It stays 0, and so does the
// step, although the target is recorded.
TEST_F(S3mCommands, TonePortamentoWithoutANoteBeforeIsSilent) {
    pat().at(0, on(0).withNote(C4, 1).withCommand('G', 0x08));
    start();
    e.ticks(6);
    EXPECT_EQ(p.lastAmigaPeriod[0], 0);
    EXPECT_EQ(Mixer.channelFrequency[0], 0);
    EXPECT_EQ(p.portamentoNote[0], 1712);
}

struct VibratoCase {
    const char* name;
    char letter;
    uint8_t parameter;
    uint8_t waveform;        // S3x
    std::vector<int> steps;  // on the later ticks of the row
};

// The high nibble of the parameter is the speed and the low one the depth. H8F runs twice as fast
// as H48, so it peaks on the third later tick (1831) where H48 peaks on the fifth (1775). U swings
// a quarter as far as H: 6 units where H gives 24. The first later tick still uses the starting
// position, so a sine begins at the plain period, while a square is at full swing from there.
TEST_F(S3mCommands, Vibrato) {
    const VibratoCase cases[] = {
        // periods 1712, 1736, 1757, 1770, 1775
        {"H48 sine", 'H', 0x48, 0, {208, 205, 203, 201, 201}},
        // periods 1712, 1718, 1723, 1726, 1727
        {"U48 sine, fine", 'U', 0x48, 0, {208, 208, 207, 207, 206}},
        // periods 1712, 1796, 1831, 1796, 1712, 1628
        {"H8F sine into the lower half", 'H', 0x8F, 0, {208, 198, 195, 198, 208, 219}},
        // periods 1712, 1742, 1772, 1802, 1593, 1623
        {"H8F ramp", 'H', 0x8F, 1, {208, 205, 201, 198, 224, 220}},
        // periods 1831 four times, then 1593 twice
        {"H8F square", 'H', 0x8F, 2, {195, 195, 195, 195, 224, 224}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One tick for the start of the row and one for each expected step.
        b.speed = static_cast<uint8_t>(c.steps.size() + 1);
        b.patterns = {Pattern{}};
        pat()
            .at(0, on(0).withNote(C4, 1).withCommand('S', static_cast<uint8_t>(0x30 | c.waveform)))
            .at(1, on(0).withCommand(c.letter, c.parameter));
        start();
        e.ticks(b.speed);
        e.tick();
        EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP) << "first tick keeps the step";
        EXPECT_EQ(steps(static_cast<int>(c.steps.size())), c.steps);
        EXPECT_EQ(p.lastAmigaPeriod[0], 1712) << "vibrato changes only the step";
    }
}

// K goes on with the vibrato that H set up, from where it stands, and slides the volume.
TEST_F(S3mCommands, VibratoGoesOnWithK) {
    // Row 0 leaves the vibrato at its peak, and K carries on down the other side and into the
    // lower half. K01 also takes 1 off the volume on each of the five later ticks, 40 to 35.
    pat().at(0, on(0).withNote(C4, 1).withVolume(40).withCommand('H', 0x48)).at(1, on(0).withCommand('K', 0x01));
    start();
    e.ticks(6);
    e.tick();
    EXPECT_EQ(Mixer.channelFrequency[0], 201) << "K keeps the vibrato's step on the first tick";  // period 1775
    EXPECT_EQ(steps(5), (std::vector<int>{201, 203, 205, 208, 211}));  // periods 1770, 1757, 1736, 1712, 1688
    EXPECT_EQ(p.volume[0], 35);
}

TEST_F(S3mCommands, RowWithoutNotePutsBackTheStep) {
    b.speed = 3;
    pat().at(0, on(0).withNote(C4, 1).withCommand('H', 0x8F)).at(1, on(0).withVolume(30));
    start();
    e.ticks(3);
    // Makes sure the vibrato has really left the step displaced (period 1796, step 198), since
    // otherwise the next check would pass without anything being put back.
    ASSERT_NE(Mixer.channelFrequency[0], C4_STEP);
    e.tick();
    EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP);
    Mixer.channelFrequency[0] = 0;  // as the mixer leaves a sample that has ended
    // These ticks finish row 1 and begin row 2, whose cell is empty.
    e.ticks(3);
    EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP);
}

// J37 cycles through the note, 3 semitones up and 7 semitones up, one per tick. The first tick
// sounds the note itself and is played before recording, so the lists begin with the +3 step. The
// recorded period stays that of the note.
TEST_F(S3mCommands, Arpeggio) {
    struct Case {
        uint32_t c2spd;
        std::vector<int> steps;
    };
    // Periods 1440, 1140, 1712, 1440, 1140 at 8,363 Hz; half of them at 16,726 Hz.
    for (const Case& c : {Case{8363, {248, 313, 208, 248, 313}}, Case{16726, {496, 626, 417, 496, 626}}}) {
        SCOPED_TRACE(c.c2spd);
        b.instruments = {longSample(64, c.c2spd)};
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withNote(C4, 1).withCommand('J', 0x37));
        start();
        e.tick();
        EXPECT_EQ(steps(5), c.steps);
        EXPECT_EQ(p.lastAmigaPeriod[0], c.c2spd == 8363 ? 1712 : 856);
    }
}

// Octave 8, semitone 11 is note 8 x 12 + 11 = 107. The +3 tick finds no period and must write
// nothing, so the marker 1 survives; the next tick has offset 0 and sounds note 107 again.
TEST_F(S3mCommands, ArpeggioBeyondTheTableKeepsTheStep) {
    pat().at(0, on(0).withNote(note(8, 11), 1).withCommand('J', 0x30));
    start();
    e.tick();
    Mixer.channelFrequency[0] = 1;
    e.tick();
    EXPECT_EQ(Mixer.channelFrequency[0], 1) << "107 + 3 lies beyond the table";
    e.tick();
    EXPECT_EQ(Mixer.channelFrequency[0], 6381);  // period 56
}

// --- modulation of the volume --------------------------------------------------------------------

TEST_F(S3mCommands, Tremolo) {
    struct Case {
        const char* name;
        uint8_t waveform;
        std::vector<int> volumes;
    };
    // The swing is added to the volume of 40 and the result is held within 0 to 64. The square
    // wave is therefore at 64 for four ticks and at 0 after that, and the ramp goes 40, 55, then
    // 64 before it drops to 0.
    for (const Case& c : {Case{"square", 2, {64, 64, 64, 64, 0, 0}}, Case{"sine", 0, {40, 64, 64, 64, 40, 0}},
                          Case{"ramp", 1, {40, 55, 64, 64, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        b.speed = 7;
        b.patterns = {Pattern{}};
        pat()
            .at(0, on(0).withNote(C4, 1).withVolume(40).withCommand('S', static_cast<uint8_t>(0x40 | c.waveform)))
            .at(1, on(0).withCommand('R', 0x8F));
        start();
        e.ticks(7);
        // A marker that no waveform produces here, to show that the first tick writes nothing.
        Mixer.channelVolume[0] = 7;
        e.tick();
        EXPECT_EQ(Mixer.channelVolume[0], 7) << "R leaves the mixer volume on the first tick";
        EXPECT_EQ(mixerVolumes(6), c.volumes);
        // The record keeps 40, so the swings do not add up from tick to tick.
        EXPECT_EQ(p.volume[0], 40);
    }
}

// I21 sounds for 2 + 1 = 3 ticks and is silent for 1 + 1 = 2. I00 on the next row recalls the same
// parameter, and the volume of 50 returns after each silence because the record was not touched.
TEST_F(S3mCommands, TremorCountsAcrossRows) {
    b.speed = 5;
    pat().at(0, on(0).withNote(C4, 1).withVolume(50).withCommand('I', 0x21)).at(1, on(0).withCommand('I', 0));
    start();
    EXPECT_EQ(mixerVolumes(10), (std::vector<int>{50, 50, 50, 0, 0, 50, 50, 50, 0, 0}));
    EXPECT_EQ(p.volume[0], 50);
}

struct RetriggerCase {
    const char* name;
    uint8_t parameter;
    uint8_t startVolume;
    std::vector<int> restartTicks;
    std::vector<int> volumes;  // after ticks 1..5
};

// The low nibble is the number of ticks between restarts, the high one the volume change made at
// each. 6 takes two thirds (60, 40, 26), 7 halves, E takes one and a half times, F doubles, 5
// subtracts 16, and 0 and 8 change nothing. Fractions are dropped before the limit of 64 applies:
// 43 x 3 / 2 is 64 and 42 x 3 / 2 is 63.
TEST_F(S3mCommands, Retrigger) {
    const RetriggerCase cases[] = {
        {"Q83", 0x83, 64, {3}, {64, 64, 64, 64, 64}},
        {"Q62 at 60", 0x62, 60, {2, 4}, {60, 40, 40, 26, 26}},
        {"QF3 at 20", 0xF3, 20, {3}, {20, 20, 40, 40, 40}},
        {"QF3 at 64", 0xF3, 64, {3}, {64, 64, 64, 64, 64}},
        {"QE3 at 43", 0xE3, 43, {3}, {43, 43, 64, 64, 64}},
        {"QE3 at 42", 0xE3, 42, {3}, {42, 42, 63, 63, 63}},
        {"Q51 at 20", 0x51, 20, {1, 2, 3, 4, 5}, {4, 0, 0, 0, 0}},
        {"Q71 at 20", 0x71, 20, {1, 2, 3, 4, 5}, {10, 5, 2, 1, 0}},
        {"Q02", 0x02, 30, {2, 4}, {30, 30, 30, 30, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withNote(C4, 1).withVolume(c.startVolume).withCommand('Q', c.parameter));
        start();
        // The first tick starts the note itself, so it is left out of the count of restarts.
        e.tick();
        std::vector<int> restarts, vols;
        for (int t = 1; t <= 5; ++t) {
            // Set again before each tick, so that an offset of 0 afterwards means a restart on
            // exactly this tick.
            Mixer.channelSampleOffset[0] = 777;
            e.tick();
            if (Mixer.channelSampleOffset[0] == 0) restarts.push_back(t);
            vols.push_back(Mixer.channelVolume[0]);
        }
        EXPECT_EQ(restarts, c.restartTicks);
        EXPECT_EQ(vols, c.volumes);
    }
}

// The cut comes on the tick named by the low nibble and works by volume alone. SC0 does nothing,
// and SC7 names a tick that a row of six ticks, 0 to 5, does not reach.
TEST_F(S3mCommands, NoteCut) {
    struct Case {
        uint8_t parameter;
        std::vector<int> volumes;
    };
    for (const Case& c : {Case{0xC3, {50, 50, 50, 0, 0, 0}}, Case{0xC0, {50, 50, 50, 50, 50, 50}},
                          Case{0xC7, {50, 50, 50, 50, 50, 50}}}) {
        SCOPED_TRACE(c.parameter);
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withNote(C4, 1).withVolume(50).withCommand('S', c.parameter));
        start();
        EXPECT_EQ(mixerVolumes(6), c.volumes);
        EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP) << "the sample keeps running";
    }
}

// The low nibble names the tick on which the note starts. With 0, or with a tick beyond the row's
// six, it does not start at all, which startTick marks as -1.
TEST_F(S3mCommands, NoteDelay) {
    struct Case {
        uint8_t parameter;
        int startTick;
    };
    for (const Case& c : {Case{0xD3, 3}, Case{0xD0, -1}, Case{0xD7, -1}}) {
        SCOPED_TRACE(c.parameter);
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withNote(C4, 1).withVolume(50)).at(1, on(0).withNote(CS4, 1).withCommand('S', c.parameter));
        start();
        e.ticks(6);
        Mixer.channelSampleOffset[0] = 9999;
        std::vector<int> offsets, st;
        for (int t = 0; t < 6; ++t) {
            e.tick();
            offsets.push_back(static_cast<int>(Mixer.channelSampleOffset[0]));
            st.push_back(Mixer.channelFrequency[0]);
        }
        for (int t = 0; t < 6; ++t) {
            const bool started = c.startTick >= 0 && t >= c.startTick;
            EXPECT_EQ(offsets[t], started ? 0 : 9999) << "tick " << t;
            EXPECT_EQ(st[t], started ? CS4_STEP : C4_STEP) << "tick " << t;
        }
        // The delayed start also brings the instrument's default volume of 64. If the note does
        // not start, the 50 from the row before remains, though the cell names an instrument.
        EXPECT_EQ(Mixer.channelVolume[0], c.startTick >= 0 ? 64 : 50);
    }
}

// With a delayed note the instrument and the volume column take effect on the first tick, while
// the restart, the new pitch and the default volume wait for the named tick.
TEST_F(S3mCommands, NoteDelayWithInstrumentAndVolumeColumn) {
    pat()
        .at(0, on(0).withNote(C4, 1).withVolume(50))
        .at(1, on(0).withNote(CS4, 2).withVolume(20).withCommand('S', 0xD2))
        .at(2, on(0).withNote(C4, 2).withCommand('S', 0xD2));
    start();
    e.ticks(6);
    Mixer.channelSampleOffset[0] = 9999;
    e.tick();
    EXPECT_EQ(Mixer.channelSampleOffset[0], 9999u);
    EXPECT_EQ(Mixer.channelFrequency[0], C4_STEP);
    EXPECT_EQ(Mixer.channelSampleNumber[0], 1) << "the new instrument already on the first tick";
    EXPECT_EQ(Mixer.channelVolume[0], 20) << "the column, not the default volume";
    e.ticks(2);
    EXPECT_EQ(Mixer.channelSampleOffset[0], 0u);
    EXPECT_EQ(Mixer.channelFrequency[0], CS4_STEP);
    EXPECT_EQ(Mixer.channelVolume[0], 20);
    e.ticks(3);
    e.tick();  // row 2: no column, the default volume waits for the delayed start
    EXPECT_EQ(Mixer.channelVolume[0], 20);
    e.ticks(2);
    EXPECT_EQ(Mixer.channelVolume[0], 33);
}

// SE2 on the second channel holds row 0 for three rows of six ticks in all, and the delayed note
// on the first channel starts anew in each: ticks 3, 3 + 6 and 3 + 12. Row 1 then takes ticks 18
// to 23 and starts nothing.
TEST_F(S3mCommands, PatternDelayRepeatsTheTickCommands) {
    b.setChannels(2);
    pat().at(0, on(0).withNote(C4, 1).withCommand('S', 0xD3)).at(0, on(1).withCommand('S', 0xE2));
    start();
    std::vector<int> starts;
    for (int t = 0; t < 24; ++t) {
        Mixer.channelSampleOffset[0] = 9999;
        e.tick();
        if (Mixer.channelSampleOffset[0] == 0) starts.push_back(t);
    }
    EXPECT_EQ(starts, (std::vector<int>{3, 9, 15})) << "the row is held for two more rows";
    EXPECT_EQ(p.lastRow, 1);
}

// --- song steering -----------------------------------------------------------------------------

struct JumpCase {
    const char* name;
    std::vector<std::pair<uint8_t, std::pair<char, uint8_t>>> cells;  // file channel, command
    // The position to be played next, as it stands after the first tick of row 0.
    int orderIndex, row;
};

// Channels are handled in order, so a later command can override an earlier one: B sets the row to
// 0, which C10 before it loses and C10 after it replaces. C's parameter is read as two decimal
// digits, high x 10 + low, so C1A is row 20; results above 63 become row 0. A second C changes the
// row but does not advance the order again.
TEST_F(S3mCommands, OrderJumpAndPatternBreak) {
    const JumpCase cases[] = {
        {"B03 then C10", {{0, {'B', 0x03}}, {2, {'C', 0x10}}}, 3, 10},
        {"C10 then B03", {{0, {'C', 0x10}}, {2, {'B', 0x03}}}, 3, 0},
        {"C15", {{1, {'C', 0x15}}}, 1, 15},
        {"C1A", {{1, {'C', 0x1A}}}, 1, 20},
        {"C70", {{1, {'C', 0x70}}}, 1, 0},
        {"C63", {{1, {'C', 0x63}}}, 1, 63},
        {"C64", {{1, {'C', 0x64}}}, 1, 0},
        {"two C's advance once", {{0, {'C', 0x05}}, {1, {'C', 0x10}}}, 1, 10},
        {"B beyond the song length", {{0, {'B', 0x09}}}, 0, 0},
        {"B02", {{2, {'B', 0x02}}}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.setChannels(3);
        // Five positions, so that order 3 exists as a jump target and order 9 does not.
        b.orders = {0, 0, 0, 0, 0};
        b.patterns = {Pattern{}};
        for (const auto& [channel, command] : c.cells)
            pat().at(0, on(channel).withCommand(command.first, command.second));
        start();
        e.tick();
        EXPECT_EQ(p.orderIndex, c.orderIndex);
        EXPECT_EQ(p.row, c.row);
    }
}

TEST_F(S3mCommands, BreakOnTheLastPositionWrapsAndTheSongGoesOn) {
    b.speed = 1;
    b.orders = {0, 0};
    pat().at(10, on(0).withCommand('C', 0x05));
    start();
    // Eleven calls play rows 0 to 10 of the first position. The break leads to row 5 of the
    // second, whose rows 5 to 10 take six more, 17 in all. The second break then has to wrap to
    // position 0.
    for (int call = 1; call <= 17; ++call) ASSERT_EQ(e.tick(0), 0);
    EXPECT_EQ(p.oldOrderIndex, 1);
    EXPECT_EQ(p.lastRow, 10);
    EXPECT_EQ(p.orderIndex, 0);
    EXPECT_EQ(p.row, 5);
    for (int call = 0; call < 500; ++call) ASSERT_EQ(e.tick(0), 0) << "the song never ends";
}

// SB0 marks the start of the loop and SBx goes back to it x times, so SB2 has rows 4 to 7 played
// three times. After the last pass the song carries on with the next row.
TEST_F(S3mCommands, PatternLoop) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> loops;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"SB0 on row 4, SB2 on row 7", {{4, 0xB0}, {7, 0xB2}}, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9}},
        {"SB1 without a start goes to row 0", {{3, 0xB1}}, {0, 1, 2, 3, 0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.speed = 1;
        b.setChannels(2);
        b.patterns = {Pattern{}};
        for (const auto& [row, parameter] : c.loops) pat().at(row, on(0).withCommand('S', parameter));
        start();
        EXPECT_EQ(record(static_cast<int>(c.rows.size()), [] { return int(S3m_player.lastRow); }), c.rows);
    }
}

TEST_F(S3mCommands, SpeedAndTempo) {
    pat().at(0, on(0).withCommand('A', 0x03)).at(1, on(0).withCommand('T', 0x7D)).at(2, on(1).withCommand('T', 0x20));
    start();
    std::vector<int> starts, ticks;
    // p.row already names the next row once a row has begun, so a change in it marks the call that
    // started a new row.
    uint8_t row = p.row;
    for (int call = 1; call <= 7; ++call) {
        e.tick();
        if (p.row != row) {
            starts.push_back(call);
            // Read after the tick, so it includes a tempo command on the row that has just begun.
            // A03 likewise counts for its own row, which puts the row starts three calls apart
            // from the beginning.
            ticks.push_back(p.samplesPerTick);
        }
        row = p.row;
    }
    EXPECT_EQ(starts, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(ticks, (std::vector<int>{820, 820, 3417}));
}

TEST_F(S3mCommands, SetFinetuneChangesTheInstrument) {
    b.setChannels(2);
    b.instruments = {longSample(), longSample(), longSample()};
    pat().at(0, on(0).withNote(C4, 3).withCommand('S', 0x21)).at(1, on(1).withNote(C4, 3));
    start();
    e.tick();
    EXPECT_EQ(p.amigaPeriod[0], 1712) << "the note in the same cell has the old rate";
    EXPECT_EQ(S3m.instruments[2].middleC, 8413);
    e.ticks(6);
    // The new rate applies to the next note on the same instrument, even on another channel. A
    // higher rate shortens the period: 1712 x 8363 / 8413 is 1701, rounded down.
    EXPECT_EQ(p.amigaPeriod[1], 1712 * 8363 / 8413);
}

TEST_F(S3mCommands, Panning) {
    struct Case {
        uint8_t parameter;
        uint8_t panning;
    };
    // SAx has its two halves exchanged: values below 8 go up by 8 (3 becomes 11) and the others go
    // down by 8 (12 becomes 4). S8x is taken as it is.
    for (const Case c : {Case{0xA3, 11}, Case{0xAC, 4}, Case{0xA8, 0}, Case{0xA7, 15}, Case{0x8F, 15}, Case{0x80, 0}}) {
        SCOPED_TRACE(c.parameter);
        b.patterns = {Pattern{}};
        pat().at(0, on(0).withCommand('S', c.parameter));
        start();
        e.tick();
        EXPECT_EQ(Mixer.channelPanning[0], c.panning);
    }
}

// waveControl holds the vibrato's setting (S3x) in its low nibble and the tremolo's (S4x) in its
// high one, and setting one leaves the other. S38 followed by S41 gives 0x18. Bit 3 of a nibble
// lets that position run on through a new note; without it the note sets the position to 0.
TEST_F(S3mCommands, WaveformRestartBits) {
    struct Case {
        uint8_t first, second;
        uint8_t waveControl;
        bool keepsVibrato, keepsTremolo;
    };
    for (const Case c : {Case{0x38, 0x30, 0x00, false, false}, Case{0x38, 0x41, 0x18, false, true},
                         Case{0x48, 0x31, 0x81, true, false}, Case{0x4F, 0x3F, 0xFF, true, true}}) {
        SCOPED_TRACE(testing::Message() << int(c.first) << " " << int(c.second));
        b.speed = 1;
        b.patterns = {Pattern{}};
        pat()
            .at(0, on(0).withCommand('S', c.first))
            .at(1, on(0).withCommand('S', c.second))
            .at(2, on(0).withNote(C4, 1));
        start();
        e.ticks(2);
        EXPECT_EQ(p.waveControl[0], c.waveControl);
        // Nonzero positions planted just before the note on row 2, so that a reset can be told
        // from a position that was kept.
        p.vibratoPos[0] = 7;
        p.tremoloPos[0] = -5;
        e.tick();
        EXPECT_EQ(p.vibratoPos[0], c.keepsVibrato ? 7 : 0);
        EXPECT_EQ(p.tremoloPos[0], c.keepsTremolo ? -5 : 0);
    }
}

// The parameter counts blocks of 256 samples, and the mixer's offset is in 1/1024 of a sample: O02
// gives 2 x 256 x 1024. O80 would be sample 32768, so it is held at the sample's end, 3000.
// Without a note in the cell the offset is left alone.
TEST_F(S3mCommands, SampleOffset) {
    struct Case {
        const char* name;
        Entry cell;
        uint32_t offset;
    };
    const Case cases[] = {
        {"O02", on(0).withNote(C4, 1).withCommand('O', 0x02), 512 * 1024},
        {"O80 beyond a 3000-byte sample", on(0).withNote(C4, 1).withCommand('O', 0x80), 3000 * 1024},
        {"O00", on(0).withNote(C4, 1).withCommand('O', 0x00), 0},
        {"O02 without a note", on(0).withCommand('O', 0x02), 4444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.patterns = {Pattern{}};
        pat().at(0, c.cell);
        start();
        Mixer.channelSampleOffset[0] = 4444;
        e.tick();
        EXPECT_EQ(Mixer.channelSampleOffset[0], c.offset);
    }
}

}  // namespace
