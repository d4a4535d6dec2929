// The MOD loader and pattern decoder on small images built here: tags, counts, sample windows,
// clamps, the refusals and the period-to-note match.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/test_files.h"

using namespace zr_test;

namespace {

uint8_t load(ModImage& img) { return ZR_MOD_Init(&img.file); }

TEST(ModLoader, ImageOf1083BytesIsRefusedWhateverItHolds) {
    std::vector<uint8_t> bytes = ModBuilder(4).build();
    ASSERT_GE(bytes.size(), 1084u);
    bytes.resize(1083);
    ModImage img(bytes);
    Mod.numberOfChannels = 77;
    EXPECT_EQ(load(img), 1);
    EXPECT_EQ(Mod.numberOfChannels, 77) << "nothing may be written on a too-short image";
}

struct TagCase {
    const char* tag;
    uint8_t result;
    uint8_t channels;
};

// A tag of more than 14 channels: refused in the default build, accepted in one that holds them.
constexpr TagCase wider(const char* tag, uint8_t channels) {
    return channels <= ZR_MAX_CHANNELS ? TagCase{tag, 0, channels} : TagCase{tag, 3, 0};
}

class ModTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(ModTags, GiveChannelCountOrRefusal) {
    const TagCase& c = GetParam();
    // Enough pattern bytes for the largest count, so only the tag decides.
    std::vector<uint8_t> bytes = ModBuilder(4, c.tag).build();
    bytes.resize(1084 + 64 * 99 * 4, 0);
    ModImage img(bytes);
    EXPECT_EQ(load(img), c.result) << c.tag;
    if (c.result == 0) {
        EXPECT_EQ(Mod.numberOfChannels, c.channels) << c.tag;
    }
    EXPECT_EQ(std::memcmp(Mod.id, c.tag, 4), 0);
    EXPECT_EQ(Mod.id[4], 0);
}

INSTANTIATE_TEST_SUITE_P(Tags, ModTags,
                         ::testing::Values(TagCase{"M.K.", 0, 4}, TagCase{"M!K!", 0, 4}, TagCase{"MxKy", 0, 4},
                                           TagCase{"6CHN", 0, 6}, TagCase{"8CHN", 0, 8}, TagCase{"1CHN", 0, 1},
                                           TagCase{"0CHN", 3, 0}, TagCase{"10CH", 0, 10}, TagCase{"14CH", 0, 14},
                                           TagCase{"01CH", 0, 1}, wider("15CH", 15), wider("16CH", 16),
                                           wider("32CH", 32), TagCase{"33CH", 3, 0}, TagCase{"FLT4", 3, 0},
                                           TagCase{"CD81", 3, 0}, TagCase{"\0\0\0\0", 3, 0}));

TEST(ModLoader, HeaderFieldsAndSampleConversions) {
    ModSampleDesc s1 = flatSample(250, 1, 40);
    s1.name = "first sample";
    s1.fineTuneByte = 15;
    s1.loopStartBytes = 100;
    s1.loopLengthBytes = 200;  // reaches 50 bytes past the end: clamped to 150
    ModImage img(ModBuilder(4)
                     .title("A title that is longer than twenty")
                     .orders({0, 1, 5})
                     .orderEntry(40, 7)
                     .sample(1, s1)
                     .sample(3, flatSample(10))
                     .build());
    ASSERT_EQ(load(img), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(Mod.name), "A title that is long");
    EXPECT_STREQ(reinterpret_cast<const char*>(Mod.samples[0].name), "first sample");
    EXPECT_EQ(Mod.songLength, 3);
    EXPECT_EQ(Mod.numberOfPatterns, 8) << "largest of all 128 entries (7 beyond the song length) + 1";
    EXPECT_EQ(Mod.samples[0].length, 250);
    EXPECT_EQ(Mod.samples[0].fineTune, -1);
    EXPECT_EQ(Mod.samples[0].volume, 40);
    EXPECT_EQ(Mod.samples[0].loopBegin, 100);
    EXPECT_EQ(Mod.samples[0].loopLength, 150);
    // The first window starts one byte before the first sample byte.
    const uint32_t first = 1083 + 8 * 256 * 4;
    EXPECT_EQ(Mixer.sampleBegin[0], first);
    EXPECT_EQ(Mixer.sampleEnd[0], first + 250);
    EXPECT_EQ(Mixer.sampleLoopBegin[0], first + 100);
    EXPECT_EQ(Mixer.sampleLoopLength[0], 150);
    EXPECT_EQ(Mixer.sampleLoopEnd[0], first + 250);
    // Sample 2 is empty: it moves nothing, and sample 3 follows sample 1 directly.
    EXPECT_EQ(Mixer.sampleBegin[2], first + 250);
    EXPECT_EQ(Mixer.sampleEnd[2], first + 260);
}

TEST(ModLoader, EmptySampleLeavesItsMixerEntriesUntouched) {
    Mixer.sampleBegin[1] = 0xDEAD;
    Mixer.sampleEnd[1] = 0xBEEF;
    ModImage img(ModBuilder(4).sample(1, flatSample(8)).build());
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(Mixer.sampleBegin[1], 0xDEADu);
    EXPECT_EQ(Mixer.sampleEnd[1], 0xBEEFu);
}

struct FineCase {
    uint8_t byte;
    int8_t fineTune;
};
TEST(ModLoader, FineTuneBytes) {
    // Bytes above 15 (damaged headers) keep only their low nibble.
    const FineCase cases[] = {{0, 0}, {7, 7}, {8, -8}, {15, -1}, {0x17, 7}, {0xF8, -8}, {0x10, 0}};
    for (const FineCase& c : cases) {
        ModSampleDesc s = flatSample(4);
        s.fineTuneByte = c.byte;
        ModImage img(ModBuilder(4).sample(1, s).build());
        ASSERT_EQ(load(img), 0);
        EXPECT_EQ(Mod.samples[0].fineTune, c.fineTune) << int(c.byte);
    }
}

struct LoopCase {
    uint16_t length, loopStart, loopLength;
    uint16_t wantLoopLength;   // in Mod.samples
    uint16_t mixerLoopLength;  // in Mixer: 0 = not looped
};
TEST(ModLoader, LoopsAndClamps) {
    const LoopCase cases[] = {
        {100, 0, 0, 0, 0},          // loop length word 0
        {100, 0, 2, 2, 0},          // 1 word (2 bytes): not looped
        {100, 0, 4, 4, 4},          // 2 words: a loop
        {250, 100, 200, 150, 150},  // clamped to the sample's end
        {100, 100, 20, 0, 0},       // loop starting at the end: no loop
        {100, 180, 20, 0, 0},       // loop start beyond the length: no loop (no 16-bit wrap)
    };
    for (const LoopCase& c : cases) {
        ModSampleDesc s = flatSample(c.length);
        s.loopStartBytes = c.loopStart;
        s.loopLengthBytes = c.loopLength;
        ModImage img(ModBuilder(4).sample(1, s).build());
        ASSERT_EQ(load(img), 0);
        EXPECT_EQ(Mod.samples[0].loopLength, c.wantLoopLength) << c.length << "/" << c.loopStart << "/" << c.loopLength;
        EXPECT_EQ(Mixer.sampleLoopLength[0], c.mixerLoopLength);
        if (c.mixerLoopLength == 0) {
            EXPECT_EQ(Mixer.sampleLoopBegin[0], 0u);
            EXPECT_EQ(Mixer.sampleLoopEnd[0], 0u);
        }
    }
}

struct LongSampleCase {
    uint16_t lengthWords, loopStartWords, loopLengthWords;
    uint16_t length, loopBegin, loopLength;  // what the 16-bit records hold
};

// A sample of 64 KB or more (ProTracker allows 128 KB) plays as much of itself as the 16-bit
// records hold, and the sample after it is found behind all of its stored bytes.
TEST(ModLoader, LongSampleNeverShiftsTheSamplesAfterIt) {
    const LongSampleCase cases[] = {
        {0x7FFF, 0, 0, 65534, 0, 0},                    // the longest that fits as it is
        {0x8000, 0, 0, 65534, 0, 0},                    // 64 KB: wrapped to 0 before
        {0x8001, 0x10, 0x100, 65534, 0x20, 0x200},      // wrapped to 2, its loop dropped
        {0xFFFF, 0x7000, 0x2000, 65534, 0xE000, 8190},  // 128 KB, its loop cut at what is held
        {0xFFFF, 0x9000, 0x100, 65534, 65534, 0},       // a loop beyond what is held: none
    };
    for (const LongSampleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length words 0x" << std::hex << c.lengthWords);
        const uint32_t stored = c.lengthWords * 2u;
        ModSampleDesc big;
        big.lengthWordOverride = c.lengthWords;
        big.data.resize(stored);
        for (uint32_t i = 0; i < stored; ++i) big.data[i] = static_cast<int8_t>(i * 7 >> 8);
        big.loopStartBytes = static_cast<uint16_t>(c.loopStartWords * 2);
        big.loopLengthBytes = static_cast<uint16_t>(c.loopLengthWords * 2);
        std::vector<uint8_t> bytes = ModBuilder(4).sample(1, big).sample(2, flatSample(16, -77)).build();
        // The loop fields as words (the builder keeps 16-bit byte counts).
        uint8_t* h = bytes.data() + 20;
        h[26] = static_cast<uint8_t>(c.loopStartWords >> 8), h[27] = static_cast<uint8_t>(c.loopStartWords);
        h[28] = static_cast<uint8_t>(c.loopLengthWords >> 8), h[29] = static_cast<uint8_t>(c.loopLengthWords);
        ModImage img(bytes);
        ASSERT_EQ(load(img), 0);
        const uint32_t first = 1083 + 256 * 4;
        EXPECT_EQ(Mod.samples[0].length, c.length);
        EXPECT_EQ(Mixer.sampleBegin[0], first);
        EXPECT_EQ(Mixer.sampleEnd[0], first + c.length);
        if (c.loopLength > 2) {
            EXPECT_EQ(Mixer.sampleLoopBegin[0], first + c.loopBegin);
            EXPECT_EQ(Mixer.sampleLoopLength[0], c.loopLength);
        } else {
            EXPECT_EQ(Mixer.sampleLoopLength[0], 0);
        }
        EXPECT_EQ(Mixer.sampleBegin[1], first + stored) << "the next sample starts after every stored byte";
        EXPECT_EQ(Mod.samples[1].length, 16);
        for (uint32_t p = 1; p <= 16; ++p) EXPECT_EQ(static_cast<int8_t>(img.bytes[Mixer.sampleBegin[1] + p]), -77);
    }
}

// The pattern count counts every order entry, an unplayed 255 too, without wrapping: the
// samples lie behind 256 patterns, not at the start of the pattern data.
TEST(ModLoader, UnplayedOrder255CountsAll256Patterns) {
    ModImage img(ModBuilder(1).orders({0}).orderEntry(100, 255).sample(1, flatSample(32, 55)).build());
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(Mod.numberOfPatterns, 256);
    EXPECT_EQ(Mixer.sampleBegin[0], 1083u + 256u * 256u);
    EXPECT_EQ(Mixer.sampleEnd[0], img.file.size - 1);
    // The same order list over an image that holds only the played pattern: the sample lies
    // beyond it and is silent (never read from pattern data).
    ModImage shortImg(
        ModBuilder(1).orders({0}).orderEntry(100, 255).storedPatterns(1).sample(1, flatSample(32, 55)).build());
    ASSERT_EQ(load(shortImg), 0);
    EXPECT_EQ(Mod.samples[0].length, 0);
}

TEST(ModLoader, DefaultVolumeAbove64IsTakenAs64) {
    ModImage img(ModBuilder(4).sample(1, flatSample(4, 0, 200)).sample(2, flatSample(4, 0, 64)).build());
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(Mod.samples[0].volume, 64);
    EXPECT_EQ(Mod.samples[1].volume, 64);
}

TEST(ModLoader, SongLengthAbove128IsTakenAs128) {
    ModImage img(ModBuilder(4).songLength(200).build());
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(Mod.songLength, 128);
}

TEST(ModLoader, SongLengthZeroIsRefused) {
    ModImage img(ModBuilder(4).songLength(0).build());
    EXPECT_EQ(load(img), MOD_LOAD_DAMAGED);
}

TEST(ModLoader, PlayedPatternBeyondImageIsRefused) {
    // Order position 1 names pattern 3, but only patterns 0..2 are stored.
    std::vector<uint8_t> bytes = ModBuilder(4).orders({0, 3}).storedPatterns(3).build();
    ModImage short1(bytes);
    EXPECT_EQ(load(short1), MOD_LOAD_DAMAGED);
    // Exactly the stored patterns: accepted.
    std::vector<uint8_t> full = ModBuilder(4).orders({0, 3}).build();
    ModImage ok(full);
    EXPECT_EQ(load(ok), 0);
    // One byte less: pattern 3 does not fit.
    full.pop_back();
    ModImage cut(full);
    EXPECT_EQ(load(cut), MOD_LOAD_DAMAGED);
    // An entry beyond the song length naming a missing pattern is never played: accepted.
    ModImage unplayed(ModBuilder(4).orders({0}).orderEntry(60, 9).storedPatterns(1).build());
    EXPECT_EQ(load(unplayed), 0);
}

TEST(ModLoader, SampleRunningPastImageEndIsCutShort) {
    ModSampleDesc s1 = flatSample(100);
    ModSampleDesc s2 = flatSample(100);
    s2.loopStartBytes = 20;
    s2.loopLengthBytes = 60;  // loop 20..80
    ModSampleDesc s3 = flatSample(40);
    std::vector<uint8_t> bytes = ModBuilder(4).sample(1, s1).sample(2, s2).sample(3, s3).build();
    const uint32_t data = 1084 + 1024;
    // Keep sample 1 whole and 50 bytes of sample 2; sample 3 lies wholly beyond.
    bytes.resize(data + 100 + 50);
    ModImage img(bytes);
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(Mod.samples[0].length, 100);
    EXPECT_EQ(Mod.samples[1].length, 50);
    EXPECT_EQ(Mod.samples[1].loopLength, 30) << "the loop is shortened to the cut end";
    EXPECT_EQ(Mixer.sampleEnd[1], img.file.size - 1) << "last stored byte is the image's last byte";
    EXPECT_EQ(Mixer.sampleLoopEnd[1], Mixer.sampleEnd[1]);
    EXPECT_EQ(Mod.samples[2].length, 0) << "beyond the image: empty, never mixed";

    // Cut inside the loop start: the loop is dropped.
    bytes.resize(data + 100 + 10);
    ModImage img2(bytes);
    ASSERT_EQ(load(img2), 0);
    EXPECT_EQ(Mod.samples[1].length, 10);
    EXPECT_EQ(Mixer.sampleLoopLength[1], 0);
}

struct NoteCase {
    uint16_t period;
    uint16_t note;
};
TEST(ModPatternDecode, PeriodToNote) {
    const NoteCase cases[] = {{428, 104}, {430, 104}, {426, 104},  {431, 0xFFFF},  {425, 0xFFFF}, {907, 0xFFFF},
                              {856, 8},   {113, 288}, {0, 0xFFFF}, {4095, 0xFFFF}, {110, 0xFFFF}};
    ModBuilder b(4);
    for (size_t i = 0; i < std::size(cases); ++i) b.at(0, static_cast<uint8_t>(i), 1, note(cases[i].period));
    ModImage img(b.build());
    ASSERT_EQ(load(img), 0);
    mod_loadPattern(&img.file, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Mod_player.currentPattern.note[i][1], cases[i].note) << cases[i].period;
    }
}

