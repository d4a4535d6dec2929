// The exact option, played on the engines and the mix layer built with it: tick lengths that do
// not drift, steps from the trackers' clocks, the trackers' pan laws, and output rounded to the
// DAC's 12 bits. Each case is a small module built here; the expected values are worked out in
// the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

static_assert(ZR_EXACT, "these fixtures play the exact option's engines");

namespace {

using zr_test::ModBuilder;
using zr_test::ModCell;
using zr_test::ModImage;

struct Frame {
    int left, right;  // the DAC values less 2048
    bool operator==(const Frame&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Frame& f) { return o << "(" << f.left << "," << f.right << ")"; }

// The 40th frame of an S3M engine (see ModRig::frame).
std::pair<uint16_t, uint16_t> fortiethFrame(s3m_test::Engine& e) {
    for (int i = 0; i < 39; ++i) e.frame();
    return e.frame();
}

Frame lastFrame() {
    const uint16_t at = static_cast<uint16_t>((SoundBuffer.writePos + ZR_RING_SIZE - 1) % ZR_RING_SIZE);
    return {SoundBuffer.left[at] - 2048, SoundBuffer.right[at] - 2048};
}

// A MOD image played straight on the engine, its records and the mix layer as at power-on.
struct ModRig {
    ModImage img;
    explicit ModRig(const ModBuilder& b) : img(b.build()) {
        ZR_MOD_Reset();
        ZR_Mix_Reset();
        EXPECT_EQ(ZR_MOD_Init(&img.file), MOD_LOAD_OK);
    }
    uint16_t tick() {
        ZR_MOD_Play(&img.file, 1);
        return ZR_MOD_SamplesPerTick();
    }
    // The 40th frame: by then the note's volume ramp (32 frames) is over and the channel's
    // pointer has left the byte before the sample (the first frames interpolate from it at the
    // slow steps used here).
    Frame frame() { return frames(40).back(); }
    std::vector<Frame> frames(int n) {
        std::vector<Frame> out;
        for (int i = 0; i < n; ++i) {
            ZR_Ring_Reset();
            ZR_MOD_Mixer(&img.file);
            out.push_back(lastFrame());
        }
        return out;
    }
};

// A sample whose every byte is `value`: its interpolated value is exact whatever the position.
zr_test::ModSampleDesc flat(int8_t value) { return zr_test::flatSample(4000, value); }

ModCell noteWith(uint16_t period, uint16_t fx = 0) { return zr_test::note(period).sample(1).fx(fx); }

constexpr double kFrameRate = 41015.625;

// ---- Tick lengths -------------------------------------------------------------------------

// A tick lasts 2.5 / T seconds, 2.5 x 41,015.625 / T = 1,640,625 / (16 T) frames: n ticks at one
// tempo take floor(n x 1,640,625 / (16 T)) frames, each tick the whole part or one more.
//   T 125: 820.3125 a tick (the default state's 41015 / 50 = 820 runs 0.04 % fast)
//   T 126: 813.79... (the default state's 820 again: 0.76 % slow)
//   T 131: 782.74... (41015 / 52 = 788: 0.67 % slow)
//   T 32:  3204.34...   T 255: 402.11...
TEST(ExactTicks, ModTicksCarryTheirRemainder) {
    for (const uint8_t tempo : {125, 126, 131, 150, 32, 33, 200, 255}) {
        SCOPED_TRACE(testing::Message() << "tempo " << int(tempo));
        ModBuilder b(4);
        b.sample(1, flat(0));
        b.at(0, 0, 0, zr_test::effect(static_cast<uint16_t>(0xF00 | tempo)));
        ModRig rig(b);
        constexpr uint64_t ticks = 5000;
        const uint32_t whole = 1640625u / (16u * tempo);
        uint64_t frames = 0;
        for (uint64_t n = 1; n <= ticks; ++n) {
            const uint16_t length = rig.tick();
            ASSERT_TRUE(length == whole || length == whole + 1) << "tick " << n << ": " << length;
            frames += length;
            ASSERT_EQ(frames, n * 1640625u / (16u * tempo)) << "after tick " << n;
        }
    }
}

// The S3M header's tempo and T: the same law. A T below 32 (T10 here) is ignored, as Scream
// Tracker ignores it: the header's 125 stays, 820.3125 a tick.
TEST(ExactTicks, S3mHeaderTempoAndTCommand) {
    struct Case {
        uint8_t header;
        int command;  // T's parameter on row 0, -1 none
        uint32_t tempo;
    } cases[] = {{125, -1, 125}, {150, -1, 150}, {125, 0x91, 0x91}, {137, 0x10, 137}, {125, 0x20, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << int(c.header) << " T " << c.command);
        s3m_test::Builder b;
        b.tempo = c.header;
        if (c.command >= 0) b.patterns[0].at(0, s3m_test::on(0).withCommand('T', static_cast<uint8_t>(c.command)));
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        uint64_t frames = 0;
        for (uint64_t n = 1; n <= 3000; ++n) {
            e.tick();
            frames += ZR_S3M_SamplesPerTick();
            ASSERT_EQ(frames, n * 1640625u / (16u * c.tempo)) << "after tick " << n;
        }
    }
}

// A tempo change carries the remainder on: the frames of the ticks at the first tempo end within
// a frame of their exact length, and the second tempo's ticks follow from there.
TEST(ExactTicks, ATempoChangeKeepsTheTime) {
    ModBuilder b(4);
    b.sample(1, flat(0));
    b.at(0, 0, 0, zr_test::effect(0xF7D));  // 125
    b.at(0, 1, 0, zr_test::effect(0xF83));  // 131 from row 1 on (tick 7)
    ModRig rig(b);
    uint64_t frames = 0;
    for (int n = 1; n <= 6; ++n) frames += rig.tick();
    EXPECT_EQ(frames, 4921u);                             // 6 x 820.3125 = 4921.875
    for (int n = 1; n <= 300; ++n) frames += rig.tick();  // rows 1 to 50
    // 4921.875 + 300 x 1,640,625 / 2096 = 4921.875 + 234,822.57 = 239,744.44
    EXPECT_EQ(frames, 239744u);
}

// ---- Steps --------------------------------------------------------------------------------

// The MOD step is the PAL Amiga's 3,546,895 Hz over the period, per frame, in 17.15, rounded:
//   C-2, period 428: 3,546,895 / 428 / 41,015.625 x 32,768 = 6,620.72 -> 6,621
//   C-1, 856: 3,310.36 -> 3,310     B-3, 113: 25,076.71 -> 25,077     C-3, 214: 13,241.44 -> 13,241
//   C-1 at fine-tune -8, 907: 3,124.22 -> 3,124
TEST(ExactSteps, ModStepsFromThePalClock) {
    struct Case {
        uint16_t period;
        uint8_t fineTuneByte;
        uint32_t step;
    } cases[] = {{428, 0, 6621}, {856, 0, 3310}, {113, 0, 25077}, {214, 0, 13241}, {856, 8, 3124}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << c.period);
        ModBuilder b(4);
        zr_test::ModSampleDesc s = flat(10);
        s.fineTuneByte = c.fineTuneByte;
        b.sample(1, s);
        b.at(0, 0, 0, noteWith(c.period));
        ModRig rig(b);
        rig.tick();
        EXPECT_EQ(Mixer.channelFrequency[0], c.step);
    }
}

// Every period of the table within half a cent of the PAL clock's pitch.
TEST(ExactSteps, EveryModPeriodWithinHalfACent) {
    for (uint16_t i = 0; i < MOD_NUMBER_OF_PERIODS; ++i) {
        const uint16_t period = mod_amigaPeriods[i];
        const double exact = 3546895.0 / period / kFrameRate * 32768.0;
        const double step = zr_periodToStep(2833668, period);
        EXPECT_LE(std::fabs(1200.0 * std::log2(step / exact)), 0.5) << "period " << period;
    }
}

// The S3M step: Scream Tracker's 14,317,456 Hz (8,363 x 1,712) over the period, the period the
// note's with the instrument's middle-C rate, rounded:
//   C-4 at 8,363 Hz: period 1,712, 8,363 Hz / 41,015.625 x 32,768 = 6,681.33 -> 6,681
//   C-5 at 8,363 Hz: 856 -> 13,362.65 -> 13,363
//   C-4 at 16,726 Hz: 1,712 x 8,363 / 16,726 = 856 -> 13,363
//   C-4 at 22,050 Hz: 649.32 -> 649 -> 17,624.70 -> 17,625
TEST(ExactSteps, S3mStepsFromTheScreamTrackerClock) {
    struct Case {
        uint8_t noteByte;
        uint32_t rate;
        uint32_t step;
    } cases[] = {{0x40, 8363, 6681}, {0x50, 8363, 13363}, {0x40, 16726, 13363}, {0x40, 22050, 17625}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << std::hex << int(c.noteByte) << std::dec << " at " << c.rate);
        s3m_test::Builder b;
        s3m_test::Instrument ins;
        ins.data = s3m_test::flatSample(4000, 150);
        ins.c2spd = c.rate;
        b.instruments = {ins};
        b.patterns[0].at(0, s3m_test::on(0).withNote(c.noteByte, 1));
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.tick();
        EXPECT_EQ(Mixer.channelFrequency[0], c.step);
    }
}

