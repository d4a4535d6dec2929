// Builds small S3M images inside the tests: a header, channel settings, an order list,
// instruments with their sample bytes and packed patterns, laid out as Scream Tracker stores
// them. Every field the engine reads can be set; the layout records where each part went so
// that tests can damage or cut the image at a known place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s3m_test {

// Note byte of an S3M cell: octave in the high nibble, semitone in the low one.
constexpr uint8_t note(uint8_t octave, uint8_t semitone) { return static_cast<uint8_t>((octave << 4) | semitone); }
constexpr uint8_t C4 = note(4, 0);
constexpr uint8_t NOTE_OFF_BYTE = 254;
constexpr uint8_t NO_NOTE_BYTE = 255;

// Command number of a command letter ('A' = 1 ... 'Z' = 26).
constexpr uint8_t cmd(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

// One entry of a packed row. Fields left empty are not stored (their flag bit stays clear).
struct Entry {
    uint8_t fileChannel = 0;
    std::optional<uint8_t> noteByte;  // stored with `instrument` (flag 0x20)
    uint8_t instrument = 0;
    std::optional<uint8_t> volume;   // flag 0x40
    std::optional<uint8_t> command;  // flag 0x80, stored with `parameter`
    uint8_t parameter = 0;

    Entry& withNote(uint8_t n, uint8_t ins = 0) {
        noteByte = n;
        instrument = ins;
        return *this;
    }
    Entry& withVolume(uint8_t v) {
        volume = v;
        return *this;
    }
    Entry& withCommand(char letter, uint8_t param) {
        command = cmd(letter);
        parameter = param;
        return *this;
    }
};

inline Entry on(uint8_t fileChannel) {
    Entry e;
    e.fileChannel = fileChannel;
    return e;
}

struct Pattern {
    std::array<std::vector<Entry>, 64> rows;
    Pattern& at(uint8_t row, const Entry& e) {
        rows[row].push_back(e);
        return *this;
    }

    std::vector<uint8_t> pack() const {
        std::vector<uint8_t> out{0, 0};  // length word, filled in below
        for (const auto& row : rows) {
            for (const Entry& e : row) {
                uint8_t w = e.fileChannel & 0x1F;
                if (e.noteByte) w |= 0x20;
                if (e.volume) w |= 0x40;
                if (e.command) w |= 0x80;
                out.push_back(w);
                if (e.noteByte) {
                    out.push_back(*e.noteByte);
                    out.push_back(e.instrument);
                }
                if (e.volume) out.push_back(*e.volume);
                if (e.command) {
                    out.push_back(*e.command);
                    out.push_back(e.parameter);
                }
            }
            out.push_back(0);
        }
        out[0] = static_cast<uint8_t>(out.size());
        out[1] = static_cast<uint8_t>(out.size() >> 8);
        return out;
    }
};

struct Instrument {
    std::vector<uint8_t> data;       // the stored sample bytes (8-bit: unsigned, 128 = silence)
    std::optional<uint32_t> length;  // stored length; default data.size()
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint8_t flags = 0;  // bit 0 loop, bit 1 stereo, bit 2 16-bit
    uint32_t c2spd = 8363;
    uint8_t type = 1;
    uint8_t pointerHigh = 0;  // byte 13
    std::string name = "sample";
};

// Where the parts of the last built image lie.
struct Layout {
    uint32_t orderList = 96;
    uint32_t instrumentParapointers = 0;
    uint32_t patternParapointers = 0;
    uint32_t panTable = 0;
    std::vector<uint32_t> instrumentHeaders;
    std::vector<uint32_t> sampleData;
    std::vector<uint32_t> patterns;
};

class Builder {
public:
    std::string title = "s3m test";
    uint16_t flags = 0;
    uint16_t version = 0x1320;  // Scream Tracker 3.20
    uint8_t globalVolume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t masterVolume = 0xB0;  // bit 7: stereo
    uint16_t sampleFormat = 2;    // 1: signed sample data, 2: unsigned
    bool writeTag = true;
    std::array<uint8_t, 32> channels{};
    std::vector<uint8_t> orders{0, 255};
    std::vector<Instrument> instruments;
    std::vector<Pattern> patterns{Pattern{}};
    std::optional<std::array<uint8_t, 32>> panTable;  // written when set (byte 53 = 252)
    // Header counts that differ from the lists (damaged files); the lists are still written whole.
    std::optional<uint16_t> orderCountField, instrumentCountField, patternCountField;
    std::vector<std::pair<uint8_t, uint16_t>> patternParapointerOverrides;
    std::vector<std::pair<uint8_t, uint16_t>> instrumentParapointerOverrides;
    uint32_t minimumSize = 1100;  // padded with zeros up to this (the engines refuse 1083 or less)
    uint32_t sampleGap = 0;       // zero bytes before the first sample's data

    Layout layout;

    Builder() {
        channels.fill(255);
        setChannels(4);
    }

    // File channels 0..n-1 enabled, alternating left (0..7) and right (8..15) settings.
    Builder& setChannels(uint8_t n) {
        channels.fill(255);
        for (uint8_t c = 0; c < n && c < 32; ++c) channels[c] = static_cast<uint8_t>((c % 2 ? 8 : 0) + (c / 2) % 8);
        return *this;
    }

    std::vector<uint8_t> build() {
        layout = Layout{};
        std::vector<uint8_t> img(96, 0);
        std::copy_n(title.begin(), std::min<size_t>(title.size(), 28), img.begin());
        img[28] = 0x1A;
        img[29] = 16;
        put16(img, 32, orderCountField.value_or(static_cast<uint16_t>(orders.size())));
        put16(img, 34, instrumentCountField.value_or(static_cast<uint16_t>(instruments.size())));
        put16(img, 36, patternCountField.value_or(static_cast<uint16_t>(patterns.size())));
        put16(img, 38, flags);
        put16(img, 40, version);
        put16(img, 42, sampleFormat);
        if (writeTag) {
            img[44] = 'S';
            img[45] = 'C';
            img[46] = 'R';
            img[47] = 'M';
        }
        img[48] = globalVolume;
        img[49] = speed;
        img[50] = tempo;
        img[51] = masterVolume;
        img[52] = 16;
        img[53] = panTable ? 252 : 0;
        std::copy(channels.begin(), channels.end(), img.begin() + 64);

        // resize and copy, not insert: GCC 12's -Wstringop-overread takes the insert into the
        // 96-byte header, inlined with link-time optimisation, for a read past its end.
        img.resize(96 + orders.size());
        std::copy(orders.begin(), orders.end(), img.begin() + 96);
        layout.instrumentParapointers = static_cast<uint32_t>(img.size());
        img.resize(img.size() + 2 * instruments.size());
        layout.patternParapointers = static_cast<uint32_t>(img.size());
        img.resize(img.size() + 2 * patterns.size());
        if (panTable) {
            layout.panTable = static_cast<uint32_t>(img.size());
            img.insert(img.end(), panTable->begin(), panTable->end());
        }

        for (size_t i = 0; i < instruments.size(); ++i) {
            align(img);
            layout.instrumentHeaders.push_back(static_cast<uint32_t>(img.size()));
            put16(img, layout.instrumentParapointers + 2 * static_cast<uint32_t>(i),
                  static_cast<uint16_t>(img.size() / 16));
            img.resize(img.size() + 80, 0);
        }
        for (size_t p = 0; p < patterns.size(); ++p) {
            align(img);
            layout.patterns.push_back(static_cast<uint32_t>(img.size()));
            put16(img, layout.patternParapointers + 2 * static_cast<uint32_t>(p),
                  static_cast<uint16_t>(img.size() / 16));
            const auto packed = patterns[p].pack();
            img.insert(img.end(), packed.begin(), packed.end());
        }
        img.resize(img.size() + sampleGap, 0);
        for (size_t i = 0; i < instruments.size(); ++i) {
            const Instrument& ins = instruments[i];
            align(img);
            const uint32_t at = static_cast<uint32_t>(img.size());
            layout.sampleData.push_back(at);
            const uint32_t h = layout.instrumentHeaders[i];
            img[h] = ins.type;
            std::copy_n(ins.name.begin(), std::min<size_t>(ins.name.size(), 12), img.begin() + h + 1);
            img[h + 13] = ins.pointerHigh;
            put16(img, h + 14, static_cast<uint16_t>(at / 16));
            put32(img, h + 16, ins.length.value_or(static_cast<uint32_t>(ins.data.size())));
            put32(img, h + 20, ins.loopBegin);
            put32(img, h + 24, ins.loopEnd);
            img[h + 28] = ins.volume;
            img[h + 31] = ins.flags;
            put32(img, h + 32, ins.c2spd);
            std::copy_n(ins.name.begin(), std::min<size_t>(ins.name.size(), 28), img.begin() + h + 48);
            img[h + 76] = 'S';
            img[h + 77] = 'C';
            img[h + 78] = 'R';
            img[h + 79] = 'S';
            img.insert(img.end(), ins.data.begin(), ins.data.end());
        }
        for (auto [p, value] : patternParapointerOverrides) put16(img, layout.patternParapointers + 2u * p, value);
        for (auto [i, value] : instrumentParapointerOverrides)
            put16(img, layout.instrumentParapointers + 2u * i, value);
        if (img.size() < minimumSize) img.resize(minimumSize, 0);
        return img;
    }

    static void put16(std::vector<uint8_t>& img, uint32_t at, uint16_t v) {
        img[at] = static_cast<uint8_t>(v);
        img[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& img, uint32_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) img[at + b] = static_cast<uint8_t>(v >> (8 * b));
    }

private:
    static void align(std::vector<uint8_t>& img) { img.resize((img.size() + 15) / 16 * 16, 0); }
};

// A sample of `n` bytes all equal to `value`.
inline std::vector<uint8_t> flatSample(size_t n, uint8_t value = 200) { return std::vector<uint8_t>(n, value); }

}  // namespace s3m_test

