// The XM packer and loader: what the packed image holds (decoded samples, 16-bit values rounded,
// ping-pong loops written out), the refusals of damaged files with their reasons, every cut of
// a file refused or played without a read outside the image, and the row decoder's bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "stm32_zr_modplayer.h"
#include "support/xm_run.h"

namespace {

using namespace xm_test;

Song twoInstrumentSong() {
    Song song;
    song.channels = 3;
    song.orders = {0, 1};
    song.patterns.resize(2);
    song.patterns[0].at(0, 0, cell(C4, 1)).at(4, 1, cell(D4, 2, 0x30, 'A', 0x0F)).at(8, 2, cell(KEY_OFF));
    song.patterns[1].rows = 16;
    song.patterns[1].at(0, 0, cell(C4, 2, 0, 'D', 0));
    Instrument a = instrumentOf(square(300, 10));
    a.volume.points = {{0, 64}, {10, 0}};
    a.volume.flags = 1;
    Instrument b = instrumentOf(wideLoopedSquare());
    song.instruments = {a, b};
    return song;
}

// The packed values of sample 0 of instrument `i`.
std::vector<int8_t> packedValues(const XmRun& run, uint8_t i) {
    const uint32_t header = Xm.instrumentOffset[i] + XM_INSTRUMENT_HEADER_SIZE;
    const uint8_t* h = run.image.data() + header;
    const uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (h[3] << 24);
    const uint8_t* data = run.image.data() + xm_sampleData(i);
    return std::vector<int8_t>(data, data + length);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24);
}

TEST(XmLoader, LoadsTheHeaderCountsAndTables) {
    XmRun run;
    Song song = twoInstrumentSong();
    song.linear = false;
    song.restart = 1;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    EXPECT_EQ(Xm.songLength, 2);
    EXPECT_EQ(Xm.restart, 1);
    EXPECT_EQ(Xm.channels, 3);
    EXPECT_EQ(Xm.numberOfPatterns, 2);
    EXPECT_EQ(Xm.numberOfInstruments, 2);
    EXPECT_FALSE(Xm.linear);
    EXPECT_EQ(xm_pattern(1).rows, 16);
    EXPECT_EQ(xm_pattern(7).rows, 64);  // a pattern the file does not hold: 64 empty rows
    EXPECT_EQ(xm_pattern(7).offset, 0u);
    EXPECT_EQ(xm_orderAt(1), 1);
    EXPECT_EQ(xm_sampleCount(0), 1);
    EXPECT_EQ(xm_sampleCount(2), 0);
}

TEST(XmPacker, DecodesEightBitDeltas) {
    Sample s;
    s.values = {0, 5, -3, 127, -128, 0, 64};
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, instrumentOf(s))), XM_LOAD_OK);
    EXPECT_EQ(packedValues(run, 0), (std::vector<int8_t>{0, 5, -3, 127, -128, 0, 64}));
}

TEST(XmPacker, RoundsSixteenBitValuesToNearestEighthBit) {
    // (v + 128) >> 8, held at 127: 32767 -> 128 -> 127; 383 -> 1; 384 -> 2; -128 -> 0;
    // -129 -> -1; -32768 -> -128; 256 -> 1 (385 >> 8).
    Sample s;
    s.sixteenBit = true;
    s.values = {32767, 383, 384, -128, -129, -32768, 256};
    XmRun run;
    ASSERT_EQ(run.load(songWith({cell(C4, 1)}, instrumentOf(s))), XM_LOAD_OK);
    EXPECT_EQ(packedValues(run, 0), (std::vector<int8_t>{127, 1, 2, 0, -1, -128, 1}));
    EXPECT_EQ(run.image[Xm.instrumentOffset[0] + XM_INSTRUMENT_HEADER_SIZE + XM_SMP_ORIGINAL_TYPE], 0x10);
}

struct LoopCase {
    const char* name;
    uint8_t type;
    uint32_t start, length;
    std::vector<int8_t> values;  // packed
    uint32_t packedStart, packedLength;
};

