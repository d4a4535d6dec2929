// Writes the seed corpora of the fuzz targets from real modules and the regression fixtures:
//   zr_fuzz_seeds MODULE_DIR FIXTURE_DIR OUT_DIR
// OUT_DIR/images gets whole small images for fuzz_player and the two loader targets: each MOD
// and S3M module with every sample cut to at most 64 bytes (the patterns kept whole, so the
// song still plays), each XM packed as the chip plays it with the same cut, the first 2 and 4 KB
// of each module, and every fixture file. OUT_DIR/mod_cells
// and OUT_DIR/s3m_rows get inputs of the two pattern targets taken from the modules' patterns.
// The seeds are made at run time, so no copy of a large module is kept in the tree.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "support/test_files.h"
#include "zr_pack.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Each module is read whole into memory, and those under 1100 bytes are dropped, so the fixed
// header offsets can be read without further checks. The bytes, not the file extension, then pick
// the MOD or the S3M path. On either path a shrinker builds a new image from the untouched input
// and returns an empty vector to refuse it, while a seed writer cuts pattern data from that same
// input. The seed writers run even when the shrinker refused, so they check their offsets
// themselves.
constexpr size_t SAMPLE_CAP = 64;

using zr_test::readFile;

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// None of these accessors checks its range: the caller must know that at + 1 lies inside the
// vector. MOD words are big-endian (0x12, 0x34 reads as 0x1234), S3M words little-endian.
uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
void setBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void setLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void setLe32(Bytes& b, size_t at, uint32_t v) {
    setLe16(b, at, static_cast<uint16_t>(v));
    setLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Reads the four-byte tag at offset 1080: "8CHN" gives 8, "12CH" gives 12, "M.K." gives 4. The
// digits are not checked, so an odd tag can give a value outside 0 to 99; main's range test
// filters that.
int modChannels(const Bytes& m) {
    if (m.size() < 1084) return 0;
    const uint8_t* t = &m[1080];
    if (t[1] == 'C' && t[2] == 'H' && t[3] == 'N') return t[0] - '0';
    if (t[2] == 'C' && t[3] == 'H') return (t[0] - '0') * 10 + (t[1] - '0');
    if (t[0] == 'M' && t[2] == 'K') return 4;
    return 0;
}

// A MOD with every sample cut to SAMPLE_CAP bytes; empty when the file is no playable MOD.
Bytes shrinkMod(const Bytes& m, int channels) {
    int patterns = 0;
    // All 128 order entries count, also those past the song's end, because the sample data starts
    // behind the highest pattern named anywhere in the table. With 4 channels and a highest entry
    // of 9 that is 1084 + 10 * 4 * 256 = 11324.
    for (int i = 0; i < 128; ++i) patterns = std::max(patterns, m[952 + i] + 1);
    const size_t patternEnd = 1084 + size_t(patterns) * channels * 256;
    if (patternEnd > m.size()) return {};
    Bytes out(m.begin(), m.begin() + static_cast<long>(patternEnd));
    size_t from = patternEnd;
    for (int n = 0; n < 31; ++n) {
        const size_t h = 20 + 30 * n;
        const size_t length = size_t{be16(m, h + 22)} * 2;
        // Lengths are stored in 16-bit words, hence the doubling. The size test keeps the
        // subtraction from wrapping when earlier samples already ran past the end of the file.
        const size_t kept = std::min({length, SAMPLE_CAP, m.size() > from ? m.size() - from : size_t{0}});
        setBe16(out, h + 22, static_cast<uint16_t>(kept / 2));
        const size_t loopStart = size_t{be16(m, h + 26)} * 2;
        size_t loopLength = size_t{be16(m, h + 28)} * 2;
        // The loop has to fit the cut sample. With 64 bytes kept, a loop at 4000 of 2000 bytes
        // becomes 0 and 64, and one at 40 of 100 bytes becomes 40 and 24. A length of 2 bytes or
        // less means no loop and stays at one word.
        if (loopStart >= kept) {
            setBe16(out, h + 26, 0);
            loopLength = loopLength > 2 ? kept : 2;
        } else if (loopStart + loopLength > kept) loopLength = kept - loopStart;
        setBe16(out, h + 28, static_cast<uint16_t>(loopLength / 2));
        out.insert(out.end(), m.begin() + static_cast<long>(from),
                   m.begin() + static_cast<long>(from + (kept & ~size_t{1})));
        // Steps over the full original length, not the kept part, since the next sample begins
        // there in the source.
        from += length;
    }
    return out;
}

// S3M pointers count 16-byte units, so each block must start on such a boundary before its offset
// is divided by 16. Pads with zeros: 100 becomes 112, and 112 stays.
void align16(Bytes& b) { b.resize((b.size() + 15) & ~size_t{15}); }

// An S3M rebuilt with its instrument headers and packed patterns whole and every sample cut to
// SAMPLE_CAP bytes; empty when the file does not hold together.
Bytes shrinkS3m(const Bytes& m) {
    if (m.size() < 96) return {};
    const uint16_t orders = le16(m, 32), instruments = le16(m, 34), patterns = le16(m, 36);
    const size_t insPointers = 96 + orders, patPointers = insPointers + 2 * instruments;
    size_t headerEnd = patPointers + 2 * patterns + (m[53] == 252 ? 32 : 0);
    if (headerEnd > m.size() || instruments > 99 || patterns > 256) return {};
    Bytes out(m.begin(), m.begin() + static_cast<long>(headerEnd));
    // Offsets of the copied instrument headers, needed by the last loop, which patches them once
    // the sample positions are known.
    std::vector<size_t> newIns(instruments);
    for (uint16_t i = 0; i < instruments; ++i) {
        const size_t h = size_t{le16(m, insPointers + 2 * i)} * 16;
        if (h + 80 > m.size()) return {};
        align16(out);
        newIns[i] = out.size();
        setLe16(out, insPointers + 2 * i, static_cast<uint16_t>(out.size() / 16));
        out.insert(out.end(), m.begin() + static_cast<long>(h), m.begin() + static_cast<long>(h + 80));
    }
    for (uint16_t p = 0; p < patterns; ++p) {
        const size_t at = size_t{le16(m, patPointers + 2 * p)} * 16;
        // A zero pointer marks an empty pattern; the copied table already holds the zero.
        if (at == 0) continue;
        if (at + 2 > m.size()) return {};
        // The length word is copied along with its data, and a pattern that runs past the file is
        // cut at its end.
        const size_t length = std::min<size_t>(le16(m, at) + 2u, m.size() - at);
        align16(out);
        setLe16(out, patPointers + 2 * p, static_cast<uint16_t>(out.size() / 16));
        out.insert(out.end(), m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + length));
    }
    for (uint16_t i = 0; i < instruments; ++i) {
        const size_t h = newIns[i];
        // Position and length come from the copied header, which still holds the source's values,
        // so they must be read before the lines below overwrite them.
        const size_t at = size_t{le16(out, h + 14)} * 16;
        const size_t length = le16(out, h + 16);
        const size_t kept = std::min({length, SAMPLE_CAP, m.size() > at ? m.size() - at : size_t{0}});
        align16(out);
        setLe16(out, h + 14, static_cast<uint16_t>(out.size() / 16));
        out[h + 13] = 0;
        // Writing all 32 bits also clears the upper half, which would otherwise claim more data
        // than was kept.
        setLe32(out, h + 16, static_cast<uint32_t>(kept));
        // Both loop ends are limited to the kept bytes: 10 to 5000 becomes 10 to 64, while 1000 to
        // 3000 collapses to an empty loop at 64.
        const size_t loopBegin = std::min<size_t>(le16(out, h + 20), kept);
        setLe32(out, h + 20, static_cast<uint32_t>(loopBegin));
        setLe32(out, h + 24, static_cast<uint32_t>(std::min<size_t>(le16(out, h + 24), kept)));
        out.insert(out.end(), m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + kept));
    }
    // The same minimum size that main asks of a module.
    if (out.size() < 1100) out.resize(1100);
    return out;
}