TEST(ModPatternDecode, EveryPeriodMatchesTheNearestNoteRule) {
    // All 4096 cell periods: the note is 8 * i for the first i of 1..36 whose table period lies
    // within 2 of it, else none.
    ModBuilder b(14);
    b.orders({0, 1, 2, 3, 4});
    for (int period = 0; period < 4096; ++period) {
        const int cell = period % (64 * 14);
        b.at(static_cast<uint8_t>(period / (64 * 14)), static_cast<uint8_t>(cell / 14), static_cast<uint8_t>(cell % 14),
             note(static_cast<uint16_t>(period)));
    }
    ModImage img(b.build());
    ASSERT_EQ(load(img), 0);
    for (int pattern = 0; pattern < 5; ++pattern) {
        mod_loadPattern(&img.file, static_cast<uint8_t>(pattern));
        for (int cell = 0; cell < 64 * 14; ++cell) {
            const int period = pattern * 64 * 14 + cell;
            if (period >= 4096) break;
            uint16_t want = 0xFFFF;
            for (int i = 1; i <= 36; ++i) {
                const int reference = mod_amigaPeriods[8 * i];
                if (period > reference - 3 && period < reference + 3) want = static_cast<uint16_t>(8 * i);
            }
            ASSERT_EQ(Mod_player.currentPattern.note[cell / 14][cell % 14], want) << "period " << period;
        }
    }
}

