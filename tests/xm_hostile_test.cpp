// Every shared XM file, damaged: cut at a spread of lengths and at each header's edges, and with
// random single-byte changes (fixed seed) in its headers and patterns. Each goes through the
// packer and then the XM engine: it must be refused, or play without a fault; under host-asan a
// read outside the file, the image or the records is a sanitizer report. The packed images are
// damaged too, for the engine's own checks. Then files and packed images made here whose fields
// lie, one field each: each is refused with its reason, or plays through the player.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "hostile_play.h"
#include "support/test_files.h"
#include "support/xm_run.h"
#include "zr_refusal.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<fs::path> sharedXmFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ZR_SHARED_MODULES, error)) {
        const Bytes bytes = zr_test::readFile(entry.path());
        if (zr_tools::isXmFile(bytes.data(), bytes.size())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

uint32_t le32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24) : 0;
}
uint16_t le16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

// The byte ranges the loader and the row decoder read (headers and pattern data, not sample
// values), walked as the format lays them out.
std::vector<std::pair<size_t, size_t>> structure(const Bytes& b) {
    std::vector<std::pair<size_t, size_t>> parts;
    size_t pos = 60 + le32(b, 60);
    parts.push_back({0, pos});
    for (uint16_t p = 0; p < le16(b, 70) && pos < b.size(); ++p) {
        const size_t end = pos + le32(b, pos) + le16(b, pos + 7);
        parts.push_back({pos, end});
        pos = end;
    }
    for (uint16_t i = 0; i < le16(b, 72) && pos < b.size(); ++i) {
        const uint16_t samples = le16(b, pos + 27);
        const size_t headers = pos + le32(b, pos);
        const uint32_t stride = samples != 0 ? le32(b, pos + 29) : 0;
        parts.push_back({pos, headers + size_t{stride} * samples});
        size_t data = headers + size_t{stride} * samples;
        for (uint16_t s = 0; s < samples; ++s) data += le32(b, headers + size_t{stride} * s);
        pos = data;
    }
    for (auto& part : parts) part.second = std::min(part.second, b.size());
    return parts;
}

// Refused, or played for a while (frames included) with every voice inside the image.
void refusedOrPlays(const Bytes& bytes, bool packed) {
    xm_test::XmRun run;
    if (packed) {
        ZR_XM_Reset();
        run.image = bytes;
        run.file = ZR_MOD_File{run.image.data(), static_cast<uint32_t>(run.image.size())};
        if (ZR_XM_Init(&run.file) != XM_LOAD_OK) return;
    } else if (run.loadFile(bytes) != XM_LOAD_OK) {
        return;
    }
    for (int t = 0; t < 200; ++t) {
        if (ZR_XM_Play(&run.file, 1) != 0) break;
        for (int f = 0; f < 32; ++f) run.frame();
        for (uint8_t c = 0; c < Xm.playedChannels; ++c) {
            const XM_Voice_t& v = run.voice(c);
            if (v.length == 0) continue;
            ASSERT_LE(uint64_t{v.begin} + v.length, run.image.size()) << "channel " << int{c};
            ASSERT_LE(uint64_t{v.loopStart} + v.loopLength, v.length) << "channel " << int{c};
        }
    }
}

class SharedXmDamaged : public testing::TestWithParam<fs::path> {};

TEST_P(SharedXmDamaged, CutsAreRefusedOrPlay) {
    const Bytes whole = zr_test::readFile(GetParam());
    std::vector<size_t> sizes;
    for (size_t k = 0; k <= 64; ++k) sizes.push_back(whole.size() * k / 64);
    for (const auto& [begin, end] : structure(whole)) {
        for (size_t at : {begin, begin + 1, begin + 4, end - 1, end}) sizes.push_back(std::min(at, whole.size()));
    }
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        refusedOrPlays(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), false);
    }
}

TEST_P(SharedXmDamaged, ChangedHeaderAndPatternBytesAreRefusedOrPlay) {
    const Bytes whole = zr_test::readFile(GetParam());
    const auto parts = structure(whole);
    std::mt19937 random(24);
    for (int change = 0; change < 120; ++change) {
        const auto& [begin, end] = parts[random() % parts.size()];
        if (end <= begin) continue;
        Bytes damaged = whole;
        const size_t at = begin + random() % (end - begin);
        damaged[at] = static_cast<uint8_t>(random());
        SCOPED_TRACE(at);
        refusedOrPlays(damaged, false);
    }
}

