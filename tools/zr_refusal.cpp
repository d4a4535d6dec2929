#include "zr_refusal.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "zr_pack.h"

namespace zr_tools {

namespace {

// Both loaders refuse anything of 1083 bytes or fewer: a MOD's header alone is 1084 bytes.
constexpr size_t SMALLEST_MODULE = 1084;
// The four tag bytes end at 1084, so an image of SMALLEST_MODULE bytes holds them whole.
constexpr size_t MOD_TAG_OFFSET = 1080;
constexpr size_t S3M_TAG_OFFSET = 44;

// The size test comes first, so memcmp never reads past the end of a short image.
bool hasAt(const uint8_t* bytes, size_t size, size_t offset, std::string_view text) {
    return size >= offset + text.size() && std::memcmp(bytes + offset, text.data(), text.size()) == 0;
}

// Files that are plainly something else, told by their first bytes.
struct Signature {
    size_t offset;
    // The length is taken from the literal up to its first zero byte, so a magic containing one
    // would be cut short here.
    std::string_view magic;
    const char* what;
};
constexpr Signature OTHER_FORMATS[] = {
    {0, "IMPM", "an IT module (Impulse Tracker): only MOD, S3M and XM modules play"},
    {0, "MTM", "an MTM module (MultiTracker): only MOD, S3M and XM modules play"},
    {0, "MMD", "a MED module (OctaMED): only MOD, S3M and XM modules play"},
    {0, "OKTASONG", "an Oktalyzer module: only MOD, S3M and XM modules play"},
    {0, "MO3", "a compressed MO3 module: unpack it to MOD, S3M or XM first"},
    {0, "PK\x03\x04", "a ZIP archive: unpack the module from it first"},
    {0, "\x1f\x8b", "a gzip-compressed file: unpack it first"},
    {0, "RIFF", "a RIFF file (WAV audio, say), not a module"},
    {0, "OggS", "an Ogg audio file, not a module"},
    {0, "fLaC", "a FLAC audio file, not a module"},
    {0, "ID3", "an MP3 audio file, not a module"},
};

// The channel count a MOD tag names ("M.K.", "6CHN", "12CH"), 0 for no MOD tag.
unsigned modTagChannels(const uint8_t* tag) {
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    // "6CHN" gives 6 here; "12CH" fails at tag[1] and gives 1 * 10 + 2 = 12 on the next line.
    if (tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N' && digit(tag[0])) return tag[0] - '0';
    if (tag[2] == 'C' && tag[3] == 'H' && digit(tag[0]) && digit(tag[1])) return (tag[0] - '0') * 10 + (tag[1] - '0');
    // Bytes 1 and 3 are not compared, so "M!K!" counts as 4 channels just as "M.K." does.
    if (tag[0] == 'M' && tag[2] == 'K') return 4;
    return 0;
}

std::string tagText(const uint8_t* tag) {
    std::string text;
    // Bytes outside printable ASCII become '?', which keeps the message on one line.
    for (int i = 0; i < 4; ++i) text.push_back(tag[i] >= 0x20 && tag[i] < 0x7F ? static_cast<char>(tag[i]) : '?');
    return text;
}

// Reads up to byte 1083 without a check: the caller must have ruled out shorter images.
std::string modReason(uint8_t result, const uint8_t* bytes) {
    const uint8_t* tag = bytes + MOD_TAG_OFFSET;
    const unsigned channels = modTagChannels(tag);
    if (result == MOD_LOAD_NO_CHANNELS && channels > ZR_MAX_CHANNELS) {
        return "a MOD with " + std::to_string(channels) + " channels (tag \"" + tagText(tag) + "\"): at most " +
               std::to_string(ZR_MAX_CHANNELS) + " channels play";
    }
    if (result == MOD_LOAD_NO_CHANNELS) return "a MOD tag \"" + tagText(tag) + "\" that names no channels";
    if (bytes[950] == 0) return "a MOD whose song length is 0: it has nothing to play";
    return "a MOD cut short: a pattern its order list plays lies beyond the end of the file";
}

std::string s3mReason(uint8_t result) {
    switch (result) {
        case S3M_LOAD_NO_CHANNELS:
            return "an S3M with none of its first " + std::to_string(ZR_MAX_CHANNELS) + " channels enabled";
        case S3M_LOAD_EMPTY_ORDERS: return "an S3M whose order list holds no pattern to play";
        // to_string takes the uint8_t as an int, so the code appears as a number and not as a
        // character.
        default: return "an S3M that the S3M engine refuses (result " + std::to_string(result) + ")";
    }
}

}  // namespace

std::string xmReason(uint8_t result) {
    switch (result) {
        case XM_LOAD_OK: return "";
        case XM_LOAD_NO_ID: return "no XM module";
        case XM_LOAD_NOT_PACKED: return "an XM file not packed for the chip: zr_pack packs it";
        case XM_LOAD_VERSION: return "an XM of a format version other than 1.04 (FastTracker 2)";
        case XM_LOAD_TRUNCATED: return "an XM cut short: a header lies beyond the end of the file";
        case XM_LOAD_BAD_HEADER_SIZE: return "an XM whose header sizes do not fit its layout";
        case XM_LOAD_BAD_COUNTS:
            return "an XM with counts beyond the format's limits (1 to 32 channels, 256 orders and patterns, 128 "
                   "instruments)";
        case XM_LOAD_EMPTY_ORDERS: return "an XM whose order list is empty: it has nothing to play";
        case XM_LOAD_BAD_PATTERN: return "an XM with a pattern of 0 or more than 256 rows, or data past the file";
        case XM_LOAD_BAD_SAMPLES:
            return "an XM with an instrument of more than 16 samples, or sample data past the file";
        case XM_LOAD_BAD_ENVELOPE: return "an XM with an envelope of more than 12 points";
        case XM_LOAD_TOO_LARGE:
            return "an XM whose packed image (" + std::string("more than ") + std::to_string(ZR_PACK_MAX_IMAGE / 1024) +
                   " KB) does not fit the chip's 1 MB of flash beside the firmware";
        default: return "an XM that the XM engine refuses (result " + std::to_string(result) + ")";
    }
}

std::string refusalReason(const uint8_t* bytes, size_t size) {
    if (size == 0) return "the file is empty";
    if (size > LARGEST_MODULE) {
        return "larger than " + std::to_string(LARGEST_MODULE >> 20) + " MiB, more than any MOD or S3M module holds";
    }
    ZR_MOD_File file{bytes, static_cast<uint32_t>(size)};
    const uint8_t mod = ZR_MOD_Init(&file);
    if (mod == MOD_LOAD_OK) return "";
    const uint8_t s3m = ZR_S3M_Init(&file);
    if (s3m == S3M_LOAD_OK) return "";
    // An XM file plays packed: the packer's answer, then the engine's on the packed image.
    if (isXmFile(bytes, size) || hasAt(bytes, size, 0, XM_PACKED_ID)) {
        std::vector<uint8_t> image;
        uint8_t xm = packModule(bytes, size, image);
        if (xm == XM_LOAD_OK) {
            ZR_MOD_File packed{image.data(), static_cast<uint32_t>(image.size())};
            xm = ZR_XM_Init(&packed);
        }
        return xmReason(xm);
    }

    for (const Signature& s : OTHER_FORMATS) {
        if (hasAt(bytes, size, s.offset, s.magic)) return s.what;
    }
    if (hasAt(bytes, size, S3M_TAG_OFFSET, "SCRM")) {
        if (s3m == S3M_LOAD_TOO_SMALL) {
            return "an S3M header, but only " + std::to_string(size) + " bytes: an S3M module has at least " +
                   std::to_string(SMALLEST_MODULE);
        }
        return s3mReason(s3m);
    }
    if (size < SMALLEST_MODULE) {
        return std::to_string(size) + " bytes, shorter than the smallest module (" + std::to_string(SMALLEST_MODULE) +
               " bytes)";
    }
    if (modTagChannels(bytes + MOD_TAG_OFFSET) != 0) return modReason(mod, bytes);
    return "no MOD tag (\"M.K.\", \"6CHN\", ...) at byte 1080, no \"SCRM\" at byte 44 and no XM header: not a MOD, "
           "S3M or XM module";
}

}  // namespace zr_tools
