// The pitch of every note as libopenmpt (and libxmp, a second black box) plays it, against the
// exact option's engines. Each note sounds a whole row on channel 0 of a small module whose
// sample is a looped 256-byte ramp; the same module with a flat sample gives the gain, so that
// ramp / flat is the position in the loop at every frame, and the step is that position's
// advance per frame (a least-squares line over the row's middle). Our step is the engine's own,
// read on the same row. Pitches are compared as rates: step x 41,016 Hz for the references,
// step x 41,015.625 Hz for ours.
//
//   zr_pitch_probe mod              every note C-1..B-3 at every fine-tune
//   zr_pitch_probe s3m FILE...      every note C-1..B-5 at each middle-C rate of the S3M FILEs,
//                                   saved by Scream Tracker 3 and by Impulse Tracker
//   zr_pitch_probe slides           tick by tick: slides, vibrato and arpeggio from
//                                   fractional periods (the fixtures of exact_test)
// Each line: what, the reference's period (its clock over its rate), cents of ours against
// libopenmpt's and against libxmp's; a summary closes each set.
#include <xmp.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

namespace {

constexpr int RATE = 41016;
constexpr double OUR_RATE = 41015.625;
constexpr uint32_t RAMP = 256;
constexpr int TICK = 820;  // both references' tick at tempo 125 and 41,016 Hz

enum class Format { Mod, S3m };

// Mono float frames and the frame where each tick starts, with its row.
struct Render {
    std::vector<float> frames;
    std::vector<size_t> tickStart;
    std::vector<int> tickRow;
};

Render renderOpenmpt(const std::vector<uint8_t>& bytes, int rows, int speed) {
    openmpt::module module(bytes);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.ctl_set_boolean("render.resampler.emulate_amiga", false);
    Render r;
    const int ticks = rows * speed;
    r.frames.resize(static_cast<size_t>(ticks) * TICK);
    for (int t = 0; t < ticks; ++t) {
        r.tickStart.push_back(static_cast<size_t>(t) * TICK);
        r.tickRow.push_back(t / speed);
    }
    size_t done = 0;
    while (done < r.frames.size()) {
        const size_t n = module.read(RATE, r.frames.size() - done, r.frames.data() + done);
        if (n == 0) break;
        done += n;
    }
    return r;
}

Render renderXmp(const std::vector<uint8_t>& bytes, int rows) {
    Render r;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
        xmp_free_context(ctx);
        return r;
    }
    xmp_start_player(ctx, RATE, XMP_FORMAT_MONO);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
    xmp_frame_info info;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &info);
        if (info.loop_count > 0 || info.row >= rows) break;
        r.tickStart.push_back(r.frames.size());
        r.tickRow.push_back(info.row);
        const int16_t* pcm = static_cast<const int16_t*>(info.buffer);
        for (int i = 0; i < info.buffer_size / 2; ++i) r.frames.push_back(pcm[i]);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return r;
}

// The step over frames [begin, end): positions ramp / flat (the ramp's byte i is i - 128, the
// flat one's 100), unwrapped along the loop from two neighbouring frames well inside it; frames
// between the loop's last byte and its first (where the ramp falls) are left out. `guess`: the
// step to within a few per cent. 0: silent or not found.
double stepOver(const Render& ramp, const Render& flat, size_t begin, size_t end, double guess) {
    double sn = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const auto add = [&](double x, double y) {
        sn += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    };
    bool seeded = false;
    double last = -1;
    size_t lastAt = 0;
    for (size_t i = begin; i < end && i < ramp.frames.size() && i < flat.frames.size(); ++i) {
        if (std::fabs(flat.frames[i]) < 1e-6f) return 0;
        const double p = 100.0 * ramp.frames[i] / flat.frames[i] + 128.0;
        if (!seeded) {
            const bool inside = p > 8 && p < RAMP - 8;
            if (inside && last >= 0 && lastAt + 1 == i && std::fabs(p - last - guess) < 0.05 + 0.05 * guess) {
                seeded = true;
                add(static_cast<double>(lastAt - begin), last);
                add(static_cast<double>(i - begin), p);
            }
            last = inside ? p : -1;
            lastAt = i;
            continue;
        }
        const double expected = last + guess * static_cast<double>(i - lastAt);
        const double unwrapped = p + std::round((expected - p) / RAMP) * RAMP;
        if (std::fabs(unwrapped - expected) > 0.1 + 0.05 * guess * static_cast<double>(i - lastAt)) continue;
        last = unwrapped;
        lastAt = i;
        add(static_cast<double>(i - begin), unwrapped);
    }
    if (sn < 8) return 0;
    return (sn * sxy - sx * sy) / (sn * sxx - sx * sx);
}