TEST(XmPacker, WritesLoopsOutForward) {
    // Values 0..9. Forward loop 2..5: the values after it dropped. Ping-pong loop 1..4
    // (1 2 3 4): forward, then back without repeating either end: 1 2 3 4 3 2, length 6.
    // A ping-pong loop of two values is a forward one; a loop past the end is cut there.
    const LoopCase cases[] = {
        {"forward", 1, 2, 4, {0, 1, 2, 3, 4, 5}, 2, 4},
        {"ping-pong", 2, 1, 4, {0, 1, 2, 3, 4, 3, 2}, 1, 6},
        {"ping-pong of two", 2, 3, 2, {0, 1, 2, 3, 4}, 3, 2},
        {"loop past the end", 1, 8, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 2},
        {"no loop", 0, 2, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        for (int16_t v = 0; v < 10; ++v) s.values.push_back(v);
        s.loopType = c.type;
        s.loopStart = c.start;
        s.loopLength = c.length;
        XmRun run;
        ASSERT_EQ(run.load(songWith({cell(C4, 1)}, instrumentOf(s))), XM_LOAD_OK);
        EXPECT_EQ(packedValues(run, 0), c.values);
        const size_t h = Xm.instrumentOffset[0] + XM_INSTRUMENT_HEADER_SIZE;
        EXPECT_EQ(le32(run.image, h + XM_SMP_LOOP_START), c.packedStart);
        EXPECT_EQ(le32(run.image, h + XM_SMP_LOOP_LENGTH), c.packedLength);
        EXPECT_EQ(run.image[h + XM_SMP_TYPE], c.packedLength != 0 ? 1 : 0);
    }
}

TEST(XmLoader, PlaysOnlyPackedImages) {
    const std::vector<uint8_t> file = twoInstrumentSong().build();
    ZR_MOD_File plain{file.data(), static_cast<uint32_t>(file.size())};
    EXPECT_EQ(ZR_XM_Init(&plain), XM_LOAD_NOT_PACKED);
    std::vector<uint8_t> junk(2000, 'x');
    ZR_MOD_File other{junk.data(), static_cast<uint32_t>(junk.size())};
    EXPECT_EQ(ZR_XM_Init(&other), XM_LOAD_NO_ID);
}

void set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    set16(b, at, static_cast<uint16_t>(v));
    set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const Layout&)> apply;
    uint8_t expected;
};

TEST(XmLoader, RefusesDamagedFilesWithTheirReason) {
    const Damage cases[] = {
        {"version 1.03", [](auto& b, auto&) { set16(b, 58, 0x0103); }, XM_LOAD_VERSION},
        {"header size too small", [](auto& b, auto&) { set32(b, 60, 10); }, XM_LOAD_BAD_HEADER_SIZE},
        {"header size beyond the file", [](auto& b, auto&) { set32(b, 60, 0x00FFFFFF); }, XM_LOAD_TRUNCATED},
        {"no orders", [](auto& b, auto&) { set16(b, 64, 0); }, XM_LOAD_EMPTY_ORDERS},
        {"257 orders", [](auto& b, auto&) { set16(b, 64, 257); }, XM_LOAD_BAD_COUNTS},
        {"no channels", [](auto& b, auto&) { set16(b, 68, 0); }, XM_LOAD_BAD_COUNTS},
        {"33 channels", [](auto& b, auto&) { set16(b, 68, 33); }, XM_LOAD_BAD_COUNTS},
        {"257 patterns", [](auto& b, auto&) { set16(b, 70, 257); }, XM_LOAD_BAD_COUNTS},
        {"129 instruments", [](auto& b, auto&) { set16(b, 72, 129); }, XM_LOAD_BAD_COUNTS},
        {"pattern header size 3", [](auto& b, auto& l) { set32(b, l.patterns[0], 3); }, XM_LOAD_BAD_HEADER_SIZE},
        {"pattern of 0 rows", [](auto& b, auto& l) { set16(b, l.patterns[0] + 5, 0); }, XM_LOAD_BAD_PATTERN},
        {"pattern of 257 rows", [](auto& b, auto& l) { set16(b, l.patterns[1] + 5, 257); }, XM_LOAD_BAD_PATTERN},
        {"pattern data past the end", [](auto& b, auto& l) { set16(b, l.patterns[1] + 7, 0xFFFF); }, XM_LOAD_TRUNCATED},
        {"instrument header size 5", [](auto& b, auto& l) { set32(b, l.instruments[0], 5); }, XM_LOAD_BAD_HEADER_SIZE},
        {"instrument header size beyond the file", [](auto& b, auto& l) { set32(b, l.instruments[1], 0x7FFFFFFF); },
         XM_LOAD_TRUNCATED},
        {"17 samples", [](auto& b, auto& l) { set16(b, l.instruments[0] + 27, 17); }, XM_LOAD_BAD_SAMPLES},
        {"13 points of a volume envelope", [](auto& b, auto& l) { b[l.instruments[0] + 225] = 13; },
         XM_LOAD_BAD_ENVELOPE},
        {"13 points of a panning envelope",
         [](auto& b, auto& l) {
             b[l.instruments[0] + 226] = 13;
             b[l.instruments[0] + 234] = 1;
         },
         XM_LOAD_BAD_ENVELOPE},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const Song song = twoInstrumentSong();
        std::vector<uint8_t> bytes = song.build();
        c.apply(bytes, song.layout);
        XmRun run;
        EXPECT_EQ(run.loadFile(bytes), c.expected);
    }
}

