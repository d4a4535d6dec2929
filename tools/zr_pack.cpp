#include "zr_pack.h"

#include <algorithm>
#include <cstring>

#include "modplayer_lolevel/stm32_zr_modul_xm.h"

namespace zr_tools {

namespace {

// The file's bytes, every read bounded: fields beyond the end read as 0, and `has` says where
// the file holds a whole field. Positions are 64-bit whatever the host's size_t (32 bits in the
// web page's WebAssembly), so that a header's sizes and counts cannot wrap them back into the
// file.
using FilePos = uint64_t;
struct Reader {
    const uint8_t* bytes;
    size_t size;
    bool has(FilePos at, FilePos n) const { return at <= size && n <= size - at; }
    uint8_t u8(FilePos at) const { return at < size ? bytes[at] : 0; }
    uint16_t le16(FilePos at) const { return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8)); }
    uint32_t le32(FilePos at) const { return le16(at) | (static_cast<uint32_t>(le16(at + 2)) << 16); }
};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    put16(out, at, v & 0xFFFF);
    put16(out, at + 2, v >> 16);
}
// `n` bytes from `at` on: those the file holds, then 0 for any beyond its end.
void append(std::vector<uint8_t>& out, const Reader& in, size_t at, size_t n) {
    const size_t held = at < in.size ? std::min(n, in.size - at) : 0;
    if (held != 0) out.insert(out.end(), in.bytes + at, in.bytes + at + held);
    out.resize(out.size() + (n - held), 0);
}

constexpr size_t FILE_HEADER_FIELDS = 20;  // header size word up to the tempo and BPM
constexpr size_t PATTERN_HEADER_MIN = 9;
constexpr size_t INSTRUMENT_HEADER_MIN = 29;    // size, name, type, sample count
constexpr size_t INSTRUMENT_SAMPLES_MIN = 243;  // with samples: up to the fadeout
constexpr size_t SAMPLE_HEADER_MIN = 18;        // up to the relative note and the reserved byte

uint8_t packHeader(const Reader& in, std::vector<uint8_t>& out, FilePos& pos) {
    if (in.le16(58) != 0x0104) return XM_LOAD_VERSION;
    const uint32_t headerSize = in.le32(60);
    if (headerSize < FILE_HEADER_FIELDS) return XM_LOAD_BAD_HEADER_SIZE;
    if (!in.has(60, headerSize)) return XM_LOAD_TRUNCATED;
    out.assign(60 + XM_HEADER_SIZE, 0);
    std::memcpy(out.data(), in.bytes, 60);
    std::memcpy(out.data(), XM_PACKED_ID, XM_ID_LENGTH);
    put32(out, 60, XM_HEADER_SIZE);
    std::memcpy(out.data() + 64, in.bytes + 64, 16);
    const size_t orders = std::min<size_t>(headerSize - FILE_HEADER_FIELDS, XM_MAX_ORDERS);
    std::memcpy(out.data() + 80, in.bytes + 80, orders);
    const uint16_t songLength = in.le16(64);
    const uint16_t channels = in.le16(68);
    if (songLength == 0) return XM_LOAD_EMPTY_ORDERS;
    if (songLength > XM_MAX_ORDERS || channels == 0 || channels > XM_MAX_FILE_CHANNELS ||
        in.le16(70) > XM_MAX_PATTERNS || in.le16(72) > XM_MAX_INSTRUMENTS) {
        return XM_LOAD_BAD_COUNTS;
    }
    pos = 60 + headerSize;
    return XM_LOAD_OK;
}

uint8_t packPattern(const Reader& in, std::vector<uint8_t>& out, FilePos& pos) {
    if (!in.has(pos, PATTERN_HEADER_MIN)) return XM_LOAD_TRUNCATED;
    const uint32_t headerSize = in.le32(pos);
    const uint16_t rows = in.le16(pos + 5);
    const uint16_t bytes = in.le16(pos + 7);
    if (headerSize < PATTERN_HEADER_MIN) return XM_LOAD_BAD_HEADER_SIZE;
    if (rows == 0 || rows > XM_MAX_ROWS) return XM_LOAD_BAD_PATTERN;
    if (!in.has(pos, headerSize) || !in.has(pos + headerSize, bytes)) return XM_LOAD_TRUNCATED;
    const size_t at = out.size();
    out.resize(at + XM_PATTERN_HEADER_SIZE, 0);
    put32(out, at, XM_PATTERN_HEADER_SIZE);
    put16(out, at + 5, rows);
    put16(out, at + 7, bytes);
    append(out, in, pos + headerSize, bytes);
    pos += headerSize + bytes;
    return XM_LOAD_OK;
}

