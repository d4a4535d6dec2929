// S3M loader and packed-pattern decoder, on small images built in the tests.
#include <gtest/gtest.h>

#include <functional>

#include "support/s3m_builder.h"

using namespace s3m_test;

namespace {

// Builds small module images with Builder, hands them to an Engine, and compares the global
// records S3m, Mixer and S3m_player with expected values. Most tests run a table of cases: builder
// settings are changed first, build() then yields the bytes, and damage is applied to those bytes
// before loading. The pattern tests go one step further, calling s3m_loadPattern after a
// successful load and reading the decoded cells from S3m_player.currentPattern. Because the
// records are global, tests about leftover state load their second image with loadKeep, so that
// what was there before can still be seen.
struct RefusalCase {
    const char* name;
    // Runs on the builder before the image exists; left empty when the default module will do.
    std::function<void(Builder&)> setUp;
    // Runs on the finished bytes, for faults that the builder itself cannot express, such as a
    // truncated image.
    std::function<void(std::vector<uint8_t>&)> damage;
    uint8_t expected;
};

// The two size cases sit on either side of the limit: 1083 bytes are refused, 1084 are accepted
// even though whatever lay behind them is gone.
TEST(S3mLoader, AcceptsOrRefusesByItsTests) {
    const RefusalCase cases[] = {
        {"1083 bytes", {}, [](auto& img) { img.resize(1083); }, S3M_LOAD_TOO_SMALL},
        {"1084 bytes", {}, [](auto& img) { img.resize(1084); }, S3M_LOAD_OK},
        {"no SCRM tag", [](Builder& b) { b.writeTag = false; }, {}, S3M_LOAD_NO_TAG},
        {"tag with one wrong letter", {}, [](auto& img) { img[47] = 'N'; }, S3M_LOAD_NO_TAG},
        {"only file channels beyond the played ones (14..31 in the default build) enabled",
         [](Builder& b) {
             b.channels.fill(255);
             // These settings are 0..15, which would count as enabled on a played channel. They
             // sit only from file channel ZR_MAX_CHANNELS on, so a loader that scanned all 32
             // entries would wrongly accept the module.
             for (int c = ZR_MAX_CHANNELS; c < 32; ++c) b.channels[c] = static_cast<uint8_t>(c % 16);
             // The played channels get 16 and up, with 14 of them 16..29: not the usual 255, but
             // still not playable.
             for (int c = 0; c < ZR_MAX_CHANNELS; ++c) b.channels[c] = static_cast<uint8_t>(16 + c % 16);
         },
         {},
         S3M_LOAD_NO_CHANNELS},
        {"order list of markers only",
         [](Builder& b) {
             b.orders = {254, 255, 254};
         },
         {},
         S3M_LOAD_EMPTY_ORDERS},
        {"order count 0", [](Builder& b) { b.orders = {}; }, {}, S3M_LOAD_EMPTY_ORDERS},
        {"order list of markers running past the end of the image",
         {},
         [](auto& img) {
             // Everything from byte 96, where the orders start, becomes a marker, so no real
             // pattern number can turn up before the image ends.
             std::fill(img.begin() + 96, img.end(), 254);
             Builder::put16(img, 32, 3000);
         },
         S3M_LOAD_EMPTY_ORDERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // Calling an empty std::function throws, so both hooks are tested before use.
        if (c.setUp) c.setUp(b);
        auto img = b.build();
        if (c.damage) c.damage(img);
        Engine e;
        EXPECT_EQ(e.load(img), c.expected);
    }
}

// The second image has another title and lacks the tag. Had the loader copied the name before
// testing the tag, S3m.name would read "second".
TEST(S3mLoader, RefusalBySizeOrTagWritesNothing) {
    Engine e;
    Builder b;
    b.title = "first";
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    Builder other;
    other.title = "second";
    other.writeTag = false;
    EXPECT_EQ(e.loadKeep(other.build()), S3M_LOAD_NO_TAG);
    EXPECT_STREQ(reinterpret_cast<const char*>(S3m.name), "first");
}

// File channels are numbered as in the header, mixer channels without gaps. Settings {0, 255, 9,
// 3} give the remapping {0, 255, 1, 2}: file channel 2 becomes mixer channel 1 because channel 1
// is off. Without a pan table, settings 0..7 are panned to 3 and 8..15 to 12.
struct ChannelCase {
    const char* name;
    std::vector<uint8_t> settings;  // file channels 0.. (the rest 255)
    // Bit 0x80 selects stereo: 0xB0 has it, 0x30 does not and puts every channel at 8.
    uint8_t masterVolume;
    // Indexed by file channel, not mixer channel. An entry counts only with bit 0x20 set, and its
    // low four bits are then the panning: 0x20 | 5 gives 5, while 0x0F leaves the default of the
    // channel's setting.
    std::optional<std::vector<uint8_t>> panTable;
    uint8_t channels;
    std::vector<uint8_t> remap;     // first entries of channelRemapping
    std::vector<uint8_t> pannings;  // of mixer channels 0..
};

TEST(S3mLoader, ChannelRemappingAndPanning) {
    const ChannelCase cases[] = {
        {"0, 255, 9, 3 stereo", {0, 255, 9, 3}, 0xB0, std::nullopt, 3, {0, 255, 1, 2, 255}, {3, 12, 3}},
        {"16 and above are not played", {16, 7, 8, 128, 15}, 0xB0, std::nullopt, 3, {255, 0, 1, 255, 2}, {3, 12, 12}},
        {"pan table with and without 0x20",
         {0, 8, 1},
         0xB0,
         std::vector<uint8_t>{0x20 | 5, 0x0F, 0x20 | 0},
         3,
         {0, 1, 2},
         {5, 12, 0}},
        {"pan table entry of an unplayed file channel",
         {0, 255, 8},
         0xB0,
         std::vector<uint8_t>{0x20 | 1, 0x20 | 9, 0x20 | 14},
         2,
         {0, 255, 1},
         {1, 14}},
        {"mono overrides the pan table",
         {0, 8, 1},
         0x30,
         std::vector<uint8_t>{0x20 | 5, 0x20 | 6, 0x20 | 7},
         3,
         {0, 1, 2},
         {8, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // Channels a case does not list must be off, or they would add to numberOfChannels.
        b.channels.fill(255);
        std::copy(c.settings.begin(), c.settings.end(), b.channels.begin());
        b.masterVolume = c.masterVolume;
        if (c.panTable) {
            // The zero entries behind the listed ones lack bit 0x20 and so change no panning.
            std::array<uint8_t, 32> table{};
            std::copy(c.panTable->begin(), c.panTable->end(), table.begin());
            b.panTable = table;
        }
        Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        EXPECT_EQ(S3m.numberOfChannels, c.channels);
        for (size_t i = 0; i < c.remap.size(); ++i)
            EXPECT_EQ(S3m.channelRemapping[i], c.remap[i]) << "file channel " << i;
        for (size_t i = c.settings.size(); i < ZR_MAX_CHANNELS; ++i) EXPECT_EQ(S3m.channelRemapping[i], 255);
        for (size_t i = 0; i < c.pannings.size(); ++i)
            EXPECT_EQ(Mixer.channelPanning[i], c.pannings[i]) << "channel " << i;
        // In mono all mixer channels are centred, including those beyond the module's own count.
        if (c.masterVolume < 0x80) {
            for (int i = 0; i < ZR_MAX_CHANNELS; ++i) EXPECT_EQ(Mixer.channelPanning[i], 8);
        }
    }
}

// Both markers are removed and the rest moves up. 255 does not end the list here: patterns 2, 254
// and 3 follow it, and 2 and 3 are kept, which makes the length 4.
TEST(S3mLoader, OrderListIsCompacted) {
    Builder b;
    b.orders = {0, 1, 255, 2, 254, 3};
    b.patterns.resize(4);
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    EXPECT_EQ(S3m.songLength, 4);
    // Four patterns are stored, numbered 0..3; the field holds the highest number, not the count.
    EXPECT_EQ(S3m.numberOfPatterns, 3);
    EXPECT_EQ((std::vector<uint8_t>(S3m.order, S3m.order + 4)), (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(S3mLoader, HeaderFlagsSpeedAndTempo) {
    struct Case {
        uint16_t flags, version;
        bool fast;
    };
    // Fast slides come from flag 0x40 or from a version whose lower three hex digits are 300.
    // 0x1300 and 0x2300 both qualify, so the top digit does not matter, while 0x1301 and 0x1320 do
    // not.
    for (const Case c : {Case{0, 0x1320, false}, Case{0x40, 0x1320, true}, Case{0, 0x1300, true}, Case{0, 0x2300, true},
                         Case{0x08, 0x1301, false}}) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " version " << c.version);
        Builder b;
        b.flags = c.flags;
        b.version = c.version;
        b.speed = 4;
        b.tempo = 150;
        b.globalVolume = 48;
        Engine e;
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        EXPECT_EQ(S3m.fastVolumeSlides, c.fast);
        EXPECT_EQ(S3m_player.speed, 4);
        EXPECT_EQ(S3m_player.tick, 4);
        // The division gives 683.58 and the fraction is dropped.
        EXPECT_EQ(S3m_player.samplesPerTick, 683);  // tempo 150: 41,015 / (2 x 150 / 5)
        EXPECT_EQ(S3m.globalVolume, 48);
    }
}

// Counts above the records' sizes are clamped, while the lists behind them are found where the
// file's own counts put them.
TEST(S3mLoader, CountsAreClampedToTheRecords) {
    Builder b;
    b.orders.assign(300, 0);
    b.instruments.resize(120);
    // Each instrument gets its own length, so a slot filled from the wrong header is noticed: slot
    // 0 must have 4 and slot 98 must have 4 + 98 = 102. Looking for the pointers behind 256 orders
    // instead of 300 would miss them.
    for (size_t i = 0; i < b.instruments.size(); ++i) b.instruments[i].data = flatSample(4 + i);
    b.patterns.resize(1);
    Engine e;
    ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    EXPECT_EQ(S3m.songLength, 256);
    EXPECT_EQ(S3m.numberOfInstruments, 99);
    EXPECT_EQ(S3m.instruments[0].length, 4);
    EXPECT_EQ(S3m.instruments[98].length, 102);
    EXPECT_EQ(Mixer.sampleEnd[98] - Mixer.sampleBegin[98], 102u);
}

struct InstrumentCase {
    const char* name;
    Instrument instrument;
    std::function<void(Builder&, std::vector<uint8_t>&)> damage;
    uint32_t length, loopBegin, loopEnd;
    uint16_t middleC;
    uint8_t volume;
    bool loops;  // whether the Mixer slot loops
};

// n counts bytes, whatever the flags. With flag 4 (16-bit), 100 bytes hold only 50 values, which
// is why a loop end of 90 comes out as 50. Flag 1 asks for a loop.
Instrument sampleOf(size_t n, uint8_t flags = 0, uint32_t loopBegin = 0, uint32_t loopEnd = 0) {
    Instrument ins;
    ins.data = flatSample(n);
    ins.flags = flags;
    ins.loopBegin = loopBegin;
    ins.loopEnd = loopEnd;
    return ins;
}

TEST(S3mLoader, InstrumentHeaders) {
    auto withRate = [](uint32_t rate) {
        Instrument i = sampleOf(100);
        i.c2spd = rate;
        return i;
    };
    auto withVolume = [](uint8_t v) {
        Instrument i = sampleOf(100);
        i.volume = v;
        return i;
    };
    const InstrumentCase cases[] = {
        {"plain looped sample", sampleOf(100, 1, 10, 90), {}, 100, 10, 90, 8363, 64, true},
        {"C2SPD 0 becomes 8363", withRate(0), {}, 100, 0, 0, 8363, 64, false},
        {"C2SPD high word dropped", withRate(0x10000 + 16726), {}, 100, 0, 0, 16726, 64, false},
        {"loop end beyond the length", sampleOf(100, 1, 10, 500), {}, 100, 10, 100, 8363, 64, true},
        {"loop of 2 bytes plays once", sampleOf(100, 1, 10, 12), {}, 100, 10, 12, 8363, 64, false},
        {"loop of 3 bytes loops", sampleOf(100, 1, 10, 13), {}, 100, 10, 13, 8363, 64, true},
        {"loop end before loop begin", sampleOf(100, 1, 50, 20), {}, 100, 50, 20, 8363, 64, false},
        {"loop points without the loop flag", sampleOf(100, 0, 10, 90), {}, 100, 10, 90, 8363, 64, false},
        {"default volume 64 kept", withVolume(64), {}, 100, 0, 0, 8363, 64, false},
        {"default volume 65 taken as 64", withVolume(65), {}, 100, 0, 0, 8363, 64, false},
        {"default volume 200 taken as 64", withVolume(200), {}, 100, 0, 0, 8363, 64, false},
        {"16-bit sample counts values, cut to those stored",
         sampleOf(100, 4 | 1, 10, 90),
         {},
         50,
         10,
         50,
         8363,
         64,
         true},
        {"16-bit sample whose last value is cut in half", sampleOf(100, 4 | 1, 10, 90),
         [](Builder& b, auto& img) { img.resize(b.layout.sampleData[0] + 61); }, 30, 10, 30, 8363, 64, true},
        {"stereo flag is not looked at", sampleOf(100, 2), {}, 100, 0, 0, 8363, 64, false},
        // The length and loop fields are 32 bits wide.
        {"16-bit sample of 65,536 values", sampleOf(131072, 4), {}, 65536, 0, 0, 8363, 64, false},
        {"16-bit sample of 65,536 values looped whole",
         sampleOf(131072, 4 | 1, 0, 65536),
         {},
         65536,
         0,
         65536,
         8363,
         64,
         true},
        {"8-bit sample of 70,000 bytes looped from 60,000",
         sampleOf(70000, 1, 60000, 70000),
         {},
         70000,
         60000,
         70000,
         8363,
         64,
         true},
        {"loop begin beyond 2^31", sampleOf(100, 1, 0x80000010u, 90), {}, 100, 0x80000010u, 90, 8363, 64, false},
        {"sample running past the end is cut short", sampleOf(100, 1, 10, 90),
         [](Builder& b, auto& img) { img.resize(b.layout.sampleData[0] + 60); }, 60, 10, 60, 8363, 64, true},
        {"sample data beyond the image", sampleOf(100),
         [](Builder& b, auto& img) { Builder::put16(img, b.layout.instrumentHeaders[0] + 14, 0xFFF0); }, 0, 0, 0, 8363,
         64, false},
        {"sample pointer 0", sampleOf(100),
         [](Builder& b, auto& img) { Builder::put16(img, b.layout.instrumentHeaders[0] + 14, 0); }, 0, 0, 0, 8363, 64,
         false},
        {"sample pointer high byte beyond the image", sampleOf(100),
         [](Builder& b, auto& img) { img[b.layout.instrumentHeaders[0] + 13] = 1; }, 0, 0, 0, 8363, 64, false},
        {"instrument header beyond the image", sampleOf(100),
         [](Builder& b, auto& img) { Builder::put16(img, b.layout.instrumentParapointers, 0x0800); }, 0, 0, 0, 8363, 0,
         false},
        {"instrument header cut by the end of the image", sampleOf(2000),
         [](Builder& b, auto& img) {
             Builder::put16(img, b.layout.instrumentParapointers, static_cast<uint16_t>((img.size() - 64) / 16));
         },
         0, 0, 0, 8363, 0, false},
        {"instrument parapointer 0", sampleOf(100),
         [](Builder& b, auto& img) { Builder::put16(img, b.layout.instrumentParapointers, 0); }, 0, 0, 0, 8363, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.instruments = {c.instrument};
        b.minimumSize = 0;  // the sample is stored last in the image
        b.sampleGap = 1100;
        auto img = b.build();
        if (c.damage) c.damage(b, img);
        Engine e;
        ASSERT_EQ(e.load(img), S3M_LOAD_OK);
        const S3M_Instrument_t& ins = S3m.instruments[0];
        EXPECT_EQ(ins.length, c.length);
        EXPECT_EQ(ins.loopBegin, c.loopBegin);
        EXPECT_EQ(ins.loopEnd, c.loopEnd);
        EXPECT_EQ(ins.middleC, c.middleC);
        EXPECT_EQ(ins.volume, c.volume);
        EXPECT_EQ(ins.sixteenBit, (c.instrument.flags & 4) != 0);
        if (ins.length != 0) {
            // A 16-bit sample's positions count 16-bit values; value k lies at bytes 2k, 2k + 1.
            const uint32_t start = b.layout.sampleData[0];
            const uint32_t base = (ins.sixteenBit ? start / 2 : start) - 1;
            EXPECT_EQ(Mixer.sampleBegin[0], base);
            EXPECT_EQ(Mixer.sampleEnd[0], base + c.length);
            const uint32_t lastByte = ins.sixteenBit ? 2 * Mixer.sampleEnd[0] + 1 : Mixer.sampleEnd[0];
            EXPECT_LE(lastByte, img.size() - 1);
            EXPECT_EQ(Mixer.sampleLoopLength[0] != 0, c.loops);
            if (c.loops) {
                EXPECT_EQ(Mixer.sampleLoopBegin[0], base + c.loopBegin);
                EXPECT_EQ(Mixer.sampleLoopLength[0], c.loopEnd - c.loopBegin);
                EXPECT_EQ(Mixer.sampleLoopEnd[0], base + c.loopEnd);
            } else {
                EXPECT_EQ(Mixer.sampleLoopEnd[0], 0u);
                EXPECT_EQ(Mixer.sampleLoopBegin[0], 0u);
            }
        }
    }
}

TEST(S3mLoader, InstrumentNameAndEmptySampleSlot) {
    Builder b;
    b.instruments = {sampleOf(0), sampleOf(10)};
    b.instruments[1].name = std::string(40, 'x');
    // powerUp must come before the two marks are written, and loadKeep after them, or the marks
    // would not last until the check.
    Engine::powerUp();
    Mixer.sampleBegin[0] = 12345;
    Mixer.sampleEnd[0] = 23456;
    Engine e;
    ASSERT_EQ(e.loadKeep(b.build()), S3M_LOAD_OK);
    EXPECT_EQ(Mixer.sampleBegin[0], 12345u) << "a sample of length 0 leaves its slot as it was";
    EXPECT_EQ(Mixer.sampleEnd[0], 23456u);
    // Reading the name as a C string also requires a zero after its 28 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(S3m.instruments[1].name)), std::string(28, 'x'));
}

// A slot the module does not define is empty, whatever an earlier module left there.
TEST(S3mLoader, UndefinedInstrumentSlotsStartEmpty) {
    Engine e;
    Builder first;
    first.instruments = {sampleOf(10), sampleOf(10), sampleOf(10)};
    // A rate other than the default, so that finding 8363 later proves the slot was reset and not
    // just left alone.
    first.instruments[2].c2spd = 9000;
    ASSERT_EQ(e.load(first), S3M_LOAD_OK);
    // Makes sure slot 2 really was in use, otherwise the checks at the end would prove nothing.
    ASSERT_EQ(S3m.instruments[2].length, 10);
    Builder second;
    second.instruments = {sampleOf(10)};
    ASSERT_EQ(e.loadKeep(second.build()), S3M_LOAD_OK);
    EXPECT_EQ(S3m.instruments[2].length, 0);
    EXPECT_EQ(S3m.instruments[2].middleC, 8363);
}

// --- packed patterns -----------------------------------------------------------------------

class S3mPattern : public testing::Test {
protected:
    Engine e;
    // Refers to the global record, so it shows whatever s3m_loadPattern decoded last.
    const S3M_Pattern_t& pat() const { return S3m_player.currentPattern; }
    // Loading has to come first, since decoding relies on the channel remapping it sets up. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void decode(Builder& b, uint8_t pattern = 0) {
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
        s3m_loadPattern(&e.file, pattern);
    }
    // Note and volume have their own "none" values because 0 is a real note (byte 0x00) and a real
    // volume. Instrument and effect use 0 for none.
    void expectEmptyCell(int row, int ch) const {
        EXPECT_EQ(pat().note[row][ch], S3M_NOTE_NONE);
        EXPECT_EQ(pat().instrumentNumber[row][ch], 0);
        EXPECT_EQ(pat().volume[row][ch], S3M_VOLUME_NONE);
        EXPECT_EQ(pat().effectNumber[row][ch], 0);
        EXPECT_EQ(pat().effectParameter[row][ch], 0);
    }
    void expectEmptyPattern() const {
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < ZR_MAX_CHANNELS; ++c) expectEmptyCell(r, c);
    }
};

TEST_F(S3mPattern, NoteBytesDecode) {
    struct Case {
        uint8_t byte;
        uint16_t note;
    };
    // The high four bits are the octave and the low four the semitone: 0x7B is 7 x 12 + 11 = 95. A
    // semitone above 11 is not refused but runs on into the next octave, so 0x4C gives 60 and 0x9F
    // gives 9 x 12 + 15 = 123. Bytes 254 and 255 have fixed values of their own.
    const Case cases[] = {{0x40, 48}, {0x7B, 95}, {0x00, 0},  {0x8B, 107},
                          {254, 109}, {255, 108}, {0x4C, 60}, {0x9F, 123}};
    Builder b;
    for (size_t i = 0; i < std::size(cases); ++i)
        b.patterns[0].at(static_cast<uint8_t>(i), on(1).withNote(cases[i].byte, 7));
    decode(b);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "note byte " << int(cases[i].byte));
        EXPECT_EQ(pat().note[i][1], cases[i].note);
        EXPECT_EQ(pat().instrumentNumber[i][1], 7) << "the instrument byte is stored with every note byte";
    }
}

TEST_F(S3mPattern, EntriesFieldByField) {
    Builder b;
    // Three entries address the same cell in row 3, each with different fields, to show that they
    // are merged field by field.
    b.patterns[0]
        .at(3, on(2).withVolume(40))
        .at(3, on(2).withCommand('D', 0x05))
        .at(3, on(2).withNote(C4, 2).withVolume(20))
        .at(5, on(0).withCommand('T', 0x7D))
        .at(63, on(3).withNote(C4, 1).withVolume(64).withCommand('S', 0xB2));
    decode(b);
    EXPECT_EQ(pat().note[3][2], 48);
    EXPECT_EQ(pat().instrumentNumber[3][2], 2);
    EXPECT_EQ(pat().volume[3][2], 20) << "a later entry for the channel overwrites the field";
    EXPECT_EQ(pat().effectNumber[3][2], 4) << "fields the later entry lacks keep the earlier value";
    EXPECT_EQ(pat().effectParameter[3][2], 5);
    // Effects are stored as the letter's place in the alphabet: T is 20, D is 4.
    EXPECT_EQ(pat().effectNumber[5][0], 20);
    EXPECT_EQ(pat().effectParameter[5][0], 0x7D);
    EXPECT_EQ(pat().note[63][3], 48);
    EXPECT_EQ(pat().effectParameter[63][3], 0xB2);
    expectEmptyCell(4, 2);
    expectEmptyCell(3, 0);
    for (int c = 0; c < ZR_MAX_CHANNELS; ++c) expectEmptyCell(0, c);
}

TEST_F(S3mPattern, UnplayedFileChannelsAreReadPast) {
    Builder b;
    b.setChannels(16);
    // Switching off file channel 1 shifts all later ones down by one mixer channel. The skipped
    // entries carry different sets of fields, so a wrong count of bytes to skip would garble the
    // entry for channel 13 that follows them.
    b.channels[1] = 255;
    b.patterns[0]
        .at(0, on(14).withNote(C4, 1).withVolume(10).withCommand('A', 3))
        .at(0, on(15).withNote(C4, 1))
        .at(0, on(1).withNote(C4, 1).withCommand('B', 1))
        .at(0, on(20).withVolume(5))
        .at(0, on(13).withNote(0x50, 3).withVolume(33))
        .at(1, on(2).withCommand('C', 0));
    decode(b);
    EXPECT_EQ(pat().note[0][12], 60) << "file channel 13 is mixer channel 12";
    EXPECT_EQ(pat().volume[0][12], 33);
    EXPECT_EQ(pat().effectNumber[1][1], 3) << "file channel 2 is mixer channel 1";
    for (int c = 0; c < 12; ++c) expectEmptyCell(0, c);
    // One of the played channels is off, which leaves 14 - 1 = 13 here and 16 - 1 = 15 in the
    // larger build.
    if (ZR_MAX_CHANNELS == 14) {
        EXPECT_EQ(S3m.numberOfChannels, 13);
    } else {  // a build with more channels plays file channels 14 and 15 too
        EXPECT_EQ(S3m.numberOfChannels, 15);
        EXPECT_EQ(pat().volume[0][13], 10);
        EXPECT_EQ(pat().effectNumber[0][13], 1);
        EXPECT_EQ(pat().note[0][14], 48);
        EXPECT_EQ(pat().volume[0][14], S3M_VOLUME_NONE);
    }
}

TEST_F(S3mPattern, InstrumentNumbersAbove99AreNone) {
    Builder b;
    b.patterns[0].at(0, on(0).withNote(C4, 99)).at(1, on(0).withNote(C4, 100)).at(2, on(0).withNote(C4, 255));
    decode(b);
    EXPECT_EQ(pat().instrumentNumber[0][0], 99);
    EXPECT_EQ(pat().instrumentNumber[1][0], 0);
    EXPECT_EQ(pat().instrumentNumber[2][0], 0);
    // Only the instrument is dropped; the note beside it is still decoded.
    EXPECT_EQ(pat().note[2][0], 48);
}

TEST_F(S3mPattern, MissingPatternsAreEmpty) {
    struct Case {
        const char* name;
        std::function<void(Builder&, std::vector<uint8_t>&)> damage;
        uint8_t pattern;
    };
    const Case cases[] = {
        {"parapointer beyond the image",
         [](Builder& b, auto& img) { Builder::put16(img, b.layout.patternParapointers, 0x4000); }, 0},
        {"parapointer just at the end",
         [](Builder& b, auto& img) {
             // Pointer and new size use the same rounding. An image of 1100 bytes gets pointer 68,
             // that is byte 1088, and is cut to 1090: the two length bytes are there, but no row
             // data.
             Builder::put16(img, b.layout.patternParapointers, static_cast<uint16_t>(img.size() / 16));
             img.resize(img.size() / 16 * 16 + 2);
         },
         0},
        {"parapointer 0", [](Builder& b, auto& img) { Builder::put16(img, b.layout.patternParapointers, 0); }, 0},
        {"pattern number at the pattern count", {}, 1},
        {"pattern number 253", {}, 253},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // Pattern 0 has content, so a number out of range that fell back to it would be seen.
        b.patterns[0].at(0, on(0).withNote(C4, 1)).at(10, on(1).withCommand('A', 1));
        auto img = b.build();
        if (c.damage) c.damage(b, img);
        ASSERT_EQ(e.load(img), S3M_LOAD_OK);
        // Leave a decoded pattern behind first, so that "empty" is not just what was there.
        S3m_player.currentPattern.note[0][0] = 5;
        s3m_loadPattern(&e.file, c.pattern);
        expectEmptyPattern();
    }
}

// A pattern cut by the end of the image keeps what was whole and ends there.
TEST_F(S3mPattern, DecodingStopsAtTheEndOfTheImage) {
    Builder b;
    b.minimumSize = 0;
    b.sampleGap = 1100;
    b.patterns[0]
        .at(0, on(0).withNote(C4, 1))
        .at(1, on(1).withVolume(30))
        .at(2, on(2).withNote(C4, 1).withCommand('D', 1));
    auto img = b.build();
    // Move the pattern to the end of the image, then cut its last entry in half.
    const auto packed = b.patterns[0].pack();
    // A parapointer can name only multiples of 16, so the image is padded before the pattern is
    // appended.
    img.resize((img.size() + 15) / 16 * 16);
    const uint32_t at = static_cast<uint32_t>(img.size());
    img.insert(img.end(), packed.begin(), packed.end());
    Builder::put16(img, b.layout.patternParapointers, static_cast<uint16_t>(at / 16));
    // Of the 13 bytes kept, the last four are row 2's mask byte, note, instrument and command.
    // Only the effect parameter is missing, yet the entry is dropped whole and its note does not
    // appear.
    const uint32_t cut = at + 2 + 4 + 3 + 1 + 3;  // row 0 entry + end, row 1 entry + end, 3 bytes of row 2
    img.resize(cut);
    ASSERT_EQ(e.load(img), S3M_LOAD_OK);
    s3m_loadPattern(&e.file, 0);
    EXPECT_EQ(pat().note[0][0], 48);
    EXPECT_EQ(pat().volume[1][1], 30);
    expectEmptyCell(2, 2);
}

// The largest pattern the format can hold (64 rows of 32 entries with every field, 12,352
// bytes) decodes whole. Filler bytes before it push its last entry towards the decoder's bound:
// one byte cuts only the last row end, two push the entry's last byte past the bound, and the
// entry is dropped as at the end of the image, though the image goes on.
TEST_F(S3mPattern, DecodingStopsAfterTheLargestPackedPattern) {
    Pattern full;
    for (uint8_t row = 0; row < 64; ++row) {
        // Channel 0 is played and channel 31 is not, so putting 0 last makes the loss of the final
        // entry visible.
        for (int ch = 31; ch >= 0; --ch) {  // file channel 0 last in each row
            full.at(row, on(static_cast<uint8_t>(ch)).withNote(C4, 1).withVolume(row).withCommand('A', 6));
        }
    }
    std::vector<uint8_t> packed = full.pack();
    // Two length bytes, then 64 rows of 32 x 6 bytes plus one row end: 64 x 193 = 12,352.
    ASSERT_EQ(packed.size(), 2u + 12352u);
    for (size_t filler : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << filler << " filler byte(s) before the rows");
        Builder b;
        b.minimumSize = 0;
        auto img = b.build();
        img.resize((img.size() + 15) / 16 * 16);
        const uint32_t at = static_cast<uint32_t>(img.size());
        img.insert(img.end(), packed.begin(), packed.begin() + 2);
        // The filler goes between the length bytes and the rows. The last entry normally ends at
        // row byte 12,350: one filler moves it to 12,351, the last byte still read, and two move
        // it to 12,352, just outside.
        img.insert(img.end(), filler, 0x1F);  // file channel 31, no fields: read past
        img.insert(img.end(), packed.begin() + 2, packed.end());
        // With 4096 more bytes available, the end of the image cannot be what stops the decoder.
        img.resize(img.size() + 4096, 0);  // the image goes on beyond the pattern
        Builder::put16(img, b.layout.patternParapointers, static_cast<uint16_t>(at / 16));
        ASSERT_EQ(e.load(img), S3M_LOAD_OK);
        s3m_loadPattern(&e.file, 0);
        EXPECT_EQ(pat().volume[62][0], 62);
        // The entry just before the last one must survive with every amount of filler.
        EXPECT_EQ(pat().volume[63][1], 63);
        if (filler < 2) {
            EXPECT_EQ(pat().note[63][0], 48);
            EXPECT_EQ(pat().volume[63][0], 63);
        } else {
            expectEmptyCell(63, 0);
        }
    }
}

}  // namespace