// ---------------------------------------------------------------------------------------------
// Driving the engine directly (no player control, no interrupt): load an image, run ticks,
// mix frames. The records start as at power-up for every load, as a fresh board would have them.
#include <cstring>

#include "modplayer_lolevel/stm32_zr_modul_s3m.h"

namespace s3m_test {

class Engine {
public:
    std::vector<uint8_t> image;
    ZR_MOD_File file{};

    static void powerUp() {
        std::memset(&S3m, 0, sizeof S3m);
        std::memset(&S3m_player, 0, sizeof S3m_player);
        std::memset(&Mixer, 0, sizeof Mixer);
    }

    // Loads `bytes` into records left as the previous load (or power-up) left them.
    uint8_t loadKeep(std::vector<uint8_t> bytes) {
        image = std::move(bytes);
        file.table = image.data();
        file.size = static_cast<uint32_t>(image.size());
        return ZR_S3M_Init(&file);
    }
    uint8_t load(std::vector<uint8_t> bytes) {
        powerUp();
        return loadKeep(std::move(bytes));
    }
    uint8_t load(Builder& b) { return load(b.build()); }

    // One ZR_S3M_Play call in loop mode; returns its result.
    uint8_t tick(uint8_t loop = 1) { return ZR_S3M_Play(&file, loop); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // One mixed frame: (left, right).
    std::pair<uint16_t, uint16_t> frame() {
        ZR_Ring_Reset();
        ZR_S3M_Mixer(&file);
        return {SoundBuffer.left[0], SoundBuffer.right[0]};
    }
};

}  // namespace s3m_test
