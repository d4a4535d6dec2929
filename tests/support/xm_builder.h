// Builds small XM files inside the tests, laid out as FastTracker 2 stores them: the header and
// order table, packed patterns, instruments with their keymap, envelopes, auto-vibrato and
// fadeout, and samples stored as deltas (8- or 16-bit). Tests pack the file as the tools do
// (zr_tools::packXm) and play the image; `layout` records where each part went, so that tests
// can damage or cut the file at a known place.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xm_test {

// A note of the XM note byte: C-0 is 1, C-4 is 49; KEY_OFF releases the note.
constexpr uint8_t note(uint8_t octave, uint8_t semitone) { return static_cast<uint8_t>(1 + 12 * octave + semitone); }
constexpr uint8_t C4 = note(4, 0);
constexpr uint8_t D4 = note(4, 2);
constexpr uint8_t KEY_OFF = 97;

// Effect numbers as the file stores them: 0-9, then 'A' = 10 ... 'Z' = 35.
constexpr uint8_t fx(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }

struct Cell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

inline Cell cell(uint8_t n, uint8_t ins = 0, uint8_t vol = 0, char effect = '0', uint8_t param = 0) {
    return Cell{n, ins, vol, fx(effect), param};
}

struct Pattern {
    uint16_t rows = 64;
    std::map<std::pair<uint16_t, uint8_t>, Cell> cells;  // (row, channel)
    Pattern& at(uint16_t row, uint8_t channel, const Cell& c) {
        cells[{row, channel}] = c;
        return *this;
    }
    std::vector<uint8_t> pack(uint8_t channels) const {
        std::vector<uint8_t> out;
        for (uint16_t r = 0; r < rows; ++r) {
            for (uint8_t c = 0; c < channels; ++c) {
                const auto it = cells.find({r, c});
                const Cell e = it != cells.end() ? it->second : Cell{};
                const uint8_t fields[5] = {e.note, e.instrument, e.volume, e.effect, e.parameter};
                uint8_t flags = 0x80;
                for (int f = 0; f < 5; ++f) {
                    if (fields[f] != 0) flags |= static_cast<uint8_t>(1 << f);
                }
                out.push_back(flags);
                for (int f = 0; f < 5; ++f) {
                    if (fields[f] != 0) out.push_back(fields[f]);
                }
            }
        }
        return out;
    }
};

struct Sample {
    std::vector<int16_t> values;  // what the sample holds (8-bit: -128..127)
    bool sixteenBit = false;
    uint8_t loopType = 0;     // 0 none, 1 forward, 2 ping-pong
    uint32_t loopStart = 0;   // values
    uint32_t loopLength = 0;  // values
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
};

struct Envelope {
    std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value)
    uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
    uint8_t flags = 0;         // 1 on, 2 sustain, 4 loop
    uint8_t storedPoints = 0;  // 0: the number of points given
};

struct Instrument {
    std::vector<Sample> samples;
    std::array<uint8_t, 96> keymap{};
    Envelope volume, panning;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeout = 0;
};

// A sample of `n` values at full level, alternating +127 and -127 every `half` values.
inline Sample square(size_t n = 1000, size_t half = 50) {
    Sample s;
    for (size_t i = 0; i < n; ++i) s.values.push_back((i / half) % 2 == 0 ? 127 : -127);
    return s;
}

// A 16-bit square wave of 200 values at full level (half period 20), with a ping-pong loop over
// values 10 to 109.
inline Sample wideLoopedSquare() {
    Sample s = square(200, 20);
    s.sixteenBit = true;
    for (auto& v : s.values) v = static_cast<int16_t>(v * 256);
    s.loopType = 2;
    s.loopStart = 10;
    s.loopLength = 100;
    return s;
}

// Offsets of the parts in the built file.
struct Layout {
    size_t headerSize = 0;            // offset 60
    std::vector<size_t> patterns;     // each pattern header
    std::vector<size_t> instruments;  // each instrument header
    std::vector<size_t> sampleData;   // each instrument's first sample data
};

struct Song {
    uint8_t channels = 4;
    bool linear = true;
    uint16_t speed = 6;
    uint16_t bpm = 125;
    uint16_t restart = 0;
    uint16_t version = 0x0104;
    std::vector<uint8_t> orders{0};
    std::vector<Pattern> patterns{Pattern{}};
    std::vector<Instrument> instruments;

    mutable Layout layout;

