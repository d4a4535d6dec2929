// The S3M packed-pattern decoder and the sequencer's row and tick commands, fed with arbitrary
// packed rows. The input's first four bytes choose the file channels that are enabled (1..16,
// so that entries of unplayed channels 14 and 15 occur), the number of patterns (1..4), the
// loop flag, mono or stereo, fast volume slides, the pan table, the initial speed and tempo;
// the rest is split into the packed data of those patterns, the last one stored at the very end
// of the image, so that a decoder that runs past the data leaves the image. A fixed header with
// a few short instruments goes around them. The module is loaded with ZR_S3M_Init and played
// tick by tick with ZR_S3M_Play, each tick mixing a few frames with ZR_S3M_Mixer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_loaders.h"

namespace {

struct InstrumentSpec {
    uint16_t length;
    uint16_t loopBegin;
    uint16_t loopEnd;
    uint8_t volume;
    uint8_t flags;
    uint16_t c2spd;
};

// Looped and unlooped samples, a loop that ends before it begins, an empty instrument, and
// rates far from 8363 Hz.
constexpr InstrumentSpec INSTRUMENTS[] = {
    {64, 0, 64, 64, 1, 8363},      {200, 0, 0, 48, 0, 16726}, {2, 0, 2, 64, 1, 8363},
    {40, 30, 10, 64, 1, 0},        {0, 0, 0, 64, 0, 8363},    {33, 8, 33, 64, 1, 1000},
    {70, 10, 60, 64, 1 | 4, 8363}, {25, 0, 0, 64, 4, 20000},  // 16-bit, looped and not
};
constexpr unsigned MAX_TICKS = 3000;
constexpr uint16_t FRAMES_PER_TICK = 24;

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, static_cast<uint16_t>(x));
    put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}
void align16(std::vector<uint8_t>& v) { v.resize((v.size() + 15) & ~size_t{15}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t fileChannels = static_cast<uint8_t>(1 + (data[0] & 15));
    const uint8_t patterns = static_cast<uint8_t>(1 + (data[1] & 3));
    const uint8_t loop = data[1] >> 7;
    const bool stereo = (data[1] & 0x40) == 0;
    const bool fastSlides = (data[1] & 0x20) != 0;
    const bool panTable = (data[1] & 0x10) != 0;
    const uint8_t speed = data[2];
    const uint8_t tempo = data[3];
    const uint8_t* cells = data + 4;
    const size_t cellBytes = size - 4;
    constexpr uint16_t numInstruments = std::size(INSTRUMENTS);

    std::vector<uint8_t> image(96);
    std::memcpy(image.data(), "zr fuzz packed rows", 19);
    image[28] = 0x1A;
    image[29] = 16;
    put16(image, 32, patterns);
    put16(image, 34, numInstruments);
    put16(image, 36, patterns);
    put16(image, 38, fastSlides ? 0x40 : 0);
    put16(image, 40, 0x1320);
    put16(image, 42, 2);
    std::memcpy(&image[44], "SCRM", 4);
    image[48] = 64;
    image[49] = speed;
    image[50] = tempo;
    image[51] = stereo ? 0xB0 : 0x30;
    image[53] = panTable ? 252 : 0;
    for (unsigned c = 0; c < 32; ++c)
        image[64 + c] = c < fileChannels ? static_cast<uint8_t>(c % 2 ? 8 + c / 2 : c / 2) : 255;
    for (uint8_t p = 0; p < patterns; ++p) image.push_back(p);
    const size_t insPointers = image.size();
    image.resize(image.size() + 2 * numInstruments);
    const size_t patPointers = image.size();
    image.resize(image.size() + 2 * patterns);
    if (panTable)
        for (unsigned c = 0; c < 32; ++c) image.push_back(static_cast<uint8_t>(c % 3 ? 0x20 | ((c * 5) & 15) : c));

    size_t headerAt[numInstruments];
    for (uint16_t i = 0; i < numInstruments; ++i) {
        align16(image);
        const size_t h = headerAt[i] = image.size();
        put16(image, insPointers + 2 * i, static_cast<uint16_t>(h / 16));
        image.resize(h + 80);
        const InstrumentSpec& s = INSTRUMENTS[i];
        image[h] = 1;
        put32(image, h + 16, s.length);
        put32(image, h + 20, s.loopBegin);
        put32(image, h + 24, s.loopEnd);
        image[h + 28] = s.volume;
        image[h + 31] = s.flags;
        put32(image, h + 32, s.c2spd);
        std::memcpy(&image[h + 76], "SCRS", 4);
    }
    for (uint16_t i = 0; i < numInstruments; ++i) {
        align16(image);
        const size_t at = image.size();
        put16(image, headerAt[i] + 14, static_cast<uint16_t>(at / 16));
        const unsigned bytes = INSTRUMENTS[i].length * (INSTRUMENTS[i].flags & 4 ? 2 : 1);
        for (unsigned b = 0; b < bytes; ++b) image.push_back(static_cast<uint8_t>(b & 1 ? 0 : 255 - (b & 6)));
    }
    // The image must be longer than 1083 bytes before the packed data even start.
    if (image.size() < 1088) image.resize(1088);
    const size_t share = cellBytes / patterns;
    for (uint8_t p = 0; p < patterns; ++p) {
        align16(image);
        put16(image, patPointers + 2 * p, static_cast<uint16_t>(image.size() / 16));
        const size_t from = share * p;
        const size_t count = p + 1 == patterns ? cellBytes - from : share;
        image.push_back(static_cast<uint8_t>(count + 2));
        image.push_back(static_cast<uint8_t>((count + 2) >> 8));
        image.insert(image.end(), cells + from, cells + from + count);
    }

    zr_hostile::clearEngineRecords();
    // The decoder must stop at the image's end: hand it a copy of exactly the image's size.
    std::vector<uint8_t> exact(image);
    exact.shrink_to_fit();
    ZR_MOD_File file{exact.data(), static_cast<uint32_t>(exact.size())};
    if (ZR_S3M_Init(&file) != 0) zr_fuzz::fail("well-formed module refused");
    for (unsigned t = 0; t < MAX_TICKS; ++t) {
        if (ZR_S3M_Play(&file, loop) != 0) break;
        const uint16_t frames = std::min<uint16_t>(
            FRAMES_PER_TICK, S3m_player.samplesPerTick ? S3m_player.samplesPerTick : FRAMES_PER_TICK);
        zr_fuzz::mixAndCheck(MODPLAYER_ENGINE_S3M, &file, frames, ZR_S3M_Mixer);
        if (S3m_player.row > 64) zr_fuzz::fail("row beyond the pattern", S3m_player.row);
        if (S3m_player.orderIndex >= S3m.songLength) zr_fuzz::fail("position beyond the song", S3m_player.orderIndex);
    }
    return 0;
}
