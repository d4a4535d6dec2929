// Small modules built at run time for the mixer figures: every one of N channels starts a note
// of one long looped sample at full volume on the first row, so all N channels sound in every
// frame that follows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/mod_tag.h"

namespace zr_bench {

inline constexpr uint32_t kSynthSampleBytes = 8192;
// The hostile S3M's one pattern: this many bytes that never end a row.
inline constexpr uint32_t kHostilePatternBytes = 80 * 1024;
inline constexpr uint32_t kHostileImageBytes = 1104 + kHostilePatternBytes;
inline constexpr uint32_t kSynthImageBytes = kHostileImageBytes;  // the largest of the built modules
static_assert(kSynthImageBytes >= 1084 + 14 * 256 + kSynthSampleBytes);
static_assert(kSynthImageBytes >= 96 + 16 + 80 + 2 + 14 * 5 + 64 + 16 + 2 * kSynthSampleBytes);
static_assert(kSynthImageBytes >= 336 + 9 + 64 * 14 * 5 + 263 + 40 + kSynthSampleBytes);

inline void put16be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put16le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32le(uint8_t* p, uint32_t v) {
    put16le(p, v & 0xFFFF);
    put16le(p + 2, v >> 16);
}

// A triangle wave of period 64 bytes, centred on 0 (signed) or 128 (unsigned).
inline uint8_t triangleByte(uint32_t i, bool isUnsigned) {
    const int32_t phase = static_cast<int32_t>(i % 64);
    const int32_t v = phase < 32 ? phase * 7 - 112 : (63 - phase) * 7 - 112;
    return static_cast<uint8_t>(isUnsigned ? v + 128 : v);
}

// A 31-sample MOD with `channels` channels ("M.K.", "nCHN" or "nnCH"), one pattern, one looped
// sample at volume 64. Returns its size.
inline uint32_t buildSynthMod(uint8_t* image, uint8_t channels) {
    static constexpr uint16_t kPeriods[14] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404};
    std::memset(image, 0, kSynthImageBytes);
    std::memcpy(image, "zr bench mod", 12);
    uint8_t* sample = image + 20;
    std::memcpy(sample, "triangle", 8);
    put16be(sample + 22, kSynthSampleBytes / 2);  // length in words
    sample[25] = 64;                              // volume
    put16be(sample + 26, 0);                      // loop start
    put16be(sample + 28, kSynthSampleBytes / 2);  // loop length: the whole sample
    image[950] = 1;                               // one order position
    image[951] = 127;
    image[952] = 0;  // pattern 0
    zr_test::writeModTag(reinterpret_cast<char*>(image + 1080), channels);
    uint8_t* cell = image + 1084;  // row 0 of pattern 0
    for (uint8_t c = 0; c < channels; ++c, cell += 4) {
        cell[0] = static_cast<uint8_t>(kPeriods[c] >> 8);  // sample 1: high nibble 0
        cell[1] = static_cast<uint8_t>(kPeriods[c]);
        cell[2] = 0x10;  // sample 1 low nibble, no effect
    }
    uint8_t* data = image + 1084 + 256u * channels;
    for (uint32_t i = 0; i < kSynthSampleBytes; ++i) data[i] = triangleByte(i, false);
    return 1084 + 256u * channels + kSynthSampleBytes;
}

// An S3M with `channels` enabled channels (alternately left and right), one pattern, one looped
// unsigned sample at volume 64, of 8-bit or 16-bit values. Returns its size.
inline uint32_t buildSynthS3m(uint8_t* image, uint8_t channels, bool sixteenBit = false) {
    std::memset(image, 0, kSynthImageBytes);
    std::memcpy(image, "zr bench s3m", 12);
    image[28] = 0x1A;
    image[29] = 16;               // module type
    put16le(image + 32, 2);       // orders: 0, end
    put16le(image + 34, 1);       // one instrument
    put16le(image + 36, 1);       // one pattern
    put16le(image + 40, 0x1320);  // tracker version 3.20
    put16le(image + 42, 2);       // unsigned samples
    std::memcpy(image + 44, "SCRM", 4);
    image[48] = 64;    // global volume
    image[49] = 6;     // speed
    image[50] = 125;   // tempo
    image[51] = 0xB0;  // stereo
    for (uint8_t c = 0; c < 32; ++c) {
        image[64 + c] = c < channels ? static_cast<uint8_t>(c % 2 ? 8 + c / 2 : c / 2) : 255;
    }
    image[96] = 0;
    image[97] = 255;
    constexpr uint32_t kInstrument = 112, kPattern = 192;
    put16le(image + 98, kInstrument / 16);
    put16le(image + 100, kPattern / 16);

    uint8_t* p = image + kPattern + 2;  // row 0: note, instrument 1, volume 64 on every channel
    for (uint8_t c = 0; c < channels; ++c) {
        *p++ = static_cast<uint8_t>(0x60 | c);
        *p++ = static_cast<uint8_t>(0x40 + c % 12);  // C-4 upwards
        *p++ = 1;
        *p++ = 64;
    }
    for (int row = 0; row < 64; ++row) *p++ = 0;  // end of row 0, rows 1..63 empty
    put16le(image + kPattern, static_cast<uint32_t>(p - (image + kPattern)));

    const uint32_t sampleAt = (static_cast<uint32_t>(p - image) + 15) & ~15u;
    uint8_t* ins = image + kInstrument;
    ins[0] = 1;  // sample instrument
    put16le(ins + 14, sampleAt / 16);
    put32le(ins + 16, kSynthSampleBytes);
    put32le(ins + 20, 0);
    put32le(ins + 24, kSynthSampleBytes);
    ins[28] = 64;
    ins[31] = sixteenBit ? 1 | 4 : 1;  // loop, 16-bit
    put32le(ins + 32, 8363);
    std::memcpy(ins + 48, "triangle", 8);
    std::memcpy(ins + 76, "SCRS", 4);
    if (!sixteenBit) {
        for (uint32_t i = 0; i < kSynthSampleBytes; ++i) image[sampleAt + i] = triangleByte(i, true);
        return sampleAt + kSynthSampleBytes;
    }
    for (uint32_t i = 0; i < kSynthSampleBytes; ++i)
        put16le(image + sampleAt + 2 * i, triangleByte(i, true) << 8 | (i & 0xFF));
    return sampleAt + 2 * kSynthSampleBytes;
}

