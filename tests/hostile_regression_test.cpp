// Hostile modules: the fuzzers' findings as regression fixtures (tests/fixtures/hostile), and
// the bound on the work of one ZR_Modplayer_PlayDo call.
//
// Why one call is bounded whatever the module holds: ZR_Modplayer_PlayDo has no loop; it runs
// at most one engine play step (only when its tick countdown is 0) and at most one mixer
// frame. The mixers visit at most 14 channels with a fixed amount of work each. A play step
// either runs the tick commands (at most 14 channels, no loop inside a command) or starts a row:
// at most one pattern decode, then the row commands (at most 14 channels). The MOD decoder reads
// exactly 64 x channels cells. The S3M decoder reads one byte or one whole entry per step and
// stops at the image's end, so it takes at most as many steps as the image has bytes. Jumps,
// breaks, pattern loops and pattern delays only set the next row or position; the repetition
// they cause happens across calls, one row per row tick, so a song that jumps back for ever
// keeps playing with the same cost per call. The fuzz runs back this with -timeout (fuzz/run.sh),
// and the tests below play the constructs that could make a loop endless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostile_play.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zr_hostile::Fault;

constexpr uint64_t FIVE_SECONDS = 5 * zr_hostile::FRAMES_PER_SECOND;

Bytes readFixture(const std::string& name) { return zr_test::readFile(fs::path(ZR_TEST_FIXTURES) / "hostile" / name); }

// ---- Fuzz findings ---------------------------------------------------------------------------

struct Finding {
    const char* file;
    const char* what;
    bool accepted;  // a damaged file that can still be played plays; one that cannot is refused
};

const Finding FINDINGS[] = {
    {"s3m_sample_pointer_zero.s3m", "an S3M instrument whose sample data pointer is 0 (the file header)", true},
};

class FuzzFinding : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, PlaysOnceAndLoopedWithoutFault) {
    const Bytes image = readFixture(GetParam().file);
    ASSERT_FALSE(image.empty()) << "fixture " << GetParam().file << " missing";
    for (bool loop : {false, true}) {
        ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
        const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, FIVE_SECONDS, loop);
        EXPECT_EQ(r.fault, Fault::None) << GetParam().what << ": " << zr_hostile::faultName(r.fault);
        EXPECT_EQ(r.start == MODFILE_OK, GetParam().accepted) << GetParam().what;
        if (r.start == MODFILE_OK && !r.songEnded) {
            EXPECT_GE(r.framesSent, FIVE_SECONDS);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuzzFinding, ::testing::ValuesIn(FINDINGS),
                         [](const ::testing::TestParamInfo<Finding>& info) {
                             return zr_test::testName(fs::path(info.param.file).stem().string());
                         });

// The instrument whose data pointer is 0 would have its window start one byte before the image
// (it wraps to 0xFFFFFFFF) and play the file header; it is taken as an instrument without a
// sample, so its note is silent.
TEST(FuzzFindingDetail, S3mSamplePointerZeroIsAnEmptyInstrument) {
    const Bytes image = readFixture("s3m_sample_pointer_zero.s3m");
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    zr_hostile::clearEngineRecords();
    ASSERT_EQ(ZR_S3M_Init(&file), 0);
    EXPECT_EQ(S3m.instruments[0].length, 0);
    uint16_t lowest = 0xFFFF, highest = 0;
    ZR_S3M_Play(&file, 0);
    for (int i = 0; i < 2000; ++i) {
        ZR_Ring_PublishReadPos(SoundBuffer.writePos);
        const uint16_t at = SoundBuffer.writePos;
        ZR_S3M_Mixer(&file);
        lowest = std::min({lowest, SoundBuffer.left[at], SoundBuffer.right[at]});
        highest = std::max({highest, SoundBuffer.left[at], SoundBuffer.right[at]});
    }
    EXPECT_EQ(lowest, 2048);
    EXPECT_EQ(highest, 2048);
}

// Sample pointers whose high byte is set, in an image longer than 1 MB: the data would start
// beyond 1 MB, inside the image, but the played window counts only the low word, so the note
// would play other bytes (with a low word of 0, from one byte before the image). Such an
// instrument has no sample either.
class S3mSamplePointerHighByte : public ::testing::TestWithParam<uint16_t> {};

TEST_P(S3mSamplePointerHighByte, IsAnEmptyInstrument) {
    s3m_test::Builder b;
    b.setChannels(1);
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(200, 250);
    ins.loopBegin = 10;
    ins.loopEnd = 100;
    ins.flags = 1;
    b.instruments.push_back(ins);
    s3m_test::Pattern p;
    p.at(0, s3m_test::on(0).withNote(s3m_test::C4, 1));
    b.patterns = {p};
    Bytes image = b.build();
    const uint32_t h = b.layout.instrumentHeaders[0];
    image[h + 13] = 1;
    image[h + 14] = static_cast<uint8_t>(GetParam());
    image[h + 15] = static_cast<uint8_t>(GetParam() >> 8);
    image.resize((1u << 20) + 8192, 250);
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, zr_hostile::FRAMES_PER_SECOND);
    ASSERT_EQ(r.start, MODFILE_OK);
    EXPECT_EQ(r.fault, Fault::None) << zr_hostile::faultName(r.fault);
    EXPECT_EQ(S3m.instruments[0].length, 0);
    EXPECT_EQ(r.lowest, 2048);
    EXPECT_EQ(r.highest, 2048);
}