// The frames of `row` (or of tick `tick` of it, -1 for the whole row but its first tick), less
// `margin` at each end.
std::pair<size_t, size_t> windowOf(const Render& r, int row, int tick, size_t margin) {
    size_t first = SIZE_MAX, last = 0;
    int seen = 0;
    for (size_t t = 0; t < r.tickStart.size(); ++t) {
        if (r.tickRow[t] != row) continue;
        const size_t b = r.tickStart[t];
        const size_t e = t + 1 < r.tickStart.size() ? r.tickStart[t + 1] : r.frames.size();
        if ((tick < 0 && seen >= 1) || seen == tick) {
            first = std::min(first, b);
            last = std::max(last, e);
        }
        ++seen;
    }
    if (first == SIZE_MAX || last < first + 2 * margin + 16) return {0, 0};
    return {first + margin, last - margin};
}

double cents(double ours, double theirs) { return ours > 0 && theirs > 0 ? 1200.0 * std::log2(ours / theirs) : NAN; }

// ---- Modules ----

zr_test::ModSampleDesc modSample(bool ramp, uint8_t fineTuneByte) {
    zr_test::ModSampleDesc s;
    for (uint32_t i = 0; i < RAMP; ++i) s.data.push_back(static_cast<int8_t>(ramp ? static_cast<int>(i) - 128 : 100));
    s.loopStartBytes = 0;
    s.loopLengthBytes = RAMP;
    s.fineTuneByte = fineTuneByte;
    return s;
}

// Rows of channel 0's cells, speed `speed`, sample 1 a ramp or flat.
std::vector<uint8_t> modModule(const std::vector<zr_test::ModCell>& rows, bool ramp, uint8_t fineTuneByte, int speed) {
    zr_test::ModBuilder b(4);
    b.sample(1, modSample(ramp, fineTuneByte));
    for (size_t r = 0; r < rows.size(); ++r) b.at(0, static_cast<uint8_t>(r), 0, rows[r]);
    b.at(0, 0, 1, zr_test::effect(static_cast<uint16_t>(0xF00 | speed)));
    if (rows.size() < 64) b.at(0, static_cast<uint8_t>(rows.size() - 1), 2, zr_test::effect(0xB00));
    return b.build();
}

std::vector<uint8_t> s3mModule(const std::vector<s3m_test::Entry>& rows, bool ramp, uint32_t rate, uint16_t version,
                               int speed) {
    s3m_test::Builder b;
    b.version = version;
    b.speed = static_cast<uint8_t>(speed);
    s3m_test::Instrument ins;
    for (uint32_t i = 0; i < RAMP; ++i) ins.data.push_back(static_cast<uint8_t>(ramp ? i : 228));
    ins.loopBegin = 0;
    ins.loopEnd = RAMP;
    ins.flags = 1;
    ins.c2spd = rate;
    b.instruments = {ins};
    for (size_t r = 0; r < rows.size(); ++r) b.patterns[0].at(static_cast<uint8_t>(r), rows[r]);
    if (rows.size() < 64) b.patterns[0].at(static_cast<uint8_t>(rows.size() - 1), s3m_test::on(2).withCommand('B', 0));
    return b.build();
}

// Our engine's step on each tick (steps in 17.15).
std::vector<double> ourSteps(Format format, std::vector<uint8_t> bytes, int ticks) {
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    const ZR_Engine_t& engine = format == Format::Mod ? ZR_MOD_Engine : ZR_S3M_Engine;
    std::vector<double> steps;
    engine.reset();
    ZR_Mix_Reset();
    if (engine.init(&file) != 0) return steps;
    for (int t = 0; t < ticks; ++t) {
        engine.play(&file, 1);
        steps.push_back(Mixer.channelFrequency[0] / 32768.0);
    }
    return steps;
}

struct Tally {
    const char* name;
    double worst = 0;
    int count = 0, withinOne = 0, withinTwo = 0;
    void add(double c) {
        if (std::isnan(c)) return;
        ++count;
        worst = std::max(worst, std::fabs(c));
        if (std::fabs(c) <= 1.0) ++withinOne;
        if (std::fabs(c) <= 2.0) ++withinTwo;
    }
    void print() const {
        std::printf("# %s: %d notes, %d within 1 cent, %d within 2 cents, worst %.2f cents\n", name, count, withinOne,
                    withinTwo, worst);
    }
};