// Inputs of fuzz_mod_pattern: channel count, pattern count, then the cells of the first
// patterns of the song.
void modCellSeeds(const Bytes& m, int channels, const fs::path& dir, const std::string& stem) {
    const size_t patternBytes = size_t(channels) * 256;
    // Writes seeds of 1, 2 and 4 patterns, taken in playing order, so a repeated order repeats its
    // cells. A pattern outside the file ends the loop, as every larger count would include it too.
    for (int count = 1; count <= 4; count *= 2) {
        Bytes seed{static_cast<uint8_t>(channels - 1), static_cast<uint8_t>(count - 1)};
        for (int i = 0; i < count; ++i) {
            const size_t at = 1084 + size_t{m[952 + i]} * patternBytes;
            if (at + patternBytes > m.size()) return;
            seed.insert(seed.end(), m.begin() + static_cast<long>(at),
                        m.begin() + static_cast<long>(at + patternBytes));
        }
        writeFile(dir / (stem + "-" + std::to_string(count)), seed);
    }
}

// Inputs of fuzz_s3m_pattern: one packed pattern each, with the module's speed and tempo.
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

// An XM file packed, with every sample cut to SAMPLE_CAP values (its loop kept inside); empty
// when the file does not pack. The packed image's headers have their standard sizes.
Bytes shrinkPackedXm(const Bytes& m) {
    Bytes image;
    if (zr_tools::packXm(m.data(), m.size(), image) != XM_LOAD_OK) return {};
    size_t pos = 60 + XM_HEADER_SIZE;
    for (uint16_t p = 0; p < le16(image, 70); ++p) pos += XM_PATTERN_HEADER_SIZE + le16(image, pos + 7);
    Bytes out(image.begin(), image.begin() + static_cast<long>(pos));
    for (uint16_t i = 0; i < le16(image, 72); ++i) {
        const uint16_t samples = le16(image, pos + XM_INS_SAMPLES);
        const size_t headers = pos + XM_INSTRUMENT_HEADER_SIZE, data = headers + XM_SAMPLE_HEADER_SIZE * samples;
        const size_t at = out.size();
        out.insert(out.end(), image.begin() + static_cast<long>(pos), image.begin() + static_cast<long>(data));
        size_t from = data;
        for (uint16_t k = 0; k < samples; ++k) {
            const size_t h = at + XM_INSTRUMENT_HEADER_SIZE + XM_SAMPLE_HEADER_SIZE * k;
            const uint32_t length = le32(out, h + XM_SMP_LENGTH);
            const uint32_t kept = std::min<uint32_t>(length, SAMPLE_CAP);
            const uint32_t loopStart = std::min(le32(out, h + XM_SMP_LOOP_START), kept);
            setLe32(out, h + XM_SMP_LENGTH, kept);
            setLe32(out, h + XM_SMP_LOOP_START, loopStart);
            setLe32(out, h + XM_SMP_LOOP_LENGTH, std::min(le32(out, h + XM_SMP_LOOP_LENGTH), kept - loopStart));
            out.insert(out.end(), image.begin() + static_cast<long>(from),
                       image.begin() + static_cast<long>(from + kept));
            from += length;
        }
        pos = from;
    }
    return out;
}

