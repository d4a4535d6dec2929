// The exact option, played on the engines and the mix layer built with it: tick lengths that do
// not drift, steps from the trackers' clocks, the trackers' pan laws, and output rounded to the
// DAC's 12 bits. Each case is a small module built here; the expected values are worked out in
// the comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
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
//   C-1, 856: 3,310.36 -> 3,310     C-3, 214: 13,241.44 -> 13,241
// The note's period is libopenmpt's (played as a black box, the pitch probe of bench/fidelity):
// fine-tune 0 keeps the table's, but B-3 is B-1's 453 / 4 = 113.25 (the table's 113 sounds 3.8
// cents sharp): 25,021.33 -> 25,021. A fine-tuned note takes its fine-tune's lowest-octave period,
// halved for each octave above:
//   fine-tune +1, D: D-1 757 -> 3,743.29 -> 3,743; D-2 378.5 -> 7,486.57 -> 7,487 (the table's
//     379 sounds 2.3 cents flat); D-3 189.25 -> 14,973.15 -> 14,973 (189: 2.3 cents sharp)
//   fine-tune -8, C: C-1 907 -> 3,124.22 -> 3,124; C-2 453.5 -> 6,248.44 -> 6,248 (the table's
//     453: 1.9 cents sharp); C-3 226.75 -> 12,496.88 -> 12,497 (226: 5.7 cents sharp)
//   fine-tune +1, E-1: 674, ProTracker's table of +1 (the shared table holds 675, -7's F-1) -> 4,204;
//     F-1 637 (shared 636) -> 4,448; fine-tune +4, A-1: 495 (shared 494) -> 5,725
//   fine-tune +7, B-3: 431 / 4 = 107.75, held at 113 -> 25,077; -1: 457 / 4 = 114.25 -> 24,802
TEST(ExactSteps, ModStepsFromThePalClock) {
    struct Case {
        uint16_t period;  // the cell's (fine-tune 0) period
        uint8_t fineTuneByte;
        uint32_t step;
    } cases[] = {{428, 0, 6621}, {856, 0, 3310},  {113, 0, 25021}, {214, 0, 13241}, {762, 1, 3743},
                 {381, 1, 7487}, {190, 1, 14973}, {856, 8, 3124},  {428, 8, 6248},  {214, 8, 12497},
                 {678, 1, 4204}, {640, 1, 4448},  {508, 4, 5725},  {113, 7, 25077}, {113, 15, 24802}};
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

// The S3M step: Scream Tracker's 14,317,456 Hz (8,363 x 1,712) over the period, rounded; the
// period as Scream Tracker works it out, the note's octave-0 period (B 14,512) times 8,363 over
// the middle-C rate, truncated, then shifted down by the octave (libopenmpt, played as a black
// box, plays C-1 to B-5 at 18 rates from 4,129 to 44,492 Hz within 0.2 cents of it):
//   C-4 at 8,363 Hz: 27,392 >> 4 = 1,712, 8,363 Hz / 41,015.625 x 32,768 = 6,681.33 -> 6,681
//   C-5 at 8,363 Hz: 856 -> 13,362.65 -> 13,363
//   C-4 at 16,726 Hz: 27,392 x 8,363 / 16,726 = 13,696, >> 4 = 856 -> 13,363
//   C-4 at 22,050 Hz: 10,389.06 -> 10,389, >> 4 = 649 -> 17,624.70 -> 17,625
//   B-4 at 8,363 Hz: 14,512 >> 4 = 907 (the table's 906 is 1.9 cents higher) -> 12,611.28 -> 12,611
//   B-1: 7,256 -> 1,576.41 -> 1,576     B-5: 453 -> 25,250.42 -> 25,250
//   A#5 at 8,300 Hz: 15,360 x 8,363 / 8,300 = 15,476.6 -> 15,476, >> 5 = 483 (the table's 480
//     x 8,363 / 8,300 = 483.64 rounds to 484, 3.6 cents lower) -> 23,682.05 -> 23,682
//   F-5 at 22,036 Hz: 7,772.6 -> 7,772, >> 5 = 242 -> 47,266.24 -> 47,266
// In a module another tracker saved (Impulse Tracker, version 3212 here) the note is
// equal-tempered, as libopenmpt (played as a black box) pitches those modules: the rate times
// 2^((note - C-4) / 12) in whole Hz, truncated, and its period 14,317,456 / Hz, rounded to 1/64:
//   C-4 at 8,363 Hz: 8,363 Hz, 1,712 -> 6,681
//   B-4: 15,787.24 -> 15,787 Hz, 58,043 / 64 = 906.92 -> 12,612.37 -> 12,612
//   A#5 at 8,300 Hz: 29,577 Hz, 484.08 -> 23,629.31 -> 23,629 (Scream Tracker's 483 above)
//   F-5 at 22,036 Hz: 58,829 Hz, 243.38 -> 46,999.20 -> 46,999 (rounded to 243 it sounded 2.7 cents sharp)
//   C#4 at 11,200 Hz: 11,865 Hz, 1,206.70 -> 9,479.08 -> 9,479
//   B-5 at 44,492 Hz: 167,979 Hz, 85.23 -> 134,199.74 -> 134,200 (85 whole: 4.8 cents sharp)
//   C-1 at 4,129 Hz: 516.125 -> 516 Hz, 27,747 -> 412.24 -> 412
TEST(ExactSteps, S3mStepsOfTheTrackersPeriods) {
    constexpr uint16_t ST3 = 0x1320, IT = 0x3212;
    struct Case {
        uint16_t version;
        uint8_t noteByte;
        uint32_t rate;
        uint32_t step;
    } cases[] = {
        {ST3, 0x40, 8363, 6681},   {ST3, 0x50, 8363, 13363}, {ST3, 0x40, 16726, 13363}, {ST3, 0x40, 22050, 17625},
        {ST3, 0x4B, 8363, 12611},  {ST3, 0x1B, 8363, 1576},  {ST3, 0x5B, 8363, 25250},  {ST3, 0x5A, 8300, 23682},
        {ST3, 0x55, 22036, 47266}, {IT, 0x40, 8363, 6681},   {IT, 0x4B, 8363, 12612},   {IT, 0x5A, 8300, 23629},
        {IT, 0x55, 22036, 46999},  {IT, 0x41, 11200, 9479},  {IT, 0x5B, 44492, 134200}, {IT, 0x0C, 4129, 412}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << std::hex << int(c.noteByte) << std::dec << " at " << c.rate
                                        << ", version " << std::hex << c.version);
        s3m_test::Builder b;
        b.version = c.version;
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

// Scream Tracker 3 keeps one memory per channel, which every command's non-zero parameter sets
// and D, E, F, I, J, K, L and Q take when given 0 (libopenmpt, played as a black box, follows it
// for a module that tracker saved, not for one Impulse Tracker saved): E04, Q04 or H04 on row 0,
// then D00 on row 1 slides the volume down by 4 on each of row 1's five later ticks, 64 -> 44.
// Saved by Impulse Tracker (version 0x3217), D00 has no memory: 64 stays.
TEST(ExactBehaviour, S3mCommandsShareOneMemory) {
    struct Case {
        char first;
        uint16_t version;
        int volume;
    } cases[] = {
        {'E', 0x1320, 44}, {'Q', 0x1320, 44}, {'H', 0x1320, 44}, {'D', 0x1320, 64 - 5 * 4 - 5 * 4}, {'E', 0x3217, 64}};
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

// ---- Tracker behaviours, tick by tick ------------------------------------------------------

// Channel 0 after each play step: its step, mixer volume and sample slot, and whether the step
// started the sample again (its position 0 before the tick's frames are mixed). Between steps the
// tick's frames are mixed, so that a sample that keeps sounding has moved on.
struct TickState {
    uint32_t step;
    int volume;
    uint32_t slot;
    bool restarted;
};

TickState channelZero() {
    return {Mixer.channelFrequency[0], Mixer.channelVolume[0], Mixer.channelSampleNumber[0],
            Mixer.channelSampleOffset[0] == 0};
}

std::vector<TickState> modTicks(const ModBuilder& b, int ticks) {
    ModRig rig(b);
    std::vector<TickState> out;
    for (int t = 0; t < ticks; ++t) {
        const uint16_t frames = rig.tick();
        out.push_back(channelZero());
        rig.frames(frames);
    }
    return out;
}

std::vector<TickState> s3mTicks(s3m_test::Builder& b, int ticks) {
    s3m_test::Engine e;
    EXPECT_EQ(e.load(b), S3M_LOAD_OK);
    std::vector<TickState> out;
    for (int t = 0; t < ticks; ++t) {
        e.tick();
        out.push_back(channelZero());
        for (uint16_t f = 0; f < ZR_S3M_SamplesPerTick(); ++f) e.frame();
    }
    return out;
}

uint32_t modStep(int32_t period) { return zr_periodToStep(2833668, period); }
// The step of a period given in quarters (the engines hold periods in 1/ZR_PERIOD_ONE).
uint32_t modStepOfQuarters(int32_t quarters) {
    return zr_periodToStep(2833668u * ZR_PERIOD_ONE, quarters * (ZR_PERIOD_ONE / 4));
}
uint32_t s3mStep(int32_t period) { return zr_periodToStep(11438431, period); }

// A long sample without a loop (16,000 bytes: 120 ticks at C-2 before it ends) at `volume`.
zr_test::ModSampleDesc longSample(uint8_t volume) { return zr_test::flatSample(16000, 64, volume); }

// A MOD of channel 0's cells on rows 0 to 3 (and a cell on channel 1 of row 1), samples 1 (volume
// 64) and 2 (volume 32), speed 6.
ModBuilder modRows(std::vector<std::pair<uint8_t, ModCell>> rows, ModCell besideRow1 = {}) {
    ModBuilder b(4);
    b.sample(1, longSample(64));
    b.sample(2, longSample(32));
    for (const auto& [row, cell] : rows) b.at(0, row, 0, cell);
    b.at(0, 1, 1, besideRow1);
    return b;
}

// A tick of the trace: -1 in a field is not checked.
struct Want {
    int tick;
    int64_t step;
    int volume;
    int restarted;  // 1 yes, 0 no
    int64_t slot = -1;
};

void expectTicks(const std::vector<TickState>& got, const std::vector<Want>& want) {
    for (const Want& w : want) {
        SCOPED_TRACE(testing::Message() << "tick " << w.tick);
        const TickState& g = got.at(static_cast<size_t>(w.tick));
        if (w.step >= 0) {
            EXPECT_EQ(g.step, static_cast<uint32_t>(w.step));
        }
        if (w.volume >= 0) {
            EXPECT_EQ(g.volume, w.volume);
        }
        if (w.restarted >= 0) {
            EXPECT_EQ(g.restarted, w.restarted == 1);
        }
        if (w.slot >= 0) {
            EXPECT_EQ(g.slot, static_cast<uint32_t>(w.slot));
        }
    }
}

// MOD note delay, note cut and pattern delay, as ProTracker plays them and libopenmpt (played as
// a black box) renders them. Row 0: C-2 (428) of sample 1, volume 64; row 1 starts at tick 6.
//   ED3, C-3 (214) of sample 2: ticks 6-8 keep C-2 sounding on, at sample 2's volume 32 at once;
//     tick 9 starts C-3 from its first byte.
//   ED0: a plain note, C-3 from tick 6 at volume 32.
//   ED7 at speed 6: C-3 never starts; tick 12 (row 2, no command) takes its period, 214, without
//     starting the sample again.
//   EC3 with C-3: C-3 starts at tick 6 and is cut to 0 at tick 9. EC0: cut on tick 6 itself.
//   E94 without a note beside EE2: the row starts at ticks 6, 12 and 18 (held) all retrigger, and
//     so do ticks 10, 16 and 22; ticks 7 and 13 do not.
//   EB4 beside EE2: the fine slide again on each held row start, 60, 56, 52.
//   047 beside EE1: tick 11 plays G-2 (285, C-2 + 7); the held row start, tick 12, C-2 again.
//   488 on rows 0 and 1: row 1's first tick puts back C-2; tick 7 plays the wave at position -24
//     (five steps of 8 from 0, wrapped), in quarter periods 180 x 8 >> 5 = 45 below: 416.75.
TEST(ExactBehaviour, ModDelaysCutsAndHeldRows) {
    using zr_test::effect;
    struct Case {
        const char* what;
        ModBuilder module;
        std::vector<Want> want;
    } cases[] = {
        {"ED3 waits",
         modRows({{0, noteWith(428)}, {1, zr_test::note(214).sample(2).fx(0xED3)}}),
         {{6, modStep(428), 32, 0, 1}, {8, modStep(428), 32, 0}, {9, modStep(214), 32, 1, 1}, {10, -1, 32, 0}}},
        {"ED0 plays at once",
         modRows({{0, noteWith(428)}, {1, zr_test::note(214).sample(2).fx(0xED0)}}),
         {{6, modStep(214), 32, 1}, {9, modStep(214), 32, 0}}},
        {"ED7 never starts",
         modRows({{0, noteWith(428)}, {1, zr_test::note(214).sample(2).fx(0xED7)}}),
         {{6, modStep(428), 32, 0}, {11, modStep(428), 32, 0}, {12, modStep(214), 32, 0}}},
        {"EC3 with a note",
         modRows({{0, noteWith(428)}, {1, zr_test::note(214).sample(2).fx(0xEC3)}}),
         {{6, modStep(214), 32, 1}, {8, -1, 32, 0}, {9, -1, 0, 0}}},
        {"EC0 with a note",
         modRows({{0, noteWith(428)}, {1, zr_test::note(214).sample(2).fx(0xEC0)}}),
         {{6, modStep(214), 0, 1}}},
        {"E94 held",
         modRows({{0, noteWith(428)}, {1, effect(0xE94)}}, effect(0xEE2)),
         {{6, -1, -1, 1},
          {7, -1, -1, 0},
          {10, -1, -1, 1},
          {12, -1, -1, 1},
          {13, -1, -1, 0},
          {16, -1, -1, 1},
          {18, -1, -1, 1},
          {22, -1, -1, 1}}},
        {"EB4 held",
         modRows({{0, noteWith(428)}, {1, effect(0xEB4)}}, effect(0xEE2)),
         {{6, -1, 60, -1}, {12, -1, 56, -1}, {17, -1, 56, -1}, {18, -1, 52, -1}, {24, -1, 52, -1}}},
        {"arpeggio held",
         modRows({{0, noteWith(428)}, {1, effect(0x047)}}, effect(0xEE1)),
         {{11, modStep(285), -1, -1}, {12, modStep(428), -1, -1}, {13, modStep(339), -1, -1}}},
        {"vibrato's first tick",
         modRows({{0, noteWith(428, 0x488)}, {1, effect(0x488)}}),
         {{5, modStep(428), -1, -1}, {6, modStep(428), -1, -1}, {7, modStepOfQuarters(4 * 428 - 45), -1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectTicks(modTicks(c.module, 26), c.want);
    }
}

// The last row's pattern delay plays before a song played once ends: one pattern at speed 6 with
// EE2 on row 63 lasts 64 x 6 + 2 x 6 = 396 play steps, the 397th ends it.
TEST(ExactBehaviour, ModLastRowDelayPlaysBeforeTheEnd) {
    ModBuilder b(4);
    b.sample(1, longSample(64));
    b.at(0, 63, 0, zr_test::effect(0xEE2));
    ModRig rig(b);
    int steps = 0;
    while (ZR_MOD_Play(&rig.img.file, 0) == 0 && steps < 1000) ++steps;
    EXPECT_EQ(steps, 396);
}

// A module whose sample 1 is long and flat, at the fine-tune `fineTuneByte` (as stored).
ModBuilder fineTuned(uint8_t fineTuneByte) {
    ModBuilder b(4);
    zr_test::ModSampleDesc s = longSample(64);
    s.fineTuneByte = fineTuneByte;
    b.sample(1, s);
    return b;
}

// Arpeggio from the fine-tune's table, as ProTracker finds it; past B-3 the notes wrap in a row
// of 37 whose 37th note is silent (libopenmpt, played as a black box, plays B-3 + 1 silent, B-3 +
// 2 as C-1):
//   B-3 (113.25, B-1's 453 / 4) + F0: tick 1 is note 35 + 15 = 50, less 37 = 13, C#2 (404); tick
//   2 B-3.
//   A-3 (127) + 34: tick 1 note 36, silent (step 0); tick 2 note 37 = C-1 (856).
//   B-3 at fine-tune -1 (457 / 4 = 114.25) + 12: tick 1 silent, tick 2 C-1 at fine-tune -1 (862).
//   D-2 at fine-tune +1 (757 / 2 = 378.5) + C0: tick 1 D-3 at +1, 757 / 4 = 189.25; ticks 2 and 3
//   D-2 again.
//   C-2 slid up by 105 to 403, then 047: the base note is D-2 (381), the first at most 403:
//   ticks 7 and 8 play F#2 (302) and A-2 (254), tick 9 the sounding 403 itself.
TEST(ExactBehaviour, ModArpeggioFromTheTable) {
    struct Case {
        const char* what;
        uint16_t period;
        uint8_t fineTuneByte;
        uint16_t fx;
        uint16_t row1;  // effect on row 1, 0 none
        int firstTick;
        uint32_t want[3];  // the steps of three ticks from firstTick
    } cases[] = {
        {"B-3 + F0", 113, 0, 0x0F0, 0, 1, {modStep(404), modStepOfQuarters(453), modStepOfQuarters(453)}},
        {"A-3 + 34", 127, 0, 0x034, 0, 1, {0, modStep(856), modStep(127)}},
        {"B-3 at -1 + 12", 113, 15, 0x012, 0, 1, {0, modStep(862), modStepOfQuarters(457)}},
        {"D-2 at +1 + C0",
         381,
         1,
         0x0C0,
         0,
         1,
         {modStepOfQuarters(757), modStepOfQuarters(1514), modStepOfQuarters(1514)}},
        {"after a slide", 428, 0, 0x105, 0x047, 7, {modStep(302), modStep(254), modStep(403)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModBuilder b = fineTuned(c.fineTuneByte);
        b.at(0, 0, 0, noteWith(c.period, c.fx));
        if (c.row1 != 0) b.at(0, 1, 0, zr_test::effect(c.row1));
        const std::vector<TickState> got = modTicks(b, 12);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[static_cast<size_t>(c.firstTick + i)].step, c.want[i]) << i;
    }
}

// E4x and E7x keep the wave's position over a new note when bit 2 of x is set. E44 (or E74),
// then a note with 443 (or 743) on row 1: five later ticks move the position to 20, and row 2's
// new note keeps it; with E40 (E70) the note puts it back to 0.
TEST(ExactBehaviour, ModWaveKeepBit) {
    for (const bool tremolo : {false, true}) {
        for (const uint8_t x : {4, 0}) {
            SCOPED_TRACE(testing::Message() << (tremolo ? "E7" : "E4") << int(x));
            const uint16_t control = static_cast<uint16_t>((tremolo ? 0xE70 : 0xE40) | x);
            ModBuilder b = modRows({{0, noteWith(428, control)},
                                    {1, noteWith(428, tremolo ? 0x743 : 0x443)},
                                    {2, noteWith(428, tremolo ? 0x700 : 0x400)}});
            ModRig rig(b);
            for (int t = 0; t <= 12; ++t) rig.tick();
            EXPECT_EQ(tremolo ? Mod_player.tremoloPos[0] : Mod_player.vibratoPos[0], x == 4 ? 20 : 0);
        }
    }
}

// Slides from the fractional periods of fine-tuned notes, in whole periods, and their limits at
// the fine-tune's own B-3 and C-1 (libopenmpt, played as a black box, the pitch probe's slides,
// tick by tick). Periods in quarters; rows of speed 6, the steps of ticks 0 to 11.
//   D-2 at +1, 378.5, 101 then 201: 378.5, 377.5 ... 373.5 on row 0's ticks; row 1 back up from
//     373.5: 374.5 ... 378.5.
//   E11 on D-2 at +1: 377.5 from tick 0; E21 on row 1: 378.5.
//   D-2 at +1 then C-2 (428) with 302 on row 1: from 378.5 two a tick, 380.5 ... 388.5.
//   B-3 at 0 (113.25) with 101: held at B-3's own 113.25, not ProTracker's 113.
//   B-3 at -1 (114.25) with 1FF, then E1F: held at 114.25.
//   A#3 at +7 (457 / 4 = 114.25) with 1FF: down to 113 (B-3 at +7, 107.75, is held at 113).
//   C-1 at +7 (814) with 2FF, then E2F: held at 814, not 856.
//   C-1 at -8 (907) with 2FF: held at 907 (ProTracker's 856 would be a semitone above).
//   A#3 at 0 (120) with E1F: 113.25; C-1 (856) with E2F: 856.
TEST(ExactBehaviour, ModSlidesFromFractionalPeriods) {
    struct Case {
        const char* what;
        uint8_t fineTuneByte;
        std::vector<std::pair<uint8_t, ModCell>> rows;
        std::vector<int32_t> quarters;  // each tick's period, the last one held to tick 11
    } cases[] = {
        {"101 then 201 at 378.5",
         1,
         {{0, noteWith(381, 0x101)}, {1, zr_test::effect(0x201)}},
         {1514, 1510, 1506, 1502, 1498, 1494, 1494, 1498, 1502, 1506, 1510, 1514}},
        {"E11 then E21 at 378.5",
         1,
         {{0, noteWith(381, 0xE11)}, {1, zr_test::effect(0xE21)}},
         {1510, 1510, 1510, 1510, 1510, 1510, 1514}},
        {"302 from 378.5 to C-2",
         1,
         {{0, noteWith(381)}, {1, noteWith(428, 0x302)}},
         {1514, 1514, 1514, 1514, 1514, 1514, 1514, 1522, 1530, 1538, 1546, 1554}},
        {"101 at B-3, 113.25", 0, {{0, noteWith(113, 0x101)}}, {453}},
        {"1FF, E1F at B-3 of -1, 114.25", 15, {{0, noteWith(113, 0x1FF)}, {1, noteWith(113, 0xE1F)}}, {457}},
        {"1FF at A#3 of +7, 114.25", 7, {{0, noteWith(120, 0x1FF)}}, {457, 452}},
        {"2FF, E2F at C-1 of +7, 814", 7, {{0, noteWith(856, 0x2FF)}, {1, noteWith(856, 0xE2F)}}, {3256}},
        {"2FF at C-1 of -8, 907", 8, {{0, noteWith(856, 0x2FF)}}, {3628}},
        {"E1F at A#3, E2F at C-1",
         0,
         {{0, noteWith(120, 0xE1F)}, {1, noteWith(856, 0xE2F)}},
         {453, 453, 453, 453, 453, 453, 3424}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModBuilder b = fineTuned(c.fineTuneByte);
        for (const auto& [row, cell] : c.rows) b.at(0, row, 0, cell);
        const std::vector<TickState> got = modTicks(b, 12);
        for (size_t t = 0; t < 12; ++t) {
            EXPECT_EQ(got[t].step, modStepOfQuarters(c.quarters[std::min(t, c.quarters.size() - 1)])) << t;
        }
    }
}

// The vibrato in quarter periods, (wave x depth) / 32, on the sine 2 x round(127 sin) (libopenmpt,
// played as a black box, the pitch probe's vibrato fixtures). Rows at speed 6, wave positions
// 0, 15, 30, -19, -4 on ticks 1 to 5, then 11, 26, -23 ... with the speed of row 1:
//   C-2 (428) with 4F4: tick 2, 252 x 4 / 32 = 31 quarters, 435.75; tick 3, 50 x 4 / 32 = 6,
//     429.5; tick 4, 244 x 4 / 32 = 30 below, 420.5. Row 1 4F7: tick 8 (position 26), 142 x 7 /
//     32 = 31, 435.75 (ProTracker's sine, 141: 30, 435.5); tick 9 (-23), 196 x 7 / 32 = 42 below,
//     417.5.
//   A#3 (120) with 4FF: tick 3, 50 x 15 / 32 = 23 quarters, 125.75 (floor(255 sin), 49: 125.5).
TEST(ExactBehaviour, ModVibratoInQuarters) {
    struct Case {
        const char* what;
        ModBuilder module;
        std::vector<std::pair<int, int32_t>> quarters;  // tick, period in quarters
    } cases[] = {
        {"4F4 then 4F7 on C-2",
         modRows({{0, noteWith(428, 0x4F4)}, {1, zr_test::effect(0x4F7)}}),
         {{2, 1743}, {3, 1718}, {4, 1682}, {8, 1743}, {9, 1670}}},
        {"4FF on A#3", modRows({{0, noteWith(120, 0x4FF)}}), {{3, 503}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TickState> got = modTicks(c.module, 10);
        for (const auto& [tick, q] : c.quarters) {
            EXPECT_EQ(got[static_cast<size_t>(tick)].step, modStepOfQuarters(q)) << "tick " << tick;
        }
    }
}

// An S3M of channel 0's entries (and one on channel 1 of row 1), instruments 1 (volume 64) and 2
// (volume 32), both long and flat, speed 6, saved by `version`.
s3m_test::Builder s3mRows(std::vector<std::pair<uint8_t, s3m_test::Entry>> rows, uint16_t version = 0x1320,
                          std::optional<s3m_test::Entry> besideRow1 = {}) {
    s3m_test::Builder b;
    b.version = version;
    s3m_test::Instrument one, two;
    one.data = s3m_test::flatSample(16000, 192);
    two.data = s3m_test::flatSample(16000, 192);
    two.volume = 32;
    b.instruments = {one, two};
    for (const auto& [row, entry] : rows) b.patterns[0].at(row, entry);
    if (besideRow1) b.patterns[0].at(1, *besideRow1);
    return b;
}

s3m_test::Entry c4(uint8_t instrument = 1) { return s3m_test::on(0).withNote(s3m_test::C4, instrument); }
s3m_test::Entry command(char letter, uint8_t parameter) { return s3m_test::on(0).withCommand(letter, parameter); }

// Slides from an equal-tempered period, in whole periods (libopenmpt, played as a black box, the
// pitch probe's slides): B-5 at 44,492 Hz in a module Impulse Tracker saved, 5,455 / 64 = 85.23
// (above), F01 on row 0 takes it 4 a tick to 81.23 ... 65.23, E01 on row 1 back up to 85.23;
// EE1 on row 2 adds one, 86.23, from the row's first tick.
TEST(ExactBehaviour, S3mSlidesFromAnEqualTemperedPeriod) {
    s3m_test::Builder b;
    b.version = 0x3214;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(16000, 192);
    ins.c2spd = 44492;
    ins.flags = 1;  // looped, so that it sounds on at these steps (4 values a frame)
    ins.loopEnd = 16000;
    b.instruments = {ins};
    b.patterns[0].at(0, s3m_test::on(0).withNote(s3m_test::note(5, 11), 1).withCommand('F', 1));
    b.patterns[0].at(1, command('E', 1));
    b.patterns[0].at(2, command('E', 0xE1));
    const std::vector<TickState> got = s3mTicks(b, 13);
    const int32_t sixtyFourths[13] = {5455, 5199, 4943, 4687, 4431, 4175, 4175, 4431, 4687, 4943, 5199, 5455, 5519};
    for (int t = 0; t < 13; ++t) {
        EXPECT_EQ(got[static_cast<size_t>(t)].step, zr_periodToStep(11438431u * ZR_PERIOD_ONE, sixtyFourths[t])) << t;
    }
}

// H's sine is 2 x round(127 sin) too (libopenmpt, played as a black box): B-5 (453) of a module
// Scream Tracker saved, HFF on row 0, H1F on row 1. Tick 3 (position 30): 50 x 15 / 32 = 23,
// 476 (ProTracker's 49: 475); tick 8 (position 12 after row 1's first tick): 234 x 15 / 32 = 109,
// 562 (235: 110).
TEST(ExactBehaviour, S3mVibratoSine) {
    s3m_test::Builder b = s3mRows(
        {{0, s3m_test::on(0).withNote(s3m_test::note(5, 11), 1).withCommand('H', 0xFF)}, {1, command('H', 0x1F)}});
    const std::vector<TickState> got = s3mTicks(b, 9);
    EXPECT_EQ(got[3].step, s3mStep(476));
    EXPECT_EQ(got[8].step, s3mStep(562));
}

// Q counts ticks across rows, as Scream Tracker does (libopenmpt, played as a black box, renders
// each of these): the first tick after a note (or of the first Q) sets the count to the
// interval, each tick then counts down, the row's first tick included, and 0 retriggers.
//   Q04 with the note on row 0 and on rows 1 and 2: ticks 4, 8, 12, 16.
//   Q04 on rows 0 and 2 only: tick 4; row 1 does not count; row 2 goes on from 3: ticks 12, 13,
//     14 count 2, 1, 0: tick 14.
//   Q03 on row 1 after the note's row: ticks 6 (sets 3), 7, 8, 9: tick 9, then 12, 15.
//   Q04 beside SE2: ticks 6 (sets), 10, then the held row start at 12 counts: 14, 18, 22.
//   In a module saved by Impulse Tracker (version 3214) the same.
TEST(ExactBehaviour, S3mRetriggerCountsAcrossRows) {
    struct Case {
        const char* what;
        s3m_test::Builder module;
        std::vector<int> retriggers;  // the ticks after 0 that start the sample again, up to 23
    } cases[] = {
        {"Q04 on rows 0 to 2",
         s3mRows({{0, c4().withCommand('Q', 4)}, {1, command('Q', 4)}, {2, command('Q', 4)}}),
         {4, 8, 12, 16}},
        {"Q04 on rows 0 and 2", s3mRows({{0, c4().withCommand('Q', 4)}, {2, command('Q', 4)}}), {4, 14}},
        {"Q03 after the note", s3mRows({{0, c4()}, {1, command('Q', 3)}}), {9}},
        {"Q04 held by SE2",
         s3mRows({{0, c4()}, {1, command('Q', 4)}}, 0x1320, s3m_test::on(1).withCommand('S', 0xE2)),
         {10, 14, 18, 22}},
        {"saved by Impulse Tracker",
         s3mRows({{0, c4().withCommand('Q', 4)}, {1, command('Q', 4)}, {2, command('Q', 4)}}, 0x3214),
         {4, 8, 12, 16}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TickState> got = s3mTicks(c.module, 24);
        std::vector<int> retriggers;
        for (int t = 1; t < 24; ++t) {
            if (got[static_cast<size_t>(t)].restarted) retriggers.push_back(t);
        }
        EXPECT_EQ(retriggers, c.retriggers);
    }
}

// Scream Tracker's commands on the row's first tick and in held rows (libopenmpt, played as a
// black box, renders each). C-4 at 8,363 Hz is period 1,712; vibrato depth products are shifted
// by 5, the tremolo's (half as deep as MOD's) by 7; zr_sine[8] = 180, [16] = 255.
//   H88 on rows 0 and 1: row 1's first tick (6) plays the wave at position -24 (five steps of 8
//     from 0, wrapped), 180 x 8 >> 5 = 45 below: 1,667, and tick 7 the same again.
//   S32 (square) then a note with H48: 255 x 8 >> 5 = 63 above from the note's first tick: 1,775.
//   S31 (ramp) then a note with H48: the ramp falls: tick 8 at position 8, 8 x 8 = 64, x 8 >> 5 =
//     16 below: 1,696.
//   R84 at volume 32 on rows 0 and 1: tick 6 at position -24, 180 x 4 >> 7 = 5 below: 27; tick 3
//     at position 16, 255 x 4 >> 7 = 7 above: 39.
//   D47: both nibbles set slide down by 7: 64 - 5 x 7 = 29 after row 0.
//   F05 (20 a tick) then J47: the base ticks (6, 9) play the note's 1,712, not the slid 1,612.
//   D47 then J00: J takes the shared memory, J47: ticks 7 and 8 play E-4 (1,356) and G-4 (1,140).
//   G04 (a tone portamento to C-5) then D00: D takes G's 04, 64 - 5 x 4 = 44 after row 2.
//   EF4 beside SE2: the fine slide again on each held row start: 1,728, 1,744, 1,760.
TEST(ExactBehaviour, S3mRowTicksAndHeldRows) {
    struct Case {
        const char* what;
        s3m_test::Builder module;
        std::vector<Want> want;
    } cases[] = {
        {"vibrato on the row's first tick",
         s3mRows({{0, c4().withCommand('H', 0x88)}, {1, command('H', 0x88)}}),
         {{6, s3mStep(1667), -1, -1}, {7, s3mStep(1667), -1, -1}, {8, s3mStep(1712 - 63), -1, -1}}},
        {"square from the note",
         s3mRows({{0, c4().withCommand('S', 0x32)}, {1, c4().withCommand('H', 0x48)}}),
         {{6, s3mStep(1775), -1, 1}, {7, s3mStep(1775), -1, -1}}},
        {"ramp falls",
         s3mRows({{0, c4().withCommand('S', 0x31)}, {1, c4().withCommand('H', 0x48)}}),
         {{7, s3mStep(1712), -1, -1}, {8, s3mStep(1704), -1, -1}, {9, s3mStep(1696), -1, -1}}},
        {"tremolo",
         s3mRows({{0, c4().withVolume(32).withCommand('R', 0x84)}, {1, command('R', 0x84)}}),
         {{0, -1, 32, 1}, {3, -1, 39, -1}, {6, -1, 27, -1}, {7, -1, 27, -1}}},
        {"D47", s3mRows({{0, c4().withCommand('D', 0x47)}}), {{5, -1, 29, -1}, {6, -1, 29, -1}}},
        {"arpeggio's base",
         s3mRows({{0, c4().withCommand('F', 0x05)}, {1, command('J', 0x47)}}),
         {{5, s3mStep(1612), -1, -1},
          {6, s3mStep(1712), -1, -1},
          {9, s3mStep(1712), -1, -1},
          {12, s3mStep(1612), -1, -1}}},
        {"J00 takes the memory",
         s3mRows({{0, c4().withCommand('D', 0x47)}, {1, command('J', 0)}}),
         {{7, s3mStep(1356), -1, -1}, {8, s3mStep(1140), -1, -1}, {9, s3mStep(1712), -1, -1}}},
        {"G04's memory",
         s3mRows({{0, c4()}, {1, s3m_test::on(0).withNote(0x50, 0).withCommand('G', 4)}, {2, command('D', 0)}}),
         {{12, -1, 64, -1}, {17, -1, 44, -1}}},
        {"fine slide held",
         s3mRows({{0, c4()}, {1, command('E', 0xF4)}}, 0x1320, s3m_test::on(1).withCommand('S', 0xE2)),
         {{6, s3mStep(1728), -1, -1}, {12, s3mStep(1744), -1, -1}, {18, s3mStep(1760), -1, -1}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectTicks(s3mTicks(c.module, 24), c.want);
    }
}

// SDx as Scream Tracker plays it (libopenmpt, played as a black box, renders each): the
// instrument and the volume column wait with the note for tick x; SD0, or an x past the row,
// drops the cell. Row 0: C-4 of instrument 1 (slot 0), volume 64; row 1: C-5 (period 856) of
// instrument 2 (volume 32, slot 1) with volume column 10.
//   SD3: ticks 6-8 keep C-4 of slot 0 at 64; tick 9 starts C-5 of slot 1 at 10.
//   SD0 and SD7: C-4 of slot 0 at 64 plays on through row 2.
TEST(ExactBehaviour, S3mDelayedCellWaits) {
    struct Case {
        uint8_t delay;
        std::vector<Want> want;
    } cases[] = {
        {0x3, {{6, s3mStep(1712), 64, 0, 0}, {8, s3mStep(1712), 64, 0, 0}, {9, s3mStep(856), 10, 1, 1}}},
        {0x0, {{6, s3mStep(1712), 64, 0, 0}, {12, s3mStep(1712), 64, 0, 0}}},
        {0x7, {{6, s3mStep(1712), 64, 0, 0}, {12, s3mStep(1712), 64, 0, 0}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SD" << int(c.delay));
        s3m_test::Builder b = s3mRows(
            {{0, c4()}, {1, s3m_test::on(0).withNote(0x50, 2).withVolume(10).withCommand('S', 0xD0 | c.delay)}});
        expectTicks(s3mTicks(b, 14), c.want);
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