// An envelope of more than 12 points cannot be played; switched off, its points do not matter.
uint8_t checkEnvelope(std::vector<uint8_t>& out, size_t header, uint32_t pointsAt, uint32_t typeAt) {
    if (out[header + pointsAt] <= XM_MAX_ENVELOPE_POINTS) return XM_LOAD_OK;
    if ((out[header + typeAt] & 1) != 0) return XM_LOAD_BAD_ENVELOPE;
    out[header + pointsAt] = 0;
    return XM_LOAD_OK;
}

struct SampleHeader {
    uint32_t length, loopStart, loopLength;  // bytes in the file
    uint8_t type;
};

// One sample's values decoded from the deltas, as signed 8-bit values; `available` bytes of its
// data lie in the file.
std::vector<int8_t> decodeSample(const Reader& in, size_t at, size_t available, bool sixteenBit) {
    std::vector<int8_t> values(sixteenBit ? available / 2 : available);
    if (values.empty()) return values;
    const uint8_t* const data = in.bytes + at;
    if (sixteenBit) {
        int16_t old = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            old = static_cast<int16_t>(old + static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
            const int32_t rounded = (static_cast<int32_t>(old) + 128) >> 8;
            values[i] = static_cast<int8_t>(rounded > 127 ? 127 : rounded);
        }
    } else {
        int8_t old = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            old = static_cast<int8_t>(old + static_cast<int8_t>(data[i]));
            values[i] = old;
        }
    }
    return values;
}

// The loop as the packed image holds it: forward only, the values after it dropped, a ping-pong
// loop written out forward and then backward (its two ends once each).
void unrollLoop(std::vector<int8_t>& values, uint32_t& loopStart, uint32_t& loopLength, uint8_t loopType) {
    if (loopType == 0 || loopLength == 0 || loopStart >= values.size()) {
        loopStart = loopLength = 0;
        return;
    }
    loopLength = std::min<uint32_t>(loopLength, static_cast<uint32_t>(values.size()) - loopStart);
    values.resize(loopStart + loopLength);
    if ((loopType & 2) == 0 || loopLength < 3) return;
    for (uint32_t i = loopStart + loopLength - 2; i > loopStart; --i) values.push_back(values[i]);
    loopLength = 2 * loopLength - 2;
}