// Inputs of fuzz_s3m_pattern: one packed pattern each, with the module's speed and tempo.
void s3mRowSeeds(const Bytes& m, const fs::path& dir, const std::string& stem) {
    const uint16_t orders = le16(m, 32), instruments = le16(m, 34), patterns = le16(m, 36);
    const size_t patPointers = 96 + orders + 2 * size_t{instruments};
    int enabled = 0;
    for (int c = 0; c < 16; ++c) enabled += m[64 + c] < 16;
    for (uint16_t p = 0; p < patterns && p < 6; ++p) {
        // A pointer table that leaves the file ends the work, since later entries lie further out;
        // an unusable single pattern is only skipped.
        if (patPointers + 2 * p + 2 > m.size()) return;
        const size_t at = size_t{le16(m, patPointers + 2 * p)} * 16;
        if (at == 0 || at + 2 > m.size()) continue;
        const size_t length = std::min<size_t>(le16(m, at), m.size() - at - 2);
        // The channel count is stored less one, with at least one channel assumed: 0 or 1 enabled
        // gives 0, 16 gives 15. The pattern's own length word is left out.
        Bytes seed{static_cast<uint8_t>(std::max(enabled, 1) - 1), 0, m[49], m[50]};
        seed.insert(seed.end(), m.begin() + static_cast<long>(at + 2), m.begin() + static_cast<long>(at + 2 + length));
        writeFile(dir / (stem + "-" + std::to_string(p)), seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE_DIR FIXTURE_DIR OUT_DIR\n", argv[0]);
        return 1;
    }
    const fs::path out = argv[3];
    for (const char* sub : {"images", "mod_cells", "s3m_rows"}) fs::create_directories(out / sub);
    int written = 0;
    if (fs::is_directory(argv[1])) {
        for (const auto& entry : fs::directory_iterator(argv[1])) {
            std::string ext = entry.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (ext != ".mod" && ext != ".s3m" && ext != ".xm") continue;
            const Bytes m = readFile(entry.path());
            if (m.size() < 1100) continue;
            const std::string stem = entry.path().filename().string();
            for (size_t cut : {size_t{2048}, size_t{4096}})
                if (cut < m.size())
                    writeFile(out / "images" / (stem + ".first" + std::to_string(cut)),
                              Bytes(m.begin(), m.begin() + static_cast<long>(cut)));
            written += 2;
            if (const int channels = modChannels(m); channels >= 1 && channels <= 14) {
                if (Bytes s = shrinkMod(m, channels); !s.empty()) {
                    writeFile(out / "images" / (stem + ".small"), s);
                    ++written;
                }
                modCellSeeds(m, channels, out / "mod_cells", stem);
            } else if (std::memcmp(&m[44], "SCRM", 4) == 0) {
                if (Bytes s = shrinkS3m(m); !s.empty()) {
                    writeFile(out / "images" / (stem + ".small"), s);
                    ++written;
                }
                s3mRowSeeds(m, out / "s3m_rows", stem);
            } else if (zr_tools::isXmFile(m.data(), m.size())) {
                if (Bytes s = shrinkPackedXm(m); !s.empty()) {
                    writeFile(out / "images" / (stem + ".packed"), s);
                    ++written;
                }
            }
        }
    }
    if (fs::is_directory(argv[2])) {
        for (const auto& entry : fs::recursive_directory_iterator(argv[2])) {
            if (!entry.is_regular_file()) continue;
            fs::copy_file(entry.path(), out / "images" / entry.path().filename(), fs::copy_options::overwrite_existing);
            ++written;
        }
    }
    std::printf("zr_fuzz_seeds: %d images written to %s\n", written, out.c_str());
    return 0;
}