// ---- Pan laws -----------------------------------------------------------------------------

// A byte of 64 at volume 64 reaches the DAC as 256 at full gain (a quarter of the full scale of
// +-512 that one channel has); each side gets 256 x its gain / 256, so the DAC values less 2048
// are the gains themselves: left + right = 256 at every pan.

// MOD channels 0 and 3 of each four on the left, 1 and 2 on the right, at a stereo separation
// of 50 %: pans 40 and C0, right = 64 and 193 (pan + pan / 128).
TEST(ExactPan, ModChannelsLeftRightRightLeft) {
    const Frame want[] = {{192, 64}, {63, 193}, {63, 193}, {192, 64}, {192, 64}, {63, 193}, {63, 193}, {192, 64}};
    for (uint8_t channel = 0; channel < 8; ++channel) {
        ModBuilder b(8);
        b.sample(1, flat(64));
        b.at(0, 0, channel, noteWith(428));
        ModRig rig(b);
        rig.tick();
        EXPECT_EQ(rig.frame(), want[channel]) << "channel " << int(channel);
    }
}

// 8xx from 00 (left) to FF (right); in a module whose 8xx never pass 80, from 00 to 80 (the
// parameter doubled). E8x from 0 to F (x times 17) in both. Right = pan + pan / 128:
//   full range: 800 (256, 0)   8FF (0, 256)   880: right 129, left 127   840: right 64
//   up to 80:   800 (256, 0)   880: 255 -> (0, 256)   840: 128 -> right 129   820: 64
//   E80 left   E8F: 255 -> right   E88: 136 -> right 137, left 119
TEST(ExactPan, ModPanningCommands) {
    struct Case {
        bool fullRange;  // an 8FF elsewhere in the song
        uint16_t fx;
        Frame want;
    } cases[] = {{true, 0x800, {256, 0}},    {true, 0x8FF, {0, 256}},   {true, 0x880, {127, 129}},
                 {true, 0x840, {192, 64}},   {false, 0x800, {256, 0}},  {false, 0x880, {0, 256}},
                 {false, 0x840, {127, 129}}, {false, 0x820, {192, 64}}, {true, 0xE80, {256, 0}},
                 {false, 0xE8F, {0, 256}},   {true, 0xE88, {119, 137}}};
    for (const Case& c : cases) {
        ModBuilder b(4);
        b.sample(1, flat(64));
        b.at(0, 0, 1, noteWith(428, c.fx));  // channel 1 starts on the right
        if (c.fullRange) b.at(0, 40, 3, zr_test::effect(0x8FF));
        ModRig rig(b);
        rig.tick();
        EXPECT_EQ(rig.frame(), c.want) << std::hex << c.fx << (c.fullRange ? " in 00..FF" : " in 00..80");
    }
}