// One module of a note per row: each row's pitch by both references against ours.
struct NoteRows {
    std::vector<std::string> names;
    std::vector<uint8_t> ramp, flat;
    double clock;  // the reference's period = clock / rate
    Format format;
};

void measureRows(const NoteRows& m, int speed, Tally& openmpt, Tally& xmp, bool print) {
    const int rows = static_cast<int>(m.names.size());
    const Render ro = renderOpenmpt(m.ramp, rows, speed), fo = renderOpenmpt(m.flat, rows, speed);
    const Render rx = renderXmp(m.ramp, rows), fx = renderXmp(m.flat, rows);
    const std::vector<double> ours = ourSteps(m.format, m.ramp, rows * speed);
    for (int row = 0; row < rows; ++row) {
        const double step = ours[static_cast<size_t>(row * speed + 2)];
        const double guess = step * OUR_RATE / RATE;
        const auto [ob, oe] = windowOf(ro, row, -1, 300);
        const auto [xb, xe] = windowOf(rx, row, -1, 300);
        const double so = stepOver(ro, fo, ob, oe, guess);
        const double sx = stepOver(rx, fx, xb, xe, guess);
        const double co = cents(step * OUR_RATE, so * RATE), cx = cents(step * OUR_RATE, sx * RATE);
        openmpt.add(co);
        xmp.add(cx);
        if (print) {
            std::printf("%-24s openmpt period %9.3f  ours %9.3f  cents %+6.2f  xmp period %9.3f cents %+6.2f\n",
                        m.names[static_cast<size_t>(row)].c_str(), m.clock / (so * RATE), m.clock / (step * OUR_RATE),
                        co, m.clock / (sx * RATE), cx);
        }
    }
}

constexpr double PAL = 3546895.0;
constexpr double ST3_CLOCK = 14317456.0;

void probeMod(bool print) {
    Tally openmpt{"MOD, libopenmpt"}, xmp{"MOD, libxmp"};
    Tally openmptZero{"MOD fine-tune 0, libopenmpt"};
    for (int ft = -8; ft <= 7; ++ft) {
        NoteRows m;
        m.clock = PAL;
        m.format = Format::Mod;
        std::vector<zr_test::ModCell> cells;
        for (int n = 0; n < 36; ++n) {
            cells.push_back(zr_test::note(mod_amigaPeriods[8 * (n + 1)]).sample(1));
            static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
            m.names.push_back(std::string(names[n % 12]) + std::to_string(1 + n / 12) + " fine-tune " +
                              std::to_string(ft));
        }
        const uint8_t ftByte = static_cast<uint8_t>(ft & 15);
        m.ramp = modModule(cells, true, ftByte, 31);
        m.flat = modModule(cells, false, ftByte, 31);
        Tally& t = ft == 0 ? openmptZero : openmpt;
        measureRows(m, 31, t, xmp, print);
    }
    openmptZero.print();
    openmpt.print();
    std::printf("# (fine-tunes other than 0 above)\n");
    xmp.print();
}

// The middle-C rates the S3M files' instruments use.
std::set<uint32_t> ratesOf(int argc, char** argv) {
    std::set<uint32_t> rates;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<uint8_t> f{std::istreambuf_iterator<char>(in), {}};
        if (f.size() < 96) continue;
        const uint32_t orders = f[32] | f[33] << 8, instruments = f[34] | f[35] << 8;
        for (uint32_t k = 0; k < instruments; ++k) {
            const size_t at = 96 + orders + 2 * k;
            if (at + 1 >= f.size()) break;
            const size_t h = (f[at] | f[at + 1] << 8) * 16u;
            if (h + 80 > f.size() || f[h] != 1) continue;
            const uint32_t length = f[h + 16] | f[h + 17] << 8 | f[h + 18] << 16;
            const uint32_t rate = f[h + 32] | f[h + 33] << 8;
            if (length != 0 && rate != 0) rates.insert(rate);
        }
    }
    return rates;
}