TEST_P(SharedXmDamaged, ChangedPackedImagesAreRefusedOrPlay) {
    const Bytes whole = zr_test::readFile(GetParam());
    Bytes image;
    ASSERT_EQ(zr_tools::packXm(whole.data(), whole.size(), image), XM_LOAD_OK);
    const auto parts = structure(image);
    std::mt19937 random(42);
    for (int change = 0; change < 120; ++change) {
        const auto& [begin, end] = parts[random() % parts.size()];
        if (end <= begin) continue;
        Bytes damaged = image;
        const size_t at = begin + random() % (end - begin);
        damaged[at] = static_cast<uint8_t>(random());
        SCOPED_TRACE(at);
        refusedOrPlays(damaged, true);
    }
    for (size_t k = 0; k < 32; ++k)
        refusedOrPlays(Bytes(image.begin(), image.begin() + static_cast<long>(image.size() * k / 32)), true);
}

INSTANTIATE_TEST_SUITE_P(SharedModules, SharedXmDamaged, testing::ValuesIn(sharedXmFiles()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                             return zr_test::testName(info.param.filename().string());
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedXmDamaged);

// ---- Files and packed images whose fields lie ----

using xm_test::Song;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Three channels, two patterns, an 8-bit instrument with a volume envelope and a 16-bit one
// with a ping-pong loop; every note of the keymap plays sample 0.
Song hostileBase() {
    using namespace xm_test;
    Song song;
    song.channels = 3;
    song.orders = {0, 1};
    song.patterns.resize(2);
    song.patterns[0].at(0, 0, cell(C4, 1)).at(0, 1, cell(D4, 2)).at(4, 2, cell(C4, 1, 0, 'E', 0x61));
    song.patterns[1].rows = 16;
    song.patterns[1].at(0, 0, cell(D4, 2, 0x40)).at(8, 1, cell(KEY_OFF));
    Instrument a = instrumentOf(square(300, 10));
    a.volume.points = {{0, 64}, {10, 32}, {20, 48}};
    a.volume.flags = 1 | 2 | 4;
    a.volume.sustain = 1;
    a.volume.loopEnd = 2;
    a.fadeout = 500;
    song.instruments = {a, instrumentOf(wideLoopedSquare())};
    return song;
}

// The first sample header of instrument `i` in the built file (its header at full size).
size_t sampleHeaderAt(const xm_test::Layout& l, size_t i) { return l.instruments[i] + 263; }

// Through the player, as zr_play and the firmware start it: refused with a reason, or five
// seconds of output without a fault (hostile_play.h), the song looped, and its first second the
// same through Fill as through PlayDo.
void playerRefusesOrPlays(Bytes image, bool refused) {
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, 5 * zr_hostile::FRAMES_PER_SECOND, true);
    if (refused) {
        EXPECT_EQ(r.start, MODFILE_ERROR);
        EXPECT_FALSE(zr_tools::refusalReason(image.data(), image.size()).empty());
        return;
    }
    ASSERT_EQ(r.start, MODFILE_OK) << zr_tools::refusalReason(image.data(), image.size());
    EXPECT_EQ(r.engine, MODPLAYER_ENGINE_XM);
    EXPECT_EQ(r.fault, zr_hostile::Fault::None) << zr_hostile::faultName(r.fault);
    // Fill's block mixers make the frame mixer's very frames, whatever the image holds.
    const std::vector<uint32_t> done = zr_hostile::dacFrames(&file, zr_hostile::FRAMES_PER_SECOND, false);
    EXPECT_EQ(done.size(), zr_hostile::FRAMES_PER_SECOND);
    EXPECT_TRUE(zr_hostile::dacFrames(&file, zr_hostile::FRAMES_PER_SECOND, true) == done)
        << "Fill makes other frames than PlayDo";
}

struct LyingFile {
    const char* name;
    std::function<void(Song&)> song;                            // the song as built, changed
    std::function<void(Bytes&, const xm_test::Layout&)> bytes;  // then its bytes
    uint8_t expected;                                           // the packer's result
};