TEST(ModPatternDecode, CellFieldsAndLayout) {
    ModBuilder b(6);
    b.orders({0, 1});
    b.at(1, 63, 5, note(428).sample(0x1F).fx(0xC30));  // sample nibbles 0x1 and 0xF: sample 31
    b.at(1, 0, 0, sampleOnly(0xFF).fx(0xFFF));         // damaged sample number 255 decodes as stored
    b.at(0, 1, 2, sampleOnly(3).fx(0xE62));
    ModImage img(b.build());
    ASSERT_EQ(load(img), 0);
    mod_loadPattern(&img.file, 1);
    const MOD_Pattern_t& p = Mod_player.currentPattern;
    EXPECT_EQ(p.sampleNumber[63][5], 31);
    EXPECT_EQ(p.note[63][5], 104);
    EXPECT_EQ(p.effectNumber[63][5], 0xC);
    EXPECT_EQ(p.effectParameter[63][5], 0x30);
    EXPECT_EQ(p.sampleNumber[0][0], 255);
    EXPECT_EQ(p.effectNumber[0][0], 0xF);
    mod_loadPattern(&img.file, 0);
    EXPECT_EQ(p.sampleNumber[1][2], 3);
    EXPECT_EQ(p.effectNumber[1][2], 0xE);
    EXPECT_EQ(p.effectParameter[1][2], 0x62);
    EXPECT_EQ(p.note[1][2], 0xFFFF);
}