// Low words 0 (data at 1 MB) and 0x100 (data at 1 MB + 4 KB, played from 4 KB).
INSTANTIATE_TEST_SUITE_P(LowWords, S3mSamplePointerHighByte, ::testing::Values(0x0000, 0x0100));

// ---- The bound on one call -------------------------------------------------------------------

// An S3M module whose only pattern is followed by `tail` instead of packed rows: bytes that
// never end a row, running to the end of the image.
Bytes s3mWithEndlessPattern(const Bytes& entry, size_t repeats) {
    s3m_test::Builder b;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(64, 220);
    ins.loopEnd = 64;
    ins.flags = 1;
    b.instruments.push_back(ins);
    Bytes img = b.build();
    img.resize((img.size() + 15) / 16 * 16, 0);
    s3m_test::Builder::put16(img, b.layout.patternParapointers, static_cast<uint16_t>(img.size() / 16));
    img.push_back(0xFF);  // the stored length, never read
    img.push_back(0xFF);
    for (size_t i = 0; i < repeats; ++i) img.insert(img.end(), entry.begin(), entry.end());
    return img;
}

struct EndlessRows {
    const char* what;
    Bytes entry;
};

class S3mPatternWithoutRowEnds : public ::testing::TestWithParam<EndlessRows> {};

// The decode that meets the pattern stops (no 64th row end ever comes: at the image's end, or
// after the most bytes a packed pattern can hold), all rows after the entries read stay empty,
// and the song runs its 64 rows and ends: 64 rows of 6 ticks of 820 frames, one frame per call.
TEST_P(S3mPatternWithoutRowEnds, DecodeStopsAndTheSongPlaysItsRows) {
    const Bytes image = s3mWithEndlessPattern(GetParam().entry, 60000 / GetParam().entry.size());
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, 60 * zr_hostile::FRAMES_PER_SECOND);
    ASSERT_EQ(r.start, MODFILE_OK);
    EXPECT_EQ(r.fault, Fault::None) << zr_hostile::faultName(r.fault);
    EXPECT_TRUE(r.songEnded);
    EXPECT_EQ(r.ticks, 64u * 6);
    EXPECT_EQ(r.framesMixed, 64u * 6 * 820);
    for (int row = 1; row < 64; ++row) {
        EXPECT_EQ(S3m_player.currentPattern.note[row][0], S3M_NOTE_NONE) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, S3mPatternWithoutRowEnds,
    ::testing::Values(EndlessRows{"unplayed channel 20 with every field", {0xF4, 0x40, 1, 64, 1, 1}},
                      EndlessRows{"played channel 0 overwritten again and again", {0x20, 0x40, 1}},
                      EndlessRows{"entries cut by the image end", {0xE0, 0x40, 1, 32, 20, 125, 0xE0}}),
    [](const ::testing::TestParamInfo<EndlessRows>& info) { return std::to_string(info.index); });