TEST(XmHostile, FilesWhoseFieldsLieAreRefusedWithTheirReasonOrPlay) {
    if (!ZR_CONFIG_XM) GTEST_SKIP() << "built with -DZR_XM=OFF: the player has no XM engine";
    const auto same = [](Song&) {};
    const auto none = [](Bytes&, const xm_test::Layout&) {};
    const LyingFile cases[] = {
        {"instrument header size 0", same, [](Bytes& b, auto& l) { put32(b, l.instruments[0], 0); },
         XM_LOAD_BAD_HEADER_SIZE},
        {"instrument header size 100, short of its sample fields", same,
         [](Bytes& b, auto& l) { put32(b, l.instruments[0], 100); }, XM_LOAD_BAD_HEADER_SIZE},
        {"instrument header size 264, one byte into the sample headers", same,
         [](Bytes& b, auto& l) { put32(b, l.instruments[0], 264); }, XM_LOAD_BAD_HEADER_SIZE},
        {"sample header size 0 (40, as FastTracker 2 reads it)", same,
         [](Bytes& b, auto& l) { put32(b, l.instruments[1] + 29, 0); }, XM_LOAD_OK},
        {"sample header size 10", same, [](Bytes& b, auto& l) { put32(b, l.instruments[0] + 29, 10); },
         XM_LOAD_BAD_HEADER_SIZE},
        {"sample header size beyond the file", same,
         [](Bytes& b, auto& l) { put32(b, l.instruments[0] + 29, 0x40000000); }, XM_LOAD_TRUNCATED},
        {"pattern header size beyond the file", same, [](Bytes& b, auto& l) { put32(b, l.patterns[1], 0x7FFFFFF0); },
         XM_LOAD_TRUNCATED},
        {"pattern header size 0", same, [](Bytes& b, auto& l) { put32(b, l.patterns[0], 0); }, XM_LOAD_BAD_HEADER_SIZE},
        {"pattern data size past the file", same, [](Bytes& b, auto& l) { put16(b, l.patterns[0] + 7, 0xFFFF); },
         XM_LOAD_TRUNCATED},
        {"pattern of 256 rows", [](Song& s) { s.patterns[1].rows = 256; }, none, XM_LOAD_OK},
        {"pattern of 257 rows", [](Song& s) { s.patterns[1].rows = 257; }, none, XM_LOAD_BAD_PATTERN},
        {"pattern of 0 rows", same, [](Bytes& b, auto& l) { put16(b, l.patterns[0] + 5, 0); }, XM_LOAD_BAD_PATTERN},
        {"pattern data shorter than its rows (3 bytes kept)", same,
         [](Bytes& b, auto& l) {
             const auto data = b.begin() + static_cast<long>(l.patterns[0] + 9);
             b.erase(data + 3, data + le16(b, l.patterns[0] + 7));
             put16(b, l.patterns[0] + 7, 3);
         },
         XM_LOAD_OK},
        {"1 channel", [](Song& s) { s.channels = 1; }, none, XM_LOAD_OK},
        {"an odd count of channels, 31", [](Song& s) { s.channels = 31; }, none, XM_LOAD_OK},
        {"32 channels", [](Song& s) { s.channels = 32; }, none, XM_LOAD_OK},
        {"33 channels", [](Song& s) { s.channels = 33; }, none, XM_LOAD_BAD_COUNTS},
        {"0 channels", same, [](Bytes& b, auto&) { put16(b, 68, 0); }, XM_LOAD_BAD_COUNTS},
        {"128 instruments", [](Song& s) { s.instruments.resize(128, xm_test::instrumentOf(xm_test::square(20, 5))); },
         none, XM_LOAD_OK},
        {"129 instruments", same, [](Bytes& b, auto&) { put16(b, 72, 129); }, XM_LOAD_BAD_COUNTS},
        {"notes of instrument 200 and 129 (beyond the count)",
         [](Song& s) {
             s.patterns[0].at(1, 0, xm_test::cell(xm_test::C4, 200)).at(2, 1, xm_test::cell(xm_test::D4, 129));
         },
         none, XM_LOAD_OK},
        {"sample length past the file", same, [](Bytes& b, auto& l) { put32(b, sampleHeaderAt(l, 1), 0x7FFFFFFF); },
         XM_LOAD_OK},
        {"sample length past the file, instruments after it", same,
         [](Bytes& b, auto& l) { put32(b, sampleHeaderAt(l, 0), 0xFFFFFFFF); }, XM_LOAD_TRUNCATED},
        {"loop start past the sample's end", same,
         [](Bytes& b, auto& l) {
             put32(b, sampleHeaderAt(l, 0) + 4, 5000);
             put32(b, sampleHeaderAt(l, 0) + 8, 10);
             b[sampleHeaderAt(l, 0) + 14] = 1;
         },
         XM_LOAD_OK},
        {"loop length past the sample's end", same,
         [](Bytes& b, auto& l) { put32(b, sampleHeaderAt(l, 1) + 8, 0xFFFFFFF0); }, XM_LOAD_OK},
        {"loop start and length that wrap in 32 bits", same,
         [](Bytes& b, auto& l) {
             put32(b, sampleHeaderAt(l, 1) + 4, 0xFFFFFFF0);
             put32(b, sampleHeaderAt(l, 1) + 8, 0x20);
         },
         XM_LOAD_OK},
        {"loop length 0 with the forward loop flag", same,
         [](Bytes& b, auto& l) {
             put32(b, sampleHeaderAt(l, 0) + 8, 0);
             b[sampleHeaderAt(l, 0) + 14] = 1;
         },
         XM_LOAD_OK},
        {"loop type 3 (both flags)", same, [](Bytes& b, auto& l) { b[sampleHeaderAt(l, 1) + 14] = 0x13; }, XM_LOAD_OK},
        {"ping-pong loops of 1 and 2 values",
         [](Song& s) {
             s.instruments[1].samples[0].loopStart = 199;
             s.instruments[1].samples[0].loopLength = 1;
             xm_test::Sample two = xm_test::square(50, 5);
             two.loopType = 2;
             two.loopStart = 48;
             two.loopLength = 2;
             s.instruments[0].samples[0] = two;
         },
         none, XM_LOAD_OK},
        {"a 16-bit sample of an odd number of bytes, its loop at odd offsets", same,
         [](Bytes& b, auto& l) {
             put32(b, sampleHeaderAt(l, 1), 399);
             put32(b, sampleHeaderAt(l, 1) + 4, 21);
             put32(b, sampleHeaderAt(l, 1) + 8, 377);
         },
         XM_LOAD_OK},
        {"13 envelope points, the envelope on", same, [](Bytes& b, auto& l) { b[l.instruments[0] + 225] = 13; },
         XM_LOAD_BAD_ENVELOPE},
        {"200 envelope points, the envelope off", same,
         [](Bytes& b, auto& l) {
             b[l.instruments[0] + 225] = 200;
             b[l.instruments[0] + 233] = 0;
         },
         XM_LOAD_OK},
        {"sustain and loop points past the envelope's points", same,
         [](Bytes& b, auto& l) {
             b[l.instruments[0] + 227] = 200;
             b[l.instruments[0] + 228] = 11;
             b[l.instruments[0] + 229] = 12;
             b[l.instruments[0] + 230] = 255;
             b[l.instruments[0] + 231] = 255;
             b[l.instruments[0] + 232] = 255;
             b[l.instruments[0] + 234] = 7;
         },
         XM_LOAD_OK},
        {"envelope ticks that fall and repeat, a loop from its end back past its start",
         [](Song& s) {
             s.instruments[0].volume.points = {{50, 64}, {10, 0}, {10, 40}, {0, 64}, {65535, 20}};
             s.instruments[0].volume.loopStart = 4;
             s.instruments[0].volume.loopEnd = 1;
             s.instruments[0].panning = s.instruments[0].volume;
         },
         none, XM_LOAD_OK},
        {"envelope values far above 64",
         [](Song& s) {
             s.instruments[0].volume.points = {{0, 65535}, {5, 300}};
         },
         none, XM_LOAD_OK},
        {"keymap entries beyond the instrument's samples", [](Song& s) { s.instruments[0].keymap.fill(200); }, none,
         XM_LOAD_OK},
        {"17 samples in an instrument", same, [](Bytes& b, auto& l) { put16(b, l.instruments[0] + 27, 17); },
         XM_LOAD_BAD_SAMPLES},
        {"restart position past the song", [](Song& s) { s.restart = 300; }, none, XM_LOAD_OK},
        {"order entries past the patterns",
         [](Song& s) {
             s.orders = {0, 7, 255, 1};
         },
         none, XM_LOAD_OK},
        {"256 orders", [](Song& s) { s.orders.assign(256, 1); }, none, XM_LOAD_OK},
        {"speed 0 and BPM 0", [](Song& s) { s.speed = 0, s.bpm = 0; }, none, XM_LOAD_OK},
        {"speed 31 and BPM 255 from the header, then F01 and F20",
         [](Song& s) {
             s.speed = 31, s.bpm = 255;
             s.patterns[0].at(2, 2, xm_test::cell(0, 0, 0, 'F', 1)).at(3, 2, xm_test::cell(0, 0, 0, 'F', 0x20));
         },
         none, XM_LOAD_OK},
        {"header size 20: no order table", same,
         [](Bytes& b, auto&) {
             put32(b, 60, 20);
             b.erase(b.begin() + 80, b.begin() + 336);
         },
         XM_LOAD_OK},
        {"sample offset, retrigger and delays past the sample and the row",
         [](Song& s) {
             s.patterns[0]
                 .at(8, 0, xm_test::cell(xm_test::C4, 1, 0, '9', 0xFF))
                 .at(9, 1, xm_test::cell(xm_test::D4, 2, 0, 'R', 0x01))
                 .at(10, 2, xm_test::cell(xm_test::C4, 1, 0, 'E', 0xDF))
                 .at(11, 0, xm_test::cell(0, 0, 0, 'E', 0xEF))
                 .at(12, 1, xm_test::cell(xm_test::note(7, 11), 2, 0, '1', 0xFF))
                 .at(13, 2, xm_test::cell(xm_test::note(0, 0), 1, 0, '2', 0xFF))
                 .at(14, 0, xm_test::cell(0, 0, 0, 'D', 0x99))
                 .at(15, 0, xm_test::cell(0, 0, 0, 'B', 0xFF));
         },
         none, XM_LOAD_OK},
    };
    for (const LyingFile& c : cases) {
        SCOPED_TRACE(c.name);
        Song song = hostileBase();
        c.song(song);
        Bytes bytes = song.build();
        c.bytes(bytes, song.layout);
        Bytes image;
        const uint8_t packed = zr_tools::packXm(bytes.data(), bytes.size(), image);
        EXPECT_EQ(packed, c.expected) << zr_tools::xmReason(packed);
        if (packed != c.expected) continue;
        EXPECT_FALSE(zr_tools::refusalReason(bytes.data(), bytes.size()).empty() && c.expected != XM_LOAD_OK);
        if (c.expected != XM_LOAD_OK) continue;
        refusedOrPlays(bytes, false);
        playerRefusesOrPlays(image, false);
    }
}