TEST(XmLoader, AnEnvelopeSwitchedOffMayHoldAnyCount) {
    const Song song = twoInstrumentSong();
    std::vector<uint8_t> bytes = song.build();
    bytes[song.layout.instruments[0] + 226] = 200;  // the panning envelope is off
    XmRun run;
    EXPECT_EQ(run.loadFile(bytes), XM_LOAD_OK);
}

TEST(XmLoader, RefusesASongBeyondTheChipsFlash) {
    Sample big;
    big.values.assign(zr_tools::ZR_PACK_MAX_IMAGE, 1);
    XmRun run;
    EXPECT_EQ(run.load(songWith({cell(C4, 1)}, instrumentOf(big))), XM_LOAD_TOO_LARGE);
}

// Plays a loaded song for a while, frames included: under the sanitizers any read outside the
// image fails here.
void playAWhile(XmRun& run) {
    for (int t = 0; t < 300; ++t) {
        if (ZR_XM_Play(&run.file, 1) != 0) break;
        for (int f = 0; f < 40; ++f) run.frame();
    }
}

TEST(XmLoader, EveryCutOfAFileIsRefusedOrPlays) {
    const std::vector<uint8_t> bytes = twoInstrumentSong().build();
    size_t played = 0;
    for (size_t size = 0; size <= bytes.size(); ++size) {
        // The cut file in a buffer of its own size, so that a read past it is a read outside.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        XmRun run;
        if (run.loadFile(cut) != XM_LOAD_OK) continue;
        ++played;
        playAWhile(run);
    }
    EXPECT_GT(played, 0u);  // a cut inside the last sample's data still plays
}

TEST(XmLoader, EveryCutOfAPackedImageIsRefusedOrPlays) {
    XmRun whole;
    ASSERT_EQ(whole.load(twoInstrumentSong()), XM_LOAD_OK);
    const std::vector<uint8_t> image = whole.image;
    for (size_t size = 0; size < image.size(); ++size) {
        std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(size));
        ZR_MOD_File file{cut.data(), static_cast<uint32_t>(cut.size())};
        XmRun run;
        run.file = file;
        ZR_XM_Reset();
        if (ZR_XM_Init(&run.file) != XM_LOAD_OK) continue;
        playAWhile(run);
    }
}

TEST(XmLoader, RefusesAPackedImageWhoseSampleRunsPastIt) {
    XmRun run;
    ASSERT_EQ(run.load(twoInstrumentSong()), XM_LOAD_OK);
    std::vector<uint8_t> image = run.image;
    set32(image, Xm.instrumentOffset[1] + XM_INSTRUMENT_HEADER_SIZE + XM_SMP_LENGTH, 0x10000000);
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    EXPECT_EQ(ZR_XM_Init(&file), XM_LOAD_BAD_SAMPLES);
}

TEST(XmRowDecoder, ReadsNoFurtherThanThePatternsBytes) {
    // Row 0 holds a full cell on channel 0 (note, instrument, volume, effect, parameter: 6
    // bytes with the flags) and empty cells (1 byte each) on channels 1 and 2; row 1 the same.
    // With the pattern's size cut to 10 bytes, row 1's first cell has its flags and one field
    // only: it is dropped, and every later row is empty.
    Song song;
    song.channels = 3;
    song.instruments.push_back(instrumentOf(square()));
    song.patterns[0].at(0, 0, cell(C4, 1, 0x20, 'C', 0x10)).at(1, 0, cell(D4, 1, 0x30, 'C', 0x20));
    song.patterns[0].at(2, 0, cell(C4, 1));
    XmRun run;
    ASSERT_EQ(run.load(song), XM_LOAD_OK);
    const XM_Pattern_t pattern = xm_pattern(0);
    run.image[pattern.offset - 2] = 10;  // the stored size, in the packed image
    run.image[pattern.offset - 1] = 0;
    XM_Cell_t cells[ZR_MAX_CHANNELS];
    xm_decodeRow(&run.file, 0, 0, cells);
    EXPECT_EQ(cells[0].note, C4);
    EXPECT_EQ(cells[0].volume, 0x20);
    EXPECT_EQ(cells[0].parameter, 0x10);
    for (uint16_t row : {1, 2, 63}) {
        xm_decodeRow(&run.file, 0, row, cells);
        EXPECT_EQ(cells[0].note, 0) << row;
        EXPECT_EQ(cells[0].effect, 0) << row;
    }
    xm_decodeRow(&run.file, 0, 0, cells);  // back to row 0 from the pattern's start
    EXPECT_EQ(cells[0].note, C4);
}