// A packed XM image (as the packer writes it, the sample's values plain signed bytes) with
// `channels` channels, one pattern, one instrument of one looped sample at volume 64, panned to
// the centre, started on every channel (C-4 upwards) on row 0. Returns its size.
inline uint32_t buildSynthXm(uint8_t* image, uint8_t channels) {
    constexpr uint32_t kHeaderSize = 276, kPatternHeader = 9, kInstrumentHeader = 263, kSampleHeader = 40;
    std::memset(image, 0, kSynthImageBytes);
    std::memcpy(image, "ZR packed XM v1: ", 17);
    std::memcpy(image + 17, "zr bench xm", 11);
    image[37] = 0x1A;
    put16le(image + 58, 0x0104);
    put32le(image + 60, kHeaderSize);
    put16le(image + 64, 1);  // song length
    put16le(image + 68, channels);
    put16le(image + 70, 1);  // patterns
    put16le(image + 72, 1);  // instruments
    put16le(image + 74, 1);  // linear frequency table
    put16le(image + 76, 6);  // speed
    put16le(image + 78, 125);
    uint8_t* pattern = image + 60 + kHeaderSize;  // order 0 plays pattern 0
    put32le(pattern, kPatternHeader);
    put16le(pattern + 5, 64);  // rows
    uint8_t* p = pattern + kPatternHeader;
    for (uint8_t c = 0; c < channels; ++c) {
        *p++ = static_cast<uint8_t>(49 + c % 12);  // note, C-4 upwards
        *p++ = 1;                                  // instrument
        p += 3;                                    // no volume, no effect
    }
    for (uint32_t i = 0; i < 63u * channels; ++i) *p++ = 0x80;  // rows 1..63 empty
    put16le(pattern + 7, static_cast<uint32_t>(p - (pattern + kPatternHeader)));
    uint8_t* instrument = p;
    put32le(instrument, kInstrumentHeader);
    std::memcpy(instrument + 4, "triangle", 8);
    put16le(instrument + 27, 1);  // one sample; keymap all to it, no envelopes
    put32le(instrument + 29, kSampleHeader);
    uint8_t* sample = instrument + kInstrumentHeader;
    put32le(sample, kSynthSampleBytes);
    put32le(sample + 8, kSynthSampleBytes);  // loop over the whole sample
    sample[12] = 64;                         // volume
    sample[14] = 1;                          // forward loop
    sample[15] = 128;                        // centre
    sample[17] = 1;
    uint8_t* data = sample + kSampleHeader;
    for (uint32_t i = 0; i < kSynthSampleBytes; ++i) data[i] = triangleByte(i, false);
    return static_cast<uint32_t>(data + kSynthSampleBytes - image);
}

// A hostile S3M: one channel, no instrument, and one pattern whose packed data are
// kHostilePatternBytes entries for file channel 31 (not played, no fields) that never end a row,
// up to the end of the image. Returns its size.
inline uint32_t buildHostileS3m(uint8_t* image) {
    std::memset(image, 0, kSynthImageBytes);
    std::memcpy(image, "zr bench hostile", 16);
    image[28] = 0x1A;
    image[29] = 16;
    put16le(image + 32, 2);  // orders: 0, end
    put16le(image + 34, 0);  // no instrument
    put16le(image + 36, 1);  // one pattern
    put16le(image + 40, 0x1320);
    put16le(image + 42, 2);
    std::memcpy(image + 44, "SCRM", 4);
    image[48] = 64;
    image[49] = 6;
    image[50] = 125;
    image[51] = 0xB0;
    for (uint8_t c = 0; c < 32; ++c) image[64 + c] = c == 0 ? 0 : 255;
    image[96] = 0;
    image[97] = 255;
    constexpr uint32_t kPattern = 1088;
    put16le(image + 98, kPattern / 16);
    put16le(image + kPattern, 0xFFFF);  // the stored length
    std::memset(image + kPattern + 2, 0x1F, kHostilePatternBytes);
    return kPattern + 2 + kHostilePatternBytes;
}

}  // namespace zr_bench