struct NeverEnding {
    const char* what;
    std::vector<std::pair<uint8_t, uint16_t>> cells;  // (row, effect) on channel 0
};

class ModSongThatGoesBack : public ::testing::TestWithParam<NeverEnding> {};

// Songs that go back for ever, played once: they keep playing (the player never stops them),
// and the work stays one tick at most and one frame per call (checked by playBounded).
TEST_P(ModSongThatGoesBack, KeepsPlayingOneFramePerCall) {
    zr_test::ModBuilder b(4);
    b.sample(1, zr_test::flatSample(400, 50));
    b.at(0, 0, 1, zr_test::note(428).sample(1));
    for (auto [row, command] : GetParam().cells) b.at(0, row, 0, zr_test::effect(command));
    zr_test::ModImage image(b.build());
    const uint64_t frames = 30 * zr_hostile::FRAMES_PER_SECOND;
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&image.file, frames);
    ASSERT_EQ(r.start, MODFILE_OK) << GetParam().what;
    EXPECT_EQ(r.fault, Fault::None) << GetParam().what << ": " << zr_hostile::faultName(r.fault);
    EXPECT_FALSE(r.songEnded) << GetParam().what;
    EXPECT_GE(r.framesSent, frames) << GetParam().what;
    EXPECT_LE(r.ticks, r.framesMixed);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ModSongThatGoesBack,
    ::testing::Values(NeverEnding{"position jump to itself on row 0", {{0, 0xB00}}},
                      NeverEnding{"position jump back on the last row", {{63, 0xB00}}},
                      NeverEnding{"pattern break on every row", {{0, 0xD00}, {1, 0xD00}, {63, 0xD00}}},
                      NeverEnding{"pattern loop end without start, then a jump", {{5, 0xE6F}, {6, 0xB00}}},
                      NeverEnding{"longest row: speed 0 and pattern delay 15", {{0, 0xF00}, {1, 0xEEF}, {2, 0xB00}}},
                      NeverEnding{"tempo 32 and speed 31 with a jump", {{0, 0xF20}, {1, 0xF1F}, {3, 0xB00}}}),
    [](const ::testing::TestParamInfo<NeverEnding>& info) { return std::to_string(info.index); });

// An S3M order list whose every position breaks at its first row: each row enters a new order
// position and decodes its pattern, and the last break wraps to position 0, so the song decodes
// a pattern on every row for ever.
TEST(S3mSongThatGoesBack, BreakOnEveryRowDecodesEachRowAndKeepsPlaying) {
    s3m_test::Builder b;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(300, 200);
    b.instruments.push_back(ins);
    s3m_test::Pattern p;
    p.at(0, s3m_test::on(0).withNote(s3m_test::C4, 1).withCommand('C', 0));
    b.patterns = {p, p};
    b.orders.clear();
    for (int i = 0; i < 200; ++i) b.orders.push_back(static_cast<uint8_t>(i % 2));
    const Bytes image = b.build();
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    const uint64_t frames = 30 * zr_hostile::FRAMES_PER_SECOND;
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, frames);
    ASSERT_EQ(r.start, MODFILE_OK);
    EXPECT_EQ(r.fault, Fault::None) << zr_hostile::faultName(r.fault);
    EXPECT_FALSE(r.songEnded);
    EXPECT_GE(r.framesSent, frames);
    // 30 s are 250 rows of 6 ticks of 820 frames: the song went past its 200 positions.
    EXPECT_GT(r.ticks / 6, 200u);
}

}  // namespace