struct LyingImage {
    const char* name;
    std::function<void(Bytes&)> damage;  // the packed image of hostileBase, changed
    uint8_t expected;                    // ZR_XM_Init's result
};

// The packed image's offsets, as the loader walks them: the first pattern, each instrument
// header and each instrument's first sample header.
struct ImageLayout {
    size_t instrument[2];
    size_t sample[2];
};
ImageLayout imageLayout(const Bytes& image) {
    size_t pos = 336;
    for (uint16_t p = 0; p < le16(image, 70); ++p) pos += XM_PATTERN_HEADER_SIZE + le16(image, pos + 7);
    ImageLayout l{};
    for (size_t i = 0; i < 2; ++i) {
        l.instrument[i] = pos;
        l.sample[i] = pos + XM_INSTRUMENT_HEADER_SIZE;
        const uint16_t samples = le16(image, pos + XM_INS_SAMPLES);
        pos += XM_INSTRUMENT_HEADER_SIZE + XM_SAMPLE_HEADER_SIZE * samples;
        for (uint16_t s = 0; s < samples; ++s) pos += le32(image, l.sample[i] + XM_SAMPLE_HEADER_SIZE * s);
    }
    return l;
}

TEST(XmHostile, PackedImagesWithTheTagAndLyingOffsetsAreRefusedOrPlay) {
    if (!ZR_CONFIG_XM) GTEST_SKIP() << "built with -DZR_XM=OFF: the player has no XM engine";
    Song song = hostileBase();
    const Bytes file = song.build();
    Bytes packed;
    ASSERT_EQ(zr_tools::packXm(file.data(), file.size(), packed), XM_LOAD_OK);
    const ImageLayout l = imageLayout(packed);
    const LyingImage cases[] = {
        {"as packed", [](Bytes&) {}, XM_LOAD_OK},
        {"the header alone: no pattern, no instrument",
         [](Bytes& b) {
             b.resize(336);
             put16(b, 70, 0);
             put16(b, 72, 0);
         },
         XM_LOAD_OK},
        {"one byte short of the header", [](Bytes& b) { b.resize(335); }, XM_LOAD_TRUNCATED},
        {"header size 20, as a file may have it", [](Bytes& b) { put32(b, 60, 20); }, XM_LOAD_BAD_HEADER_SIZE},
        {"pattern header size 10", [](Bytes& b) { put32(b, 336, 10); }, XM_LOAD_BAD_HEADER_SIZE},
        {"pattern data past the image", [](Bytes& b) { put16(b, 336 + 7, 0xFFFF); }, XM_LOAD_BAD_PATTERN},
        {"more patterns than the image holds", [](Bytes& b) { put16(b, 70, 256); }, XM_LOAD_BAD_HEADER_SIZE},
        {"more instruments than the image holds", [](Bytes& b) { put16(b, 72, 3); }, XM_LOAD_TRUNCATED},
        {"instrument header size 29, as a file's empty instrument has it",
         [l](Bytes& b) { put32(b, l.instrument[0], 29); }, XM_LOAD_BAD_HEADER_SIZE},
        {"sample header size 0", [l](Bytes& b) { put32(b, l.instrument[1] + 29, 0); }, XM_LOAD_BAD_HEADER_SIZE},
        {"16 samples in an instrument of 1", [l](Bytes& b) { put16(b, l.instrument[0] + XM_INS_SAMPLES, 16); },
         XM_LOAD_BAD_SAMPLES},
        {"17 samples", [l](Bytes& b) { put16(b, l.instrument[0] + XM_INS_SAMPLES, 17); }, XM_LOAD_BAD_SAMPLES},
        {"a sample count of 256 (its high byte)", [l](Bytes& b) { put16(b, l.instrument[0] + XM_INS_SAMPLES, 256); },
         XM_LOAD_BAD_SAMPLES},
        {"a sample longer than the image", [l](Bytes& b) { put32(b, l.sample[1], 0x000FFFFF); }, XM_LOAD_BAD_SAMPLES},
        {"a sample of 2^20 values", [l](Bytes& b) { put32(b, l.sample[1], 0x00100000); }, XM_LOAD_BAD_SAMPLES},
        {"loop start past the sample", [l](Bytes& b) { put32(b, l.sample[0] + XM_SMP_LOOP_START, 301); },
         XM_LOAD_OK},  // the first sample has no loop: its loop fields are not read
        {"loop start past a looped sample",
         [l](Bytes& b) { put32(b, l.sample[1] + XM_SMP_LOOP_START, le32(b, l.sample[1]) + 1); }, XM_LOAD_BAD_SAMPLES},
        {"loop past a looped sample's end", [l](Bytes& b) { put32(b, l.sample[1] + XM_SMP_LOOP_LENGTH, 0xFFFFFFFF); },
         XM_LOAD_BAD_SAMPLES},
        {"loop length 0 with the loop flag", [l](Bytes& b) { put32(b, l.sample[1] + XM_SMP_LOOP_LENGTH, 0); },
         XM_LOAD_OK},
        {"the 16-bit flag", [l](Bytes& b) { b[l.sample[0] + XM_SMP_TYPE] = 0x10; }, XM_LOAD_BAD_SAMPLES},
        {"the ping-pong flag", [l](Bytes& b) { b[l.sample[1] + XM_SMP_TYPE] = 2; }, XM_LOAD_BAD_SAMPLES},
        {"an envelope of 13 points, on", [l](Bytes& b) { b[l.instrument[0] + XM_INS_VOL_POINTS] = 13; },
         XM_LOAD_BAD_ENVELOPE},
        {"a sustain point past the points", [l](Bytes& b) { b[l.instrument[0] + XM_INS_VOL_SUSTAIN] = 255; },
         XM_LOAD_OK},
        {"keymap entries past the samples",
         [l](Bytes& b) { std::fill_n(b.begin() + static_cast<long>(l.instrument[1] + XM_INS_KEYMAP), 96, 15); },
         XM_LOAD_OK},
        {"33 channels", [](Bytes& b) { put16(b, 68, 33); }, XM_LOAD_BAD_COUNTS},
        {"32 channels over patterns of 3", [](Bytes& b) { put16(b, 68, 32); }, XM_LOAD_OK},
        {"1 channel over patterns of 3", [](Bytes& b) { put16(b, 68, 1); }, XM_LOAD_OK},
        {"restart past the song", [](Bytes& b) { put16(b, 66, 0xFFFF); }, XM_LOAD_OK},
        {"the whole order table naming missing patterns",
         [](Bytes& b) {
             put16(b, 64, 256);
             std::fill_n(b.begin() + 80, 256, 0xFE);
         },
         XM_LOAD_OK},
    };
    for (const LyingImage& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = packed;
        c.damage(image);
        ZR_XM_Reset();
        ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
        const uint8_t loaded = ZR_XM_Init(&file);
        EXPECT_EQ(loaded, c.expected) << zr_tools::xmReason(loaded);
        if (loaded != c.expected) continue;
        refusedOrPlays(image, true);
        playerRefusesOrPlays(image, c.expected != XM_LOAD_OK);
    }
}

}  // namespace