    static void put16(std::vector<uint8_t>& o, uint32_t v) {
        o.push_back(static_cast<uint8_t>(v));
        o.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void put32(std::vector<uint8_t>& o, uint32_t v) {
        put16(o, v & 0xFFFF);
        put16(o, v >> 16);
    }
    static void text(std::vector<uint8_t>& o, const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) o.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> o;
        text(o, "Extended Module: ", 17);
        text(o, "fixture", 20);
        o.push_back(0x1A);
        text(o, "FastTracker v2.00", 20);
        put16(o, version);
        layout = Layout{};
        layout.headerSize = o.size();
        put32(o, 276);
        put16(o, static_cast<uint16_t>(orders.size()));
        put16(o, restart);
        put16(o, channels);
        put16(o, static_cast<uint16_t>(patterns.size()));
        put16(o, static_cast<uint16_t>(instruments.size()));
        put16(o, linear ? 1 : 0);
        put16(o, speed);
        put16(o, bpm);
        for (size_t i = 0; i < 256; ++i) o.push_back(i < orders.size() ? orders[i] : 0);
        for (const Pattern& p : patterns) {
            layout.patterns.push_back(o.size());
            const std::vector<uint8_t> data = p.pack(channels);
            put32(o, 9);
            o.push_back(0);
            put16(o, p.rows);
            put16(o, static_cast<uint16_t>(data.size()));
            o.insert(o.end(), data.begin(), data.end());
        }
        for (const Instrument& ins : instruments) buildInstrument(o, ins);
        return o;
    }

    void buildInstrument(std::vector<uint8_t>& o, const Instrument& ins) const {
        layout.instruments.push_back(o.size());
        const size_t start = o.size();
        put32(o, ins.samples.empty() ? 29 : 263);
        text(o, "instrument", 22);
        o.push_back(0);
        put16(o, static_cast<uint16_t>(ins.samples.size()));
        if (ins.samples.empty()) {
            layout.sampleData.push_back(o.size());
            return;
        }
        put32(o, 40);
        o.insert(o.end(), ins.keymap.begin(), ins.keymap.end());
        for (const Envelope* e : {&ins.volume, &ins.panning}) {
            for (size_t i = 0; i < 12; ++i) {
                put16(o, i < e->points.size() ? e->points[i].first : 0);
                put16(o, i < e->points.size() ? e->points[i].second : 0);
            }
        }
        for (const Envelope* e : {&ins.volume, &ins.panning}) {
            o.push_back(e->storedPoints != 0 ? e->storedPoints : static_cast<uint8_t>(e->points.size()));
        }
        for (const Envelope* e : {&ins.volume, &ins.panning}) {
            o.push_back(e->sustain);
            o.push_back(e->loopStart);
            o.push_back(e->loopEnd);
        }
        o.push_back(ins.volume.flags);
        o.push_back(ins.panning.flags);
        o.push_back(ins.vibratoType);
        o.push_back(ins.vibratoSweep);
        o.push_back(ins.vibratoDepth);
        o.push_back(ins.vibratoRate);
        put16(o, ins.fadeout);
        while (o.size() < start + 263) o.push_back(0);
        for (const Sample& s : ins.samples) {
            const uint32_t bytes = s.sixteenBit ? 2u : 1u;
            put32(o, static_cast<uint32_t>(s.values.size()) * bytes);
            put32(o, s.loopStart * bytes);
            put32(o, s.loopLength * bytes);
            o.push_back(s.volume);
            o.push_back(static_cast<uint8_t>(s.finetune));
            o.push_back(static_cast<uint8_t>(s.loopType | (s.sixteenBit ? 0x10 : 0)));
            o.push_back(s.panning);
            o.push_back(static_cast<uint8_t>(s.relativeNote));
            o.push_back(0);
            text(o, "sample", 22);
        }
        layout.sampleData.push_back(o.size());
        for (const Sample& s : ins.samples) {
            int16_t old = 0;
            for (int16_t v : s.values) {
                const int16_t delta = static_cast<int16_t>(v - old);
                old = v;
                if (s.sixteenBit) {
                    put16(o, static_cast<uint16_t>(delta));
                } else {
                    o.push_back(static_cast<uint8_t>(delta));
                }
            }
        }
    }
};

// An instrument of one sample that every note plays.
inline Instrument instrumentOf(const Sample& s) {
    Instrument ins;
    ins.samples.push_back(s);
    return ins;
}

}  // namespace xm_test