// Left + right is the same at every 8xx: a channel moved across keeps its loudness.
TEST(ExactPan, ModLeftPlusRightIsConstant) {
    for (int pan = 0; pan <= 255; ++pan) {
        ModBuilder b(4);
        b.sample(1, flat(64));
        b.at(0, 0, 0, noteWith(428, static_cast<uint16_t>(0x800 | pan)));
        ModRig rig(b);
        rig.tick();
        const Frame f = rig.frame();
        EXPECT_EQ(f.left + f.right, 256) << "8" << std::hex << pan;
    }
}

// S3M pans 0 (left) to 15 (right): right = (pan x 256 + 7) / 15, left the rest.
//   S80: (256, 0)  S8F: (0, 256)  S87: right 119, left 137  S88: right 137, left 119
//   the default pannings, 3 and 12: right 51 and 205
TEST(ExactPan, S3mPanLaw) {
    struct Case {
        int command;  // S8x's x, -1 for the channel's default panning
        uint8_t channel;
        Frame want;
    } cases[] = {{0, 0, {256, 0}},   {15, 0, {0, 256}},  {7, 0, {137, 119}},
                 {8, 1, {119, 137}}, {-1, 0, {205, 51}}, {-1, 1, {51, 205}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S8" << c.command << " on channel " << int(c.channel));
        s3m_test::Builder b;
        s3m_test::Instrument ins;
        ins.data = s3m_test::flatSample(4000, 128 + 64);
        b.instruments = {ins};
        s3m_test::Entry entry = s3m_test::on(c.channel).withNote(0x40, 1);
        if (c.command >= 0) entry.withCommand('S', static_cast<uint8_t>(0x80 | c.command));
        b.patterns[0].at(0, entry);
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.tick();
        const auto [left, right] = fortiethFrame(e);
        EXPECT_EQ((Frame{left - 2048, right - 2048}), c.want);
    }
}

// ---- Output -------------------------------------------------------------------------------

// The sums are rounded to the 12 bits once, so a byte and its negative give values of the same
// size (the default state cuts toward minus infinity: +1 -> +1, -1 -> -2 at volume 64 there).
// A byte b at volume v, hard left: 256 b x v x 256 / 32 / 32,768 = b x v / 16.
//   b 1, v 64: 4   b -1: -4   b 1, v 33: 2.06 -> 2, b -1: -2   b 127: 508   b -128: -512
//   b 3, v 10: 1.875 -> 2   b -3: -2   b 5, v 10: 3.125 -> 3
TEST(ExactOutput, RoundedToTwelveBits) {
    struct Case {
        int8_t value;
        uint8_t volume;
        int left;
    } cases[] = {{1, 64, 4},       {-1, 64, -4}, {1, 33, 2},   {-1, 33, -2}, {127, 64, 508},
                 {-128, 64, -512}, {3, 10, 2},   {-3, 10, -2}, {5, 10, 3}};
    for (const Case& c : cases) {
        ModBuilder b(4);
        b.sample(1, zr_test::flatSample(4000, c.value, c.volume));
        b.at(0, 0, 0, noteWith(428, 0xE80));
        ModRig rig(b);
        rig.tick();
        EXPECT_EQ(rig.frame(), (Frame{c.left, 0})) << int(c.value) << " at volume " << int(c.volume);
    }
}

// Loud sums are held at the DAC's ends instead of wrapping: 14 S3M channels on the left, each
// +508, make 7,112, held at 4095 - 2048 = 2047; each -512 make -7,168, held at -2048.
TEST(ExactOutput, LoudSumsHeldAtTheEnds) {
    for (const uint8_t byte : {255, 0}) {
        s3m_test::Builder b;
        b.setChannels(14);
        s3m_test::Instrument ins;
        ins.data = s3m_test::flatSample(4000, byte);
        b.instruments = {ins};
        for (uint8_t c = 0; c < 14; ++c) {
            const uint8_t fileChannel = static_cast<uint8_t>(c % 2 ? 8 + c / 2 : c / 2);
            b.patterns[0].at(0, s3m_test::on(fileChannel).withNote(0x40, 1).withCommand('S', 0x80));
        }
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.tick();
        const auto [left, right] = fortiethFrame(e);
        EXPECT_EQ(left, byte == 255 ? 4095 : 0);
        EXPECT_EQ(right, 2048);
    }
}

// 16-bit S3M data play whole, not only their high byte. Channel 0's gains are 205 and 51 of 256
// (pan 3); a value v at volume 64 makes a sum of v x 64 x gain / 32 on each side, rounded to
// 12 bits by / 2^15. The value 0x40FF (16,639; stored 0xC0FF unsigned, 0x40FF signed) gives
// 6,821,990 / 32,768 = 208.19 -> 208 and 1,697,178 / 32,768 = 51.79 -> 52; its high byte alone
// (0x40 << 8 = 16,384) would give 205 and 51.
TEST(ExactOutput, SixteenBitS3mDataPlaysWhole) {
    for (const bool isSigned : {false, true}) {
        s3m_test::Builder b;
        b.sampleFormat = isSigned ? 1 : 2;
        s3m_test::Instrument ins;
        for (int i = 0; i < 4000; ++i)
            ins.data.insert(ins.data.end(), {0xFF, isSigned ? uint8_t{0x40} : uint8_t{0xC0}});
        ins.length = 4000;
        ins.flags = 4;
        b.instruments = {ins};
        b.patterns[0].at(0, s3m_test::on(0).withNote(0x40, 1));
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.tick();
        EXPECT_EQ(fortiethFrame(e), (std::pair<uint16_t, uint16_t>{2048 + 208, 2048 + 52}))
            << (isSigned ? "signed" : "unsigned");
    }
}

// ---- Volume ramps --------------------------------------------------------------------------

// The heard volume moves by 2 steps a frame (64 in 32 frames). A byte of 64 hard left at volume
// 64 is 256 (see above); at a heard volume of 2n steps it is 8n.
//   A note starts from silence: frame n of it is 8n up to frame 32, then 256 (from frame 2 on:
//   the first frame still interpolates from the byte before the sample).
//   C00 on row 1: the frames after it fall by 8 from 248, silent from the 32nd on.
//   C20 (32) on row 1: 248, 240, ... down to 128 at the 16th, and 128 from there.
//   A new note on row 1 (volume 64 as before): up from silence again, 8n.
TEST(ExactRamps, NoteStartsAndVolumeJumps) {
    struct Case {
        const char* what;
        ModCell row1;
        int from;            // the first frame checked
        int (*want)(int n);  // frame n (from 1) after row 1 starts
    } cases[] = {
        {"cut to 0", zr_test::effect(0xC00), 1, [](int n) { return n < 32 ? 256 - 8 * n : 0; }},
        {"down to 32", zr_test::effect(0xC20), 1, [](int n) { return n < 16 ? 256 - 8 * n : 128; }},
        {"a new note", noteWith(113, 0xE80), 2, [](int n) { return n < 32 ? 8 * n : 256; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModBuilder b(4);
        b.sample(1, flat(64));
        b.at(0, 0, 0, noteWith(113, 0xE80));
        b.at(0, 1, 0, c.row1);
        ModRig rig(b);
        const uint16_t first = rig.tick();
        const std::vector<Frame> start = rig.frames(first);
        for (int n = 2; n <= 40; ++n) EXPECT_EQ(start[n - 1].left, n < 32 ? 8 * n : 256) << "frame " << n;
        for (int tick = 1; tick < 6; ++tick) rig.frames(rig.tick());
        rig.tick();  // row 1
        const std::vector<Frame> after = rig.frames(40);
        for (int n = c.from; n <= 40; ++n) {
            EXPECT_EQ(after[n - 1].left, c.want(n)) << "frame " << n << " of row 1";
        }
    }
}

// ---- Tracker behaviours -------------------------------------------------------------------

// Scream Tracker 3 keeps one memory per channel for D, E, F, I, K, L and Q (libopenmpt, played
// as a black box, follows it for a module that tracker saved, not for one Impulse Tracker saved):
// E04 or Q04 on row 0, then D00 on row 1 slides the volume down by 4 on each of row 1's five
// later ticks, 64 -> 44. Saved by Impulse Tracker (version 0x3217), D00 has no memory: 64 stays.
TEST(ExactBehaviour, S3mCommandsShareOneMemory) {
    struct Case {
        char first;
        uint16_t version;
        int volume;
    } cases[] = {{'E', 0x1320, 44}, {'Q', 0x1320, 44}, {'D', 0x1320, 64 - 5 * 4 - 5 * 4}, {'E', 0x3217, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "04 then D00, version " << std::hex << c.version);
        s3m_test::Builder b;
        b.version = c.version;
        s3m_test::Instrument ins;
        ins.data = s3m_test::flatSample(4000, 200);
        b.instruments = {ins};
        b.patterns[0].at(0, s3m_test::on(0).withNote(0x40, 1).withCommand(c.first, 0x04));
        b.patterns[0].at(1, s3m_test::on(0).withCommand('D', 0x00));
        s3m_test::Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        e.ticks(12);
        EXPECT_EQ(S3m_player.volume[0], c.volume);
    }
}

// E9x in a row without a note starts the sample again on the row's first tick too, as
// ProTracker does (libopenmpt retriggers E93 on ticks 0 and 3): after row 0's six ticks the
// channel has moved on, and row 1's first tick puts it back to 0 (not for E90, nor by default).
TEST(ExactBehaviour, ModRetriggerOnTheFirstTickWithoutANote) {
    for (const uint16_t fx : {0xE93, 0xE90}) {
        ModBuilder b(4);
        b.sample(1, flat(64));
        b.at(0, 0, 0, noteWith(428));
        b.at(0, 1, 0, zr_test::effect(fx));
        ModRig rig(b);
        for (int tick = 0; tick < 6; ++tick) rig.frames(rig.tick());
        const uint32_t before = Mixer.channelSampleOffset[0];
        ASSERT_GT(before, 0u);
        rig.tick();  // row 1, tick 0
        EXPECT_EQ(Mixer.channelSampleOffset[0], fx == 0xE93 ? 0u : before) << std::hex << fx;
    }
}

// A sample number without a note swaps the sample where the sounding one's loop ends, as in
// ProTracker: sample 1 (2,000 bytes of 64, looped whole) plays on at sample 2's volume (32), and
// its pointer reaches the loop's end in the frame where n x 6,621 >= 2,000 x 32,768, n = 9,899
// from the note; from there sample 2 plays from its loop's start (its first frames interpolate
// from the byte before it, as every start does). At volume 32 and the left channel's gain of
// 192 / 256: 64 -> 96, sample 2's 20 -> 30; a sample 2 without a loop: silence from frame 9,899.
TEST(ExactBehaviour, ModSampleSwapAtTheLoopEnd) {
    for (const bool loops : {true, false}) {
        SCOPED_TRACE(loops ? "sample 2 loops" : "sample 2 without a loop");
        ModBuilder b(4);
        zr_test::ModSampleDesc first = flat(64);
        first.data.resize(2000);
        first.loopLengthBytes = 2000;
        zr_test::ModSampleDesc second = zr_test::flatSample(2000, 20, 32);
        if (loops) second.loopLengthBytes = 2000;
        b.sample(1, first);
        b.sample(2, second);
        b.at(0, 0, 0, noteWith(428));
        b.at(0, 1, 0, zr_test::sampleOnly(2));
        ModRig rig(b);
        std::vector<Frame> frames;
        while (frames.size() < 10000) {
            const std::vector<Frame> tick = rig.frames(rig.tick());
            frames.insert(frames.end(), tick.begin(), tick.end());
        }
        EXPECT_EQ(frames[4921 + 40].left, 96) << "row 1: sample 1 at sample 2's volume";
        EXPECT_EQ(frames[9897].left, 96) << "frame 9,898";
        if (!loops) {
            EXPECT_EQ(frames[9898].left, 0) << "frame 9,899";
        }
        EXPECT_EQ(frames[9898 + 6].left, loops ? 30 : 0) << "frame 9,905";
        EXPECT_EQ(Mixer.channelSampleNumber[0], 1);
    }
}

// ---- S3M files shorter than 1,084 bytes ---------------------------------------------------

// Scream Tracker writes small modules; with the exact option any image that holds the 96-byte
// header is read (every later read is bounded by the image). One of 95 bytes is refused.
TEST(ExactLoader, SmallS3mPlays) {
    s3m_test::Builder b;
    b.minimumSize = 0;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(200, 128 + 64);
    ins.flags = 1;
    ins.loopEnd = 200;
    b.instruments = {ins};
    b.patterns[0].at(0, s3m_test::on(0).withNote(0x40, 1));
    std::vector<uint8_t> image = b.build();
    ASSERT_LT(image.size(), 1084u);
    s3m_test::Engine e;
    ASSERT_EQ(e.load(image), S3M_LOAD_OK);
    e.tick();
    EXPECT_EQ(fortiethFrame(e), (std::pair<uint16_t, uint16_t>{2048 + 205, 2048 + 51}));
    image.resize(95);
    EXPECT_EQ(e.load(image), S3M_LOAD_TOO_SMALL);
}

}  // namespace
