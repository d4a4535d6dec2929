// Every real module of the shared folder, damaged: cut at a spread of lengths, and with random
// single-byte changes (fixed seed) in the part that the loaders and the pattern decoders read. Each
// image goes to each loader on its own, then to the player as a song to loop: it must be refused,
// or play 5 seconds of output without a fault (see hostile_play.h: output within the level budget,
// channel records in range), and no engine may take an image that lacks its tag. An XM file is
// damaged as the chip would hold it, packed (xm_hostile_test damages the files before packing).
// Under host-asan a read outside the image or the records is a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hostile_play.h"
#include "support/test_files.h"
#include "zr_pack.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t FIVE_SECONDS = 5 * zr_hostile::FRAMES_PER_SECOND;
// The fixed headers: a MOD's up to its channel tag, a packed XM's with its order table.
constexpr size_t MOD_HEADER = 1084, XM_HEADER = 336;
// Single-byte changes per module and part (the sweep is split so that ctest -j runs parts side
// by side); about 2,900 changed images over the whole folder.
constexpr int CHANGES_PER_PART = 58;

std::vector<fs::path> sharedModules() { return zr_test::moduleFilesIn(ZR_SHARED_MODULES); }

uint16_t le16(const Bytes& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

// A packed XM's header, patterns and first instrument header with its sample headers (the
// loader has checked all of them in the undamaged image).
size_t xmStructuralEnd(const Bytes& m) {
    size_t pos = XM_HEADER;
    for (uint16_t p = 0; p < le16(m, 70); ++p) pos += XM_PATTERN_HEADER_SIZE + le16(m, pos + 7);
    if (le16(m, 72) != 0) pos += XM_INSTRUMENT_HEADER_SIZE + XM_SAMPLE_HEADER_SIZE * le16(m, pos + XM_INS_SAMPLES);
    return std::min(pos, m.size());
}

// Where the structure ends and plain sample bytes begin: a changed sample byte changes only the
// sound, so the changes go into the part before it (header, order list, parapointers,
// instrument headers, patterns).
size_t structuralEnd(const Bytes& m) {
    if (std::memcmp(m.data(), XM_PACKED_ID, XM_ID_LENGTH) == 0) return xmStructuralEnd(m);
    if (m.size() <= 1084) return m.size();
    const uint8_t channels = zr_hostile::modTagChannels(&m[1080]);
    if (channels >= 1 && channels <= ZR_MAX_CHANNELS) {
        size_t patterns = 0;
        for (size_t i = 0; i < 128; ++i) patterns = std::max<size_t>(patterns, m[952 + i] + 1u);
        return std::min(m.size(), 1084 + patterns * channels * 256);
    }
    if (std::memcmp(&m[44], "SCRM", 4) == 0) {
        // The lowest sample data pointer among the instruments.
        const size_t orders = m[32] | m[33] << 8, instruments = m[34] | m[35] << 8;
        size_t lowest = m.size();
        for (size_t i = 0; i < instruments; ++i) {
            const size_t at = 96 + orders + 2 * i;
            if (at + 1 >= m.size()) break;
            const size_t h = size_t(m[at] | m[at + 1] << 8) * 16;
            if (h + 16 > m.size()) continue;
            const size_t data = size_t(m[h + 14] | m[h + 15] << 8) * 16;
            if (data > h) lowest = std::min(lowest, data);
        }
        return lowest;
    }
    return m.size();
}

struct Judged {
    int refused = 0;
    int played = 0;
};

// Offers one image (a buffer of exactly its size, so that a read past its end is a sanitizer
// report) to each loader on its own, then plays it through the player, and checks the verdicts.
void judge(const Bytes& image, const std::string& what, Judged& tally) {
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    ZR_Modplayer_Stop();
    const std::pair<uint8_t, uint8_t (*)(ZR_MOD_File*)> loaders[] = {
        {MODPLAYER_ENGINE_MOD, ZR_MOD_Init}, {MODPLAYER_ENGINE_S3M, ZR_S3M_Init}, {MODPLAYER_ENGINE_XM, ZR_XM_Init}};
    const char* names[] = {"", "MOD", "S3M", "XM"};
    for (auto [engine, load] : loaders) {
        if (load(&file) != 0) continue;
        ASSERT_TRUE(zr_hostile::engineMayAccept(engine, image.data(), image.size()))
            << what << ": the " << names[engine] << " loader took it";
        ASSERT_LT(zr_hostile::badSampleWindow(engine, file.size), 0) << what;
    }
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, FIVE_SECONDS, /*loop=*/true, /*fresh=*/false);
    ASSERT_EQ(r.fault, zr_hostile::Fault::None)
        << what << ": " << zr_hostile::faultName(r.fault) << " after " << r.framesMixed << " frames";
    if (r.start != MODFILE_OK) {
        ASSERT_EQ(r.start, MODFILE_ERROR) << what;
        tally.refused++;
        return;
    }
    ASSERT_GE(r.framesSent, FIVE_SECONDS) << what;
    ASSERT_EQ(r.framesSent, r.framesMixed) << what;
    tally.played++;
}