void probeS3m(int argc, char** argv, bool print) {
    const std::set<uint32_t> rates = ratesOf(argc, argv);
    std::printf("# %zu middle-C rates:", rates.size());
    for (uint32_t r : rates) std::printf(" %u", r);
    std::printf("\n");
    for (const auto& [version, what] : {std::pair<uint16_t, const char*>{0x1320, "Scream Tracker 3.20"},
                                        std::pair<uint16_t, const char*>{0x3214, "Impulse Tracker 2.14"}}) {
        Tally openmpt{what}, xmp{"the same, libxmp"};
        for (uint32_t rate : rates) {
            NoteRows m;
            m.clock = ST3_CLOCK;
            m.format = Format::S3m;
            std::vector<s3m_test::Entry> entries;
            for (int n = 12; n < 72; ++n) {
                entries.push_back(s3m_test::on(0).withNote(
                    s3m_test::note(static_cast<uint8_t>(n / 12), static_cast<uint8_t>(n % 12)), 1));
                m.names.push_back("note " + std::to_string(n) + " at " + std::to_string(rate));
            }
            m.ramp = s3mModule(entries, true, rate, version, 31);
            m.flat = s3mModule(entries, false, rate, version, 31);
            measureRows(m, 31, openmpt, xmp, print);
        }
        openmpt.print();
        xmp.print();
    }
}

// A few rows, tick by tick: each tick's pitch by libopenmpt against ours.
struct TickCase {
    const char* what;
    Format format;
    std::vector<zr_test::ModCell> mod;
    std::vector<s3m_test::Entry> s3m;
    uint8_t fineTuneByte = 0;
    uint32_t rate = 8363;
    uint16_t version = 0x1320;
};

void probeTicks(const TickCase& c) {
    constexpr int speed = 6;
    const int rows = static_cast<int>(c.format == Format::Mod ? c.mod.size() : c.s3m.size());
    std::vector<uint8_t> ramp, flat;
    double clock = PAL;
    if (c.format == Format::Mod) {
        ramp = modModule(c.mod, true, c.fineTuneByte, speed);
        flat = modModule(c.mod, false, c.fineTuneByte, speed);
    } else {
        ramp = s3mModule(c.s3m, true, c.rate, c.version, speed);
        flat = s3mModule(c.s3m, false, c.rate, c.version, speed);
        clock = ST3_CLOCK;
    }
    const Render ro = renderOpenmpt(ramp, rows, speed), fo = renderOpenmpt(flat, rows, speed);
    const std::vector<double> ours = ourSteps(c.format, ramp, rows * speed);
    std::printf("## %s\n", c.what);
    double worst = 0;
    for (int t = 0; t < rows * speed; ++t) {
        const double step = ours[static_cast<size_t>(t)];
        const auto [b, e] = windowOf(ro, t / speed, t % speed, 40);
        const double so = stepOver(ro, fo, b, e, step * OUR_RATE / RATE);
        const double c0 = cents(step * OUR_RATE, so * RATE);
        if (!std::isnan(c0)) worst = std::max(worst, std::fabs(c0));
        std::printf("  row %d tick %d: openmpt period %9.3f  ours %9.3f  cents %+6.2f\n", t / speed, t % speed,
                    so > 0 ? clock / (so * RATE) : 0.0, step > 0 ? clock / (step * OUR_RATE) : 0.0, c0);
    }
    std::printf("  worst %.2f cents\n", worst);
}

zr_test::ModCell modNote(uint16_t period, uint16_t fx = 0) { return zr_test::note(period).sample(1).fx(fx); }

