// Builds small MOD images inside the tests: header, sample headers, order list, patterns and
// sample bytes, laid out as the 31-sample format stores them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "support/mod_tag.h"

namespace zr_test {

struct ModSampleDesc {
    std::string name;
    std::vector<int8_t> data;  // the stored bytes; their count sets the length (made even)
    uint8_t fineTuneByte = 0;  // as stored: 0..7 = 0..+7, 8..15 = -8..-1
    uint8_t volume = 64;       // as stored
    uint16_t loopStartBytes = 0;
    uint16_t loopLengthBytes = 0;  // 0 or 2: no loop
    // When set, the header carries this length word instead of data.size() / 2.
    int32_t lengthWordOverride = -1;
};

// One pattern cell: a sample number 0..255 (0 = none), a period 0..4095 (0 = none), and an
// effect with its parameter, given as the usual three hex digits (0xE62) or as the two parts.
struct ModCell {
    uint8_t sampleNumber = 0;
    uint16_t periodValue = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;

    ModCell& sample(uint8_t n) {
        sampleNumber = n;
        return *this;
    }
    ModCell& fx(uint16_t threeHexDigits) {
        return fx(static_cast<uint8_t>(threeHexDigits >> 8), static_cast<uint8_t>(threeHexDigits & 0xFF));
    }
    ModCell& fx(uint8_t number, uint8_t param) {
        effect = number;
        parameter = param;
        return *this;
    }
};

// A cell with a note (its period), an effect alone, or a sample number alone.
inline ModCell note(uint16_t period) { return ModCell{0, period, 0, 0}; }
inline ModCell effect(uint16_t threeHexDigits) { return ModCell{}.fx(threeHexDigits); }
inline ModCell sampleOnly(uint8_t n) { return ModCell{}.sample(n); }

class ModBuilder {
public:
    explicit ModBuilder(uint8_t channels = 4, const char* tag = nullptr) : channels_(channels) {
        if (tag) {
            std::memcpy(tag_, tag, 4);
        } else {
            writeModTag(tag_, channels);
        }
    }

    ModBuilder& title(const std::string& t) {
        title_ = t;
        return *this;
    }
    // The played order positions (song length = their count unless songLength() overrides it).
    ModBuilder& orders(std::vector<uint8_t> o) {
        orders_ = std::move(o);
        return *this;
    }
    ModBuilder& songLength(uint8_t len) {
        songLength_ = len;
        songLengthSet_ = true;
        return *this;
    }
    // Sets an order entry directly (also beyond the song length).
    ModBuilder& orderEntry(uint8_t pos, uint8_t pattern) {
        extraOrders_.push_back({pos, pattern});
        return *this;
    }
    // Sample number 1..31.
    ModBuilder& sample(uint8_t number, ModSampleDesc desc) {
        if (samples_.size() < 31) samples_.resize(31);
        samples_[number - 1] = std::move(desc);
        return *this;
    }
    // Patterns stored in the file; defaults to one more than the largest order entry.
    ModBuilder& storedPatterns(int count) {
        storedPatterns_ = count;
        return *this;
    }
    // One cell, said fluently: at(0, 4, 1, note(428).sample(1).fx(0xC20)).
    ModBuilder& at(uint8_t pattern, uint8_t row, uint8_t channel, const ModCell& c) {
        cells_.push_back({pattern, row, channel, c});
        return *this;
    }

    int patternCount() const {
        if (storedPatterns_ >= 0) return storedPatterns_;
        int largest = 0;
        for (uint8_t o : orders_) largest = o > largest ? o : largest;
        for (auto& e : extraOrders_) largest = e.pattern > largest ? e.pattern : largest;
        return largest + 1;
    }
    // Offset of the first stored sample byte.
    uint32_t sampleDataOffset() const { return 1084u + static_cast<uint32_t>(patternCount()) * 256u * channels_; }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(1084, 0);
        for (size_t i = 0; i < title_.size() && i < 20; ++i) out[i] = static_cast<uint8_t>(title_[i]);
        for (size_t n = 0; n < samples_.size(); ++n) {
            const ModSampleDesc& s = samples_[n];
            uint8_t* h = out.data() + 20 + 30 * n;
            for (size_t i = 0; i < s.name.size() && i < 22; ++i) h[i] = static_cast<uint8_t>(s.name[i]);
            const uint32_t words = s.lengthWordOverride >= 0 ? static_cast<uint32_t>(s.lengthWordOverride)
                                                             : static_cast<uint32_t>((s.data.size() + 1) / 2);
            put16(h + 22, static_cast<uint16_t>(words));
            h[24] = s.fineTuneByte;
            h[25] = s.volume;
            put16(h + 26, static_cast<uint16_t>(s.loopStartBytes / 2));
            put16(h + 28, static_cast<uint16_t>(s.loopLengthBytes / 2));
        }
        out[950] = songLengthSet_ ? songLength_ : static_cast<uint8_t>(orders_.size());
        out[951] = 127;
        for (size_t i = 0; i < orders_.size() && i < 128; ++i) out[952 + i] = orders_[i];
        for (auto& e : extraOrders_) out[952 + e.pos] = e.pattern;
        std::memcpy(out.data() + 1080, tag_, 4);

        const int patterns = patternCount();
        out.resize(1084 + static_cast<size_t>(patterns) * 256 * channels_, 0);
        for (const PlacedCell& p : cells_) {
            if (p.pattern >= patterns) continue;
            uint8_t* b = out.data() + 1084 +
                         (static_cast<size_t>(p.pattern) * 64 * channels_ + p.row * channels_ + p.channel) * 4;
            const ModCell& c = p.cell;
            b[0] = static_cast<uint8_t>((c.sampleNumber & 0xF0) | ((c.periodValue >> 8) & 0x0F));
            b[1] = static_cast<uint8_t>(c.periodValue & 0xFF);
            b[2] = static_cast<uint8_t>(((c.sampleNumber & 0x0F) << 4) | (c.effect & 0x0F));
            b[3] = c.parameter;
        }
        for (const ModSampleDesc& s : samples_) {
            if (s.lengthWordOverride >= 0) {
                for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v));
                continue;
            }
            std::vector<int8_t> data = s.data;
            if (data.size() % 2) data.push_back(0);
            for (int8_t v : data) out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    }

private:
    struct PlacedCell {
        uint8_t pattern, row, channel;
        ModCell cell;
    };
    struct OrderEntry {
        uint8_t pos, pattern;
    };
    static void put16(uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v & 0xFF);
    }

    uint8_t channels_;
    char tag_[4] = {0, 0, 0, 0};
    std::string title_;
    std::vector<uint8_t> orders_{0};
    std::vector<OrderEntry> extraOrders_;
    uint8_t songLength_ = 0;
    bool songLengthSet_ = false;
    std::vector<ModSampleDesc> samples_;
    int storedPatterns_ = -1;
    std::vector<PlacedCell> cells_;
};

// A sample of `length` bytes, all of value `value` unless a pattern is given.
inline ModSampleDesc flatSample(size_t length, int8_t value = 64, uint8_t volume = 64) {
    ModSampleDesc s;
    s.data.assign(length, value);
    s.volume = volume;
    return s;
}

// A built image together with its descriptor, kept alive while a test plays it.
struct ModImage {
    std::vector<uint8_t> bytes;
    ZR_MOD_File file{};
    explicit ModImage(std::vector<uint8_t> b) : bytes(std::move(b)) {
        file.table = bytes.data();
        file.size = static_cast<uint32_t>(bytes.size());
    }
    ModImage(const ModImage&) = delete;
    ModImage& operator=(const ModImage&) = delete;
};

}  // namespace zr_test