uint8_t packInstrument(const Reader& in, std::vector<uint8_t>& out, FilePos& pos) {
    const size_t header = out.size();
    out.resize(header + XM_INSTRUMENT_HEADER_SIZE, 0);
    put32(out, header, XM_INSTRUMENT_HEADER_SIZE);
    if (pos == in.size) return XM_LOAD_OK;  // the file ends before it: an empty instrument
    if (!in.has(pos, 4)) return XM_LOAD_TRUNCATED;
    const uint32_t headerSize = in.le32(pos);
    if (headerSize < INSTRUMENT_HEADER_MIN) return XM_LOAD_BAD_HEADER_SIZE;
    if (!in.has(pos, headerSize)) return XM_LOAD_TRUNCATED;
    const uint16_t samples = in.le16(pos + XM_INS_SAMPLES);
    if (samples > XM_MAX_SAMPLES_PER_INSTRUMENT) return XM_LOAD_BAD_SAMPLES;
    if (samples != 0 && headerSize < INSTRUMENT_SAMPLES_MIN) return XM_LOAD_BAD_HEADER_SIZE;
    // An instrument without samples keeps its name and type only: what else its header holds
    // is never played.
    const size_t copied =
        std::min<size_t>(headerSize, samples != 0 ? XM_INSTRUMENT_HEADER_SIZE : INSTRUMENT_HEADER_MIN);
    for (size_t i = 4; i < copied; ++i) out[header + i] = in.u8(pos + i);
    if (samples == 0) {
        pos += headerSize;
        return XM_LOAD_OK;
    }
    put32(out, header + 29, XM_SAMPLE_HEADER_SIZE);
    if (checkEnvelope(out, header, XM_INS_VOL_POINTS, XM_INS_VOL_TYPE) != XM_LOAD_OK ||
        checkEnvelope(out, header, XM_INS_VOL_POINTS + 1, XM_INS_VOL_TYPE + 1) != XM_LOAD_OK) {
        return XM_LOAD_BAD_ENVELOPE;
    }
    const uint32_t stride = in.le32(pos + 29) != 0 ? in.le32(pos + 29) : XM_SAMPLE_HEADER_SIZE;
    if (stride < SAMPLE_HEADER_MIN) return XM_LOAD_BAD_HEADER_SIZE;
    FilePos at = pos + headerSize;
    if (!in.has(at, FilePos{stride} * samples)) return XM_LOAD_TRUNCATED;
    const size_t headers = out.size();
    out.resize(headers + XM_SAMPLE_HEADER_SIZE * samples, 0);
    FilePos data = at + FilePos{stride} * samples;
    for (uint16_t s = 0; s < samples; ++s, at += stride) {
        const SampleHeader file{in.le32(at), in.le32(at + 4), in.le32(at + 8), in.u8(at + XM_SMP_TYPE)};
        const bool sixteenBit = (file.type & 0x10) != 0;
        const size_t available =
            data < in.size ? static_cast<size_t>(std::min<FilePos>(file.length, in.size - data)) : 0;
        std::vector<int8_t> values = decodeSample(in, data, available, sixteenBit);
        data += file.length;
        uint32_t loopStart = sixteenBit ? file.loopStart / 2 : file.loopStart;
        uint32_t loopLength = sixteenBit ? file.loopLength / 2 : file.loopLength;
        unrollLoop(values, loopStart, loopLength, file.type & 3);
        const size_t h = headers + XM_SAMPLE_HEADER_SIZE * s;
        put32(out, h + XM_SMP_LENGTH, static_cast<uint32_t>(values.size()));
        put32(out, h + XM_SMP_LOOP_START, loopStart);
        put32(out, h + XM_SMP_LOOP_LENGTH, loopLength);
        for (uint32_t f : {XM_SMP_VOLUME, XM_SMP_FINETUNE, XM_SMP_PANNING, XM_SMP_RELATIVE_NOTE}) {
            out[h + f] = f < stride ? in.u8(at + f) : 0;
        }
        out[h + XM_SMP_TYPE] = loopLength != 0 ? 1 : 0;
        out[h + XM_SMP_ORIGINAL_TYPE] = file.type;
        for (uint32_t i = XM_SMP_NAME; i < XM_SAMPLE_HEADER_SIZE && i < stride; ++i) out[h + i] = in.u8(at + i);
        const auto* const decoded = reinterpret_cast<const uint8_t*>(values.data());
        out.insert(out.end(), decoded, decoded + values.size());
    }
    pos = data;
    return XM_LOAD_OK;
}

}  // namespace

bool isXmFile(const uint8_t* bytes, size_t size) {
    return size >= XM_ID_LENGTH && std::memcmp(bytes, XM_FILE_ID, XM_ID_LENGTH) == 0;
}

uint8_t packXm(const uint8_t* bytes, size_t size, std::vector<uint8_t>& image) {
    const Reader in{bytes, size};
    image.clear();
    if (!isXmFile(bytes, size)) return XM_LOAD_NO_ID;
    image.reserve(size);  // about what the packed image takes: 8-bit values stay as long
    if (size < 80) return XM_LOAD_TRUNCATED;
    FilePos pos = 0;
    uint8_t result = packHeader(in, image, pos);
    for (uint16_t p = 0; result == XM_LOAD_OK && p < in.le16(70); ++p) result = packPattern(in, image, pos);
    for (uint16_t i = 0; result == XM_LOAD_OK && i < in.le16(72); ++i) result = packInstrument(in, image, pos);
    if (result == XM_LOAD_OK && image.size() > ZR_PACK_MAX_IMAGE) result = XM_LOAD_TOO_LARGE;
    if (result != XM_LOAD_OK) image.clear();
    return result;
}

uint8_t packModule(const uint8_t* bytes, size_t size, std::vector<uint8_t>& image) {
    if (isXmFile(bytes, size)) return packXm(bytes, size, image);
    image.assign(bytes, bytes + size);
    return XM_LOAD_OK;
}

}  // namespace zr_tools