void probeSlides() {
    using zr_test::effect;
    const TickCase cases[] = {
        {"MOD D-2 fine-tune +1 (378.5), 101 x 5 then 201 x 5",
         Format::Mod,
         {modNote(381, 0x101), effect(0x201)},
         {},
         1},
        {"MOD D-2 fine-tune +1, E11, E21, then 3xx to C-2",
         Format::Mod,
         {modNote(381, 0xE11), effect(0xE21), modNote(428, 0x302), effect(0x300)},
         {},
         1},
        {"MOD B-3 fine-tune 0 (113.25), 101 (limit 113), E21",
         Format::Mod,
         {modNote(113, 0x101), effect(0xE21)},
         {},
         0},
        {"MOD B-3 fine-tune -1, 201, vibrato 4F4, arpeggio 047",
         Format::Mod,
         {modNote(113, 0x201), effect(0x4F4), effect(0x047)},
         {},
         15},
        {"MOD A#3 fine-tune +7, 1FF to the limit", Format::Mod, {modNote(120, 0x1FF), effect(0x105)}, {}, 7},
        {"MOD C-1 fine-tune -8, 2FF to the limit", Format::Mod, {modNote(856, 0x2FF), effect(0x105)}, {}, 8},
        {"MOD B-3 fine-tune -1 (114.25), 101, 1FF, E1F",
         Format::Mod,
         {modNote(113, 0x101), effect(0x1FF), modNote(113, 0xE1F)},
         {},
         15},
        {"MOD C-1 fine-tune +7 (814), 2FF, E2F", Format::Mod, {modNote(856, 0x2FF), modNote(856, 0xE2F)}, {}, 7},
        {"MOD B-3 fine-tune -8 (120), 1FF; fine-tune +1 (113), 201", Format::Mod, {modNote(113, 0x1FF)}, {}, 8},
        {"MOD B-3 fine-tune +1 (112.5, held at 113), 201, 1FF",
         Format::Mod,
         {modNote(113, 0x201), effect(0x1FF)},
         {},
         1},
        {"MOD C-2 fine-tune 0, vibrato 4F4, 4F7", Format::Mod, {modNote(428, 0x4F4), effect(0x4F7)}, {}, 0},
        {"MOD A#3 fine-tune 0, vibrato 4FF, 41F", Format::Mod, {modNote(120, 0x4FF), effect(0x41F)}, {}, 0},
        {"S3M ST3 B-5 at 8,363 Hz, HFF, H1F, UFF",
         Format::S3m,
         {},
         {s3m_test::on(0).withNote(s3m_test::note(5, 11), 1).withCommand('H', 0xFF),
          s3m_test::on(0).withCommand('H', 0x1F), s3m_test::on(0).withCommand('U', 0xFF)}},
        {"S3M IT B-5 at 44,492 Hz, F01, E01, EE1, FF1",
         Format::S3m,
         {},
         {s3m_test::on(0).withNote(s3m_test::note(5, 11), 1).withCommand('F', 1), s3m_test::on(0).withCommand('E', 1),
          s3m_test::on(0).withCommand('E', 0xE1), s3m_test::on(0).withCommand('F', 0xF1)},
         0,
         44492,
         0x3214},
        {"S3M IT A-5 at 22,050 Hz, H44, J47, G to B-5",
         Format::S3m,
         {},
         {s3m_test::on(0).withNote(s3m_test::note(5, 9), 1).withCommand('H', 0x44),
          s3m_test::on(0).withCommand('J', 0x47),
          s3m_test::on(0).withNote(s3m_test::note(5, 11), 1).withCommand('G', 0x08),
          s3m_test::on(0).withCommand('G', 0)},
         0,
         22050,
         0x3214},
    };
    for (const TickCase& c : cases) probeTicks(c);
}

// The volume libopenmpt plays on each tick of a tremolo: the flat sample's level against the
// level of row 0, tick 0 (a note at volume 64 before the tremolo acts), times 64.
void probeTremolo(Format format) {
    constexpr int speed = 6;
    std::vector<uint8_t> flat;
    if (format == Format::Mod) {
        flat = modModule({modNote(428, 0x7F8), zr_test::effect(0x71F)}, false, 0, speed);
    } else {
        flat = s3mModule(
            {s3m_test::on(0).withNote(s3m_test::C4, 1).withCommand('R', 0xF8), s3m_test::on(0).withCommand('R', 0x1F)},
            false, 8363, 0x1320, speed);
    }
    const Render r = renderOpenmpt(flat, 2, speed);
    const auto level = [&r](int tick) {
        const auto [b, e] = windowOf(r, tick / speed, tick % speed, 40);
        double sum = 0;
        for (size_t i = b; i < e; ++i) sum += r.frames[i];
        return sum / static_cast<double>(e - b);
    };
    const double full = level(0);
    std::printf("## tremolo, %s\n", format == Format::Mod ? "MOD 7F8 then 71F" : "S3M RF8 then R1F");
    for (int t = 0; t < 2 * speed; ++t) std::printf("  tick %d: volume %.3f\n", t, 64.0 * level(t) / full);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const bool print = std::getenv("ZR_PROBE_QUIET") == nullptr;
    if (what == "mod") {
        probeMod(print);
    } else if (what == "s3m") {
        probeS3m(argc, argv, print);
    } else if (what == "slides") {
        probeSlides();
    } else if (what == "tremolo") {
        probeTremolo(Format::Mod);
        probeTremolo(Format::S3m);
    } else {
        std::fprintf(stderr, "usage: zr_pitch_probe mod | s3m FILE... | slides | tremolo\n");
        return 1;
    }
    return 0;
}