TEST(XmRowDecoder, TakesBothCellForms) {
    // A cell whose first byte is a note (bit 7 clear) has all five fields after it.
    Song song;
    song.channels = 2;
    song.instruments.push_back(instrumentOf(square()));
    std::vector<uint8_t> bytes = song.build();
    const size_t data = song.layout.patterns[0] + 9;
    const uint8_t row0[] = {C4, 1, 0x40, 0x0C, 0x20, 0x83, D4, 2};  // full cell; note and instrument
    for (size_t i = 0; i < sizeof row0; ++i) bytes[data + i] = row0[i];
    XmRun run;
    ASSERT_EQ(run.loadFile(bytes), XM_LOAD_OK);
    XM_Cell_t cells[ZR_MAX_CHANNELS];
    xm_decodeRow(&run.file, 0, 0, cells);
    EXPECT_EQ(cells[0].note, C4);
    EXPECT_EQ(cells[0].instrument, 1);
    EXPECT_EQ(cells[0].volume, 0x40);
    EXPECT_EQ(cells[0].effect, 0x0C);
    EXPECT_EQ(cells[0].parameter, 0x20);
    EXPECT_EQ(cells[1].note, D4);
    EXPECT_EQ(cells[1].instrument, 2);
    EXPECT_EQ(cells[1].volume, 0);
}

}  // namespace

namespace {

// Files the fuzz target found (fixtures/xm): whatever the packer accepts, the engine accepts and
// plays.
TEST(XmLoader, FuzzFindingsStayMended) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZR_TEST_FIXTURES) + "/xm")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<uint8_t> image;
        ++files;
        if (zr_tools::packXm(bytes.data(), bytes.size(), image) != XM_LOAD_OK) continue;
        XmRun run;
        ASSERT_EQ(run.loadFile(bytes), XM_LOAD_OK);
        playAWhile(run);
    }
    EXPECT_GT(files, 0u);
}

}  // namespace

namespace {

// Through the player: a packed image plays on the XM engine (after MOD and S3M refuse it); the
// XM file itself is refused by every engine, the XM one saying it is not packed.
TEST(XmPlayer, TakesThePackedImageAndNotThePlainFile) {
    if (!ZR_CONFIG_XM) GTEST_SKIP() << "built with -DZR_XM=OFF: the player has no XM engine";
    const std::vector<uint8_t> file = twoInstrumentSong().build();
    std::vector<uint8_t> image;
    ASSERT_EQ(zr_tools::packXm(file.data(), file.size(), image), XM_LOAD_OK);
    ZR_Modplayer_Reset();
    ZR_Modplayer_Init();
    ZR_MOD_File plain{file.data(), static_cast<uint32_t>(file.size())};
    EXPECT_EQ(ZR_Modplayer_PlaySingle(&plain), MODFILE_ERROR);
    ZR_MOD_File packed{image.data(), static_cast<uint32_t>(image.size())};
    ASSERT_EQ(ZR_Modplayer_PlaySingle(&packed), MODFILE_OK);
    EXPECT_EQ(ZR_Modplayer_Engine(), &ZR_XM_Engine);
    EXPECT_STREQ(ZR_Modplayer_Engine()->name, "XM");
    // The whole song played once through Fill: rows 0..63 of pattern 0, then pattern 1's 16
    // rows, whose row 0 breaks (D00) to the next position, past the end.
    uint32_t frames = 0;
    MODPLAYER_STATUS_t status = MODPLAYER_PLAY;
    while (status == MODPLAYER_PLAY && frames < 10000000) {
        status = ZR_Modplayer_Fill();
        frames += (SoundBuffer.writePos - ZR_Ring_LoadReadPos() + ZR_RING_SIZE) % ZR_RING_SIZE;
        ZR_Ring_PublishReadPos(SoundBuffer.writePos);
    }
    EXPECT_EQ(modplayer_status, MODPLAYER_STOP);
    // 65 rows of 6 ticks at BPM 125: 390 ticks of 820.3125 frames, 319,921 or 319,922 in all.
    EXPECT_NEAR(frames, 390 * 820.3125, 1.0);
    ZR_Modplayer_Reset();
}

}  // namespace