fs::path placeholder() { return {}; }

std::vector<fs::path> modulesOrPlaceholder() {
    auto files = sharedModules();
    if (files.empty()) files.push_back(placeholder());
    return files;
}

std::string caseName(const ::testing::TestParamInfo<fs::path>& info) {
    return info.param.empty() ? "absent" : zr_test::testName(info.param.stem().string());
}

class DamagedSharedModule : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override {
        if (GetParam().empty()) GTEST_SKIP() << "no shared modules at " << ZR_SHARED_MODULES;
        const Bytes file = zr_test::readFile(GetParam());
        xm = zr_tools::isXmFile(file.data(), file.size());
        ASSERT_EQ(zr_tools::packModule(file.data(), file.size(), original), 0);
        ASSERT_GT(original.size(), MOD_HEADER);
    }

    void changes(int part) {
        // A fixed seed per module and part, so that a failure names an image that can be made
        // again.
        const std::string name = GetParam().filename().string();
        std::seed_seq seed(name.begin(), name.end());
        std::mt19937 rng(seed);
        rng.discard(static_cast<unsigned long long>(part) * 1000003u);
        const size_t header = xm ? XM_HEADER : MOD_HEADER;
        const size_t end = std::max<size_t>(structuralEnd(original), header);
        Judged tally;
        Bytes image = original;
        for (int i = 0; i < CHANGES_PER_PART; ++i) {
            // Half of the changes go to the fixed header, half anywhere in the structure.
            const size_t at = i % 2 ? rng() % header : rng() % end;
            const uint8_t was = image[at];
            image[at] = static_cast<uint8_t>(was ^ (1 + rng() % 255));
            judge(image,
                  name + " with byte " + std::to_string(at) + " changed from " + std::to_string(was) + " to " +
                      std::to_string(image[at]),
                  tally);
            image[at] = was;
            if (HasFatalFailure()) return;
        }
        RecordProperty("refused", tally.refused);
        RecordProperty("played", tally.played);
    }

    Bytes original;
    bool xm = false;
};

TEST_P(DamagedSharedModule, WholeFileIsTakenByItsOwnEngine) {
    ZR_MOD_File file{original.data(), static_cast<uint32_t>(original.size())};
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, FIVE_SECONDS, true, false);
    EXPECT_EQ(r.fault, zr_hostile::Fault::None) << zr_hostile::faultName(r.fault);
    ASSERT_EQ(r.start, MODFILE_OK);
    const bool s3m = std::memcmp(&original[44], "SCRM", 4) == 0;
    EXPECT_EQ(r.engine, xm ? MODPLAYER_ENGINE_XM : s3m ? MODPLAYER_ENGINE_S3M : MODPLAYER_ENGINE_MOD);
    EXPECT_GE(r.framesSent, FIVE_SECONDS);
}

TEST_P(DamagedSharedModule, CutAtASpreadOfLengthsIsRefusedOrPlays) {
    std::vector<size_t> lengths = {0,    1,    44,   48,   96,   335,  336,  337, 600,
                                   1080, 1083, 1084, 1085, 1100, 1200, 1500, 2048};
    for (int k = 1; k < 16; ++k) lengths.push_back(original.size() * k / 16);
    const size_t end = structuralEnd(original);
    for (size_t d : {size_t{1}, size_t{2}, size_t{3}, size_t{256}}) {
        if (end > d) lengths.push_back(end - d);
        lengths.push_back(original.size() - std::min(d, original.size()));
    }
    lengths.push_back(end);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    Judged tally;
    for (size_t n : lengths) {
        if (n >= original.size()) continue;
        const Bytes image(original.begin(), original.begin() + static_cast<long>(n));
        judge(image, GetParam().filename().string() + " cut to " + std::to_string(n) + " bytes", tally);
        if (HasFatalFailure()) return;
        if (n < (xm ? XM_HEADER : MOD_HEADER)) {
            EXPECT_EQ(tally.played, 0) << "an image of " << n << " bytes was taken";
        }
    }
    RecordProperty("refused", tally.refused);
    RecordProperty("played", tally.played);
}

TEST_P(DamagedSharedModule, SingleByteChangesAreRefusedOrPlayPart1) { changes(0); }
TEST_P(DamagedSharedModule, SingleByteChangesAreRefusedOrPlayPart2) { changes(1); }

INSTANTIATE_TEST_SUITE_P(Folder, DamagedSharedModule, ::testing::ValuesIn(modulesOrPlaceholder()), caseName);

}  // namespace