TEST(ModPatternDecode, PatternBeyondImageDecodesEmpty) {
    ModBuilder b(4);
    b.at(0, 0, 0, note(428).sample(1).fx(0xC20));
    ModImage img(b.build());
    ASSERT_EQ(load(img), 0);
    mod_loadPattern(&img.file, 0);
    EXPECT_EQ(Mod_player.currentPattern.note[0][0], 104);
    mod_loadPattern(&img.file, 200);  // not in the image: nothing is read from beyond it
    EXPECT_EQ(Mod_player.currentPattern.note[0][0], 0xFFFF);
    EXPECT_EQ(Mod_player.currentPattern.sampleNumber[0][0], 0);
    EXPECT_EQ(Mod_player.currentPattern.effectNumber[0][0], 0);
}

TEST(ModLoader, PeriodTableSpotChecks) {
    EXPECT_EQ(mod_amigaPeriods[0], 907);
    EXPECT_EQ(mod_amigaPeriods[8], 856);
    EXPECT_EQ(mod_amigaPeriods[104], 428);
    EXPECT_EQ(mod_amigaPeriods[275], 125);
    EXPECT_EQ(mod_amigaPeriods[288], 113);
    EXPECT_EQ(mod_amigaPeriods[295], 108);
    for (int i = 1; i < MOD_NUMBER_OF_PERIODS; ++i) EXPECT_LE(mod_amigaPeriods[i], mod_amigaPeriods[i - 1]) << i;
}

TEST(ModLoader, XmCarryingModNameIsRefusedWith3) {
    const std::string path = std::string(ZR_SHARED_MODULES) + "/tecnoballz--area1-game2.mod";
    std::vector<uint8_t> bytes = readFile(path);
    if (bytes.empty()) GTEST_SKIP() << "shared modules not found: " << path;
    ModImage img(bytes);
    EXPECT_EQ(load(img), 3);
}

}  // namespace
