// Every shared XM file, damaged: cut at a spread of lengths and at each header's edges, and with
// random single-byte changes (fixed seed) in its headers and patterns. Each goes through the
// packer and then the XM engine: it must be refused, or play without a fault; under host-asan a
// read outside the file, the image or the records is a sanitizer report. The packed images are
// damaged too, for the engine's own checks.
#include <gtest/gtest.h>

#include <random>

#include "support/test_files.h"
#include "support/xm_run.h"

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

}  // namespace
