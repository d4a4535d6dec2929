// Every shared module, MOD and S3M, against libopenmpt with libopenmpt's tempo and pitch set to
// what our integer rules make of the song: mono RMS envelopes per 100 ms over the first 20 s
// must correlate at 0.9 or better. The factors come from our own rules, not from a fit:
//  - tempo: a tick lasts 41015 / ((2 x tempo) / 5) frames, so some tempos play slower than
//    their nominal rate (97 plays as 95); libopenmpt's tempo factor is taken from the two row
//    traces (the frame of the last row both players reach within the 20 s);
//  - pitch: a MOD step is 88064 / period and an S3M step 357376 / period, both truncated to
//    whole 1024ths, and an S3M period is the table entry x 8363 / C2SPD truncated; the pitch
//    factor is what those give for the note that the envelope hinges on, against the Amiga
//    clock (MOD) or the equal-tempered rate (S3M).
// What is left below 0.9 is listed with its reason, and each such module is still checked
// channel by channel, every channel alone at 0.9 or better; where the reason lies between two
// channels, the pair is held on its notes and must follow libopenmpt once each of its channels
// plays at the pitch of its own truncated step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>

#include "tools_support.h"

namespace {

using namespace zr_tools_test;
namespace fs = std::filesystem;

constexpr double SECONDS = 20;
constexpr int RATE = 41016;
constexpr double CHIP_RATE = 41015.625;
constexpr size_t WINDOW = RATE / 10;  // 100 ms
constexpr double THRESHOLD = 0.9;

// --- pitch of our integer conversions against the references' exact rates ---------------

constexpr double AMIGA_PAL_CLOCK = 3546895.0;  // Hz / period of a MOD note on a PAL Amiga

// Our MOD pitch over the Amiga's for `period`: step = 88064 / period truncated, played at
// 41,015.625 frames per second. Without a period: the untruncated ratio, 86 x 41015.625 / clock.
double modPitch(std::optional<unsigned> period = std::nullopt) {
    if (!period) return 86.0 * CHIP_RATE / AMIGA_PAL_CLOCK;
    const unsigned step = 88064u / *period;
    return (step * CHIP_RATE / 1024.0) / (AMIGA_PAL_CLOCK / *period);
}

// Our S3M pitch over the equal-tempered rate C2SPD x 2^((note - 48) / 12) of note `note`
// (octave x 12 + semitone) on an instrument at `c2spd`; `tablePeriod` is the note's entry of the
// period table. Without a note: the untruncated ratio of 357376 / period at C-4, 8363 Hz.
double s3mPitch(std::optional<int> note = std::nullopt, unsigned tablePeriod = 0, unsigned c2spd = 8363) {
    if (!note) return 349.0 * CHIP_RATE / (8363.0 * 1712.0);
    const unsigned period = tablePeriod * 8363u / c2spd;
    const unsigned step = 357376u / period;
    return (step * CHIP_RATE / 1024.0) / (c2spd * std::pow(2.0, (*note - 48) / 12.0));
}

TEST(AuditPitch, OfOurConversions) {
    // 88064 / 428 = 205.76 plays as 205: 0.37% below the untruncated step, which is itself
    // 0.55% below the Amiga's rate.
    EXPECT_NEAR(modPitch(), 0.99449, 1e-5);
    EXPECT_NEAR(modPitch(428), 0.99083, 1e-5);  // 0.99449 x 205 / 205.76
    EXPECT_NEAR(modPitch(856), 0.98600, 1e-5);  // step 102 for 102.88
    // C-4 at 8363 Hz: period 1712, step 208 for 208.74: 8,331 Hz.
    EXPECT_NEAR(s3mPitch(48, 1712, 8363), 0.99621, 1e-5);
    // A-3 at 44100 Hz: period 2032 x 8363 / 44100 = 385, step 928: 37,170 Hz for 37,083.
    EXPECT_NEAR(s3mPitch(45, 2032, 44100), 1.00235, 1e-5);
}

// --- envelopes ------------------------------------------------------------------------------

std::vector<double> envelope(const std::vector<int16_t>& stereo) { return zr_tools_test::envelope(stereo, WINDOW); }

bool silent(const std::vector<double>& env) {
    return std::all_of(env.begin(), env.end(), [](double v) { return v < 1; });
}

// --- one channel alone ------------------------------------------------------------------------

bool isS3m(const std::vector<uint8_t>& b) {
    return b.size() > 48 && b[44] == 'S' && b[45] == 'C' && b[46] == 'R' && b[47] == 'M';
}

unsigned modChannels(const std::vector<uint8_t>& b) {
    const std::string tag(reinterpret_cast<const char*>(&b[1080]), 4);
    if (tag == "6CHN") return 6;
    if (tag == "8CHN" || tag == "FLT8" || tag == "OCTA") return 8;
    if (std::isdigit(static_cast<unsigned char>(tag[0])) && tag.substr(1) == "CHN") return unsigned(tag[0] - '0');
    if (std::isdigit(static_cast<unsigned char>(tag[0])) && std::isdigit(static_cast<unsigned char>(tag[1])) &&
        tag.substr(2) == "CH") {
        return unsigned((tag[0] - '0') * 10 + tag[1] - '0');
    }
    return 4;
}

// Cells of a MOD's patterns: as many patterns as the order table's highest entry names.
size_t modPatternCells(const std::vector<uint8_t>& b) {
    unsigned patterns = 0;
    for (size_t i = 0; i < 128; ++i) patterns = std::max(patterns, unsigned(b[952 + i]) + 1);
    return size_t(patterns) * 64 * modChannels(b);
}

// A copy of the module in which only the channels of mask `keep` (bit c: MOD channel or S3M file
// channel c) start notes: every other cell loses its note and sample or instrument number (and, in an S3M, its
// volume column), and keeps its command, so that speed, tempo, jumps and breaks stay as they
// were. Both players get the same copy.
std::vector<uint8_t> keepChannels(std::vector<uint8_t> b, uint32_t keep) {
    if (isS3m(b)) {
        const size_t orders = b[32] | b[33] << 8, instruments = b[34] | b[35] << 8, patterns = b[36] | b[37] << 8;
        const size_t pointers = 96 + orders + 2 * instruments;
        for (size_t p = 0; p < patterns && pointers + 2 * p + 1 < b.size(); ++p) {
            const size_t at = size_t(b[pointers + 2 * p] | b[pointers + 2 * p + 1] << 8) * 16;
            if (at == 0) continue;
            size_t i = at + 2;
            for (int row = 0; row < 64 && i < b.size();) {
                const uint8_t what = b[i++];
                if (what == 0) {
                    ++row;
                    continue;
                }
                const bool other = ((keep >> (what & 31)) & 1) == 0;
                if (what & 0x20) {
                    if (other && i + 1 < b.size()) b[i] = 255, b[i + 1] = 0;
                    i += 2;
                }
                if (what & 0x40) {
                    if (other && i < b.size()) b[i] = 0;
                    i += 1;
                }
                if (what & 0x80) i += 2;
            }
        }
        return b;
    }
    const unsigned channels = modChannels(b);
    for (size_t cell = 0; cell < modPatternCells(b); ++cell) {
        const size_t at = 1084 + 4 * cell;
        if (((keep >> (cell % channels)) & 1) != 0 || at + 4 > b.size()) continue;
        b[at] = 0, b[at + 1] = 0, b[at + 2] &= 0x0F;
    }
    return b;
}

// A MOD copy in which every note of `channel` is `period` (sample numbers and commands stay).
std::vector<uint8_t> holdPeriod(std::vector<uint8_t> b, unsigned channel, unsigned period) {
    const unsigned channels = modChannels(b);
    for (size_t cell = channel; cell < modPatternCells(b); cell += channels) {
        const size_t at = 1084 + 4 * cell;
        if (at + 4 > b.size()) break;
        if (((b[at] & 0x0F) << 8 | b[at + 1]) == 0) continue;
        b[at] = static_cast<uint8_t>((b[at] & 0xF0) | (period >> 8));
        b[at + 1] = static_cast<uint8_t>(period);
    }
    return b;
}

// --- the two players -------------------------------------------------------------------------

// A row as a player visits it. Rows are told apart by pattern and row: libopenmpt counts the
// order list's 254 markers as positions, our loader drops them, so order numbers differ.
struct RowAt {
    uint64_t frame;
    int pattern, row;
};

struct Render {
    std::vector<int16_t> audio;  // interleaved stereo
    std::vector<RowAt> rows;
};

Render renderOurs(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    Render out;
    writeFile(dir / "module", bytes);
    const RunResult r = run(ZR_PLAY, {"--loop", "-t", std::to_string(SECONDS), "-o", (dir / "ours.wav").string(),
                                      "--trace", (dir / "ours.tsv").string(), (dir / "module").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    Wav wav = readWav(dir / "ours.wav");
    EXPECT_TRUE(wav.ok) << wav.error;
    out.audio = std::move(wav.samples);
    const auto trace = readFile(dir / "ours.tsv");
    for (const std::string& line : lines(std::string(trace.begin(), trace.end()))) {
        RowAt at{};
        int order = 0;
        if (std::sscanf(line.c_str(), "%lu\t%d\t%d\t%d", &at.frame, &order, &at.pattern, &at.row) == 4) {
            out.rows.push_back(at);
        }
    }
    return out;
}

// Two channels of a MOD held on one note each (see heldPair below).
struct HeldPair {
    unsigned channel[2];
    unsigned period[2];    // the note written into the copy
    unsigned sounding[2];  // the period it plays at with its sample's fine-tune
};

#ifdef ZR_HAVE_OPENMPT
Render renderOpenmpt(const std::vector<uint8_t>& bytes, size_t frames, double tempo, double pitch) {
    openmpt::module module(bytes);
    renderLikeOurPlayer(module);
    module.ctl_set_floatingpoint("play.tempo_factor", tempo);
    module.ctl_set_floatingpoint("play.pitch_factor", pitch);
    Render out;
    out.audio.resize(2 * frames);
    size_t done = 0;
    while (done < frames) {
        const int pattern = module.get_current_pattern(), row = module.get_current_row();
        if (out.rows.empty() || out.rows.back().pattern != pattern || out.rows.back().row != row) {
            out.rows.push_back({done, pattern, row});
        }
        const size_t n =
            module.read_interleaved_stereo(RATE, std::min<size_t>(16, frames - done), out.audio.data() + 2 * done);
        if (n == 0) break;
        done += n;
    }
    out.audio.resize(2 * done);
    return out;
}

struct Matched {
    double plain = 0;        // both players as they are
    double correlation = 0;  // libopenmpt at our tempo and pitch
    double tempo = 1;        // libopenmpt's tempo factor
    size_t rowsMatched = 0, rows = 0;
    bool oursSilent = false, theirsSilent = false;
};

Matched compare(const std::vector<uint8_t>& bytes, double pitch) {
    TempDir dir;
    Matched m;
    const Render ours = renderOurs(dir, bytes);
    const size_t frames = ours.audio.size() / 2;
    // libopenmpt as it is, a quarter longer, for its row trace.
    const Render plain = renderOpenmpt(bytes, frames * 5 / 4, 1.0, 1.0);
    m.rows = ours.rows.size();
    while (m.rowsMatched < ours.rows.size() && m.rowsMatched < plain.rows.size() &&
           ours.rows[m.rowsMatched].pattern == plain.rows[m.rowsMatched].pattern &&
           ours.rows[m.rowsMatched].row == plain.rows[m.rowsMatched].row) {
        ++m.rowsMatched;
    }
    if (m.rowsMatched >= 2) {
        m.tempo = double(plain.rows[m.rowsMatched - 1].frame) / double(ours.rows[m.rowsMatched - 1].frame);
    }
    const auto mine = envelope(ours.audio);
    std::vector<int16_t> plainPart(plain.audio.begin(), plain.audio.begin() + std::min(plain.audio.size(), 2 * frames));
    m.plain = correlation(mine, envelope(plainPart));
    const auto theirs = envelope(renderOpenmpt(bytes, frames, m.tempo, pitch).audio);
    m.correlation = correlation(mine, theirs);
    m.oursSilent = silent(mine);
    m.theirsSilent = silent(theirs);
    return m;
}

// Two channels of a MOD held on one note each (the same copy for both players, all other channels
// silent): our render against libopenmpt at one pitch factor for both, and against libopenmpt's
// two channels rendered alone, each at the pitch of its own truncated step, and summed.
struct PairResult {
    double onePitch = 0, ownPitches = 0;
};

PairResult heldPair(const std::vector<uint8_t>& bytes, const HeldPair& h, double tempo) {
    const std::vector<uint8_t> copy =
        keepChannels(holdPeriod(holdPeriod(bytes, h.channel[0], h.period[0]), h.channel[1], h.period[1]),
                     (1u << h.channel[0]) | (1u << h.channel[1]));
    TempDir dir;
    const Render ours = renderOurs(dir, copy);
    const size_t frames = ours.audio.size() / 2;
    const auto mine = envelope(ours.audio);
    PairResult out;
    out.onePitch = correlation(mine, envelope(renderOpenmpt(copy, frames, tempo, modPitch()).audio));
    const Render a = renderOpenmpt(keepChannels(copy, 1u << h.channel[0]), frames, tempo, modPitch(h.sounding[0]));
    const Render b = renderOpenmpt(keepChannels(copy, 1u << h.channel[1]), frames, tempo, modPitch(h.sounding[1]));
    std::vector<int16_t> sum(std::min(a.audio.size(), b.audio.size()));
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = static_cast<int16_t>(std::clamp(a.audio[i] + b.audio[i], -32768, 32767));
    out.ownPitches = correlation(mine, envelope(sum));
    return out;
}
#endif

// --- what each module needs -------------------------------------------------------------------

struct Audit {
    double pitch;                      // libopenmpt's pitch factor
    const char* pitchWhy;              // which note it is taken from, when not the default
    const char* exception;             // why the whole mix stays below 0.9, when it does
    std::vector<HeldPair> pairs = {};  // channel pairs whose notes show the reason
};

const std::map<std::string, Audit> AUDIT = {
    {"ironseed--PROBE.MOD",
     {modPitch(856), "its long looped pad (sample 1, channel 4) plays period 856: step 102 for 102.88", nullptr}},
    {"pathogen--music.s3m",
     {s3mPitch(45, 2032, 44100),
      "its synth bass (instrument 8, C2SPD 44100, channel 3) plays A-3: period 385, step 928, 37,170 Hz "
      "for 37,083; the sample's own 5 Hz swell is read by the 100 ms windows and moves with the pitch",
      nullptr}},
    {"ironseed--CREWCOMM.MOD",
     {modPitch(),
      nullptr,
      "pitch between channels: looped pads sound together an octave apart (sample 1 at 428, step 205, "
      "against sample 2 with fine-tune 1 at 850, step 103: 1.990 for 1.986) and near unison (720 at "
      "step 122 against fine-tune 1's 715 at step 123: 1.0082 for 1.0070); the truncated steps give "
      "every pair its own beat rate, which no single pitch factor matches (each pair held on its notes: "
      "0.00 and 0.77 at one pitch, 0.99 and 1.00 with each channel at its own step's pitch); each channel "
      "alone follows",
      {{{0, 1}, {428, 856}, {428, 850}}, {{0, 1}, {720, 720}, {720, 715}}}}},
};

Audit auditOf(const std::string& name, bool s3m) {
    const auto found = AUDIT.find(name);
    if (found != AUDIT.end()) return found->second;
    return {s3m ? s3mPitch() : modPitch(), nullptr, nullptr};
}

class OpenmptMatched : public ::testing::TestWithParam<fs::path> {};

TEST_P(OpenmptMatched, EnvelopeFollowsAtOurTempoAndPitch) {
#ifndef ZR_HAVE_OPENMPT
    GTEST_SKIP() << "built without libopenmpt (Debian package libopenmpt-dev)";
#else
    if (GetParam().empty()) GTEST_SKIP() << "no shared modules at " << ZR_SHARED_MODULES;
    const std::vector<uint8_t> bytes = readFile(GetParam());
    const std::string name = GetParam().filename().string();
    const bool s3m = isS3m(bytes);
    const Audit audit = auditOf(name, s3m);

    const Matched m = compare(bytes, audit.pitch);
    std::printf("%s: plain %.3f, matched %.3f (tempo %.4f, pitch %.5f), rows %zu of %zu\n", name.c_str(), m.plain,
                m.correlation, m.tempo, audit.pitch, m.rowsMatched, m.rows);
    if (audit.pitchWhy) std::printf("  pitch: %s\n", audit.pitchWhy);
    RecordProperty("plain", std::to_string(m.plain));
    RecordProperty("matched", std::to_string(m.correlation));
    EXPECT_EQ(m.rowsMatched, m.rows) << "the players part at row visit " << m.rowsMatched;
    EXPECT_FALSE(m.theirsSilent);
    EXPECT_FALSE(m.oursSilent);  // gl-117--dark.s3m too: all its instruments are 16-bit

    if (!audit.exception) {
        EXPECT_GE(m.correlation, THRESHOLD);
        return;
    }
    std::printf("  below 0.9: %s\n", audit.exception);
    // The pairs that carry the reason: at one pitch they part, at each channel's own pitch they follow.
    for (const HeldPair& h : audit.pairs) {
        const PairResult pair = heldPair(bytes, h, m.tempo);
        std::printf("  channels %u at %u and %u at %u held: one pitch %.3f, each its own %.3f\n", h.channel[0],
                    h.sounding[0], h.channel[1], h.sounding[1], pair.onePitch, pair.ownPitches);
        EXPECT_GE(pair.ownPitches, THRESHOLD) << "channels " << h.channel[0] << " and " << h.channel[1];
    }
    // The mix is off for a reason between channels: each channel alone must follow.
    const unsigned channels = s3m ? 32 : modChannels(bytes);
    for (unsigned c = 0; c < channels; ++c) {
        const Matched alone = compare(keepChannels(bytes, 1u << c), audit.pitch);
        if (alone.oursSilent && alone.theirsSilent) continue;
        std::printf("  channel %u alone: %.3f\n", c, alone.correlation);
        EXPECT_GE(alone.correlation, THRESHOLD) << "channel " << c;
    }
#endif
}

// XM files stay out (tecnoballz--area1-game2.mod is one): their ticks carry the frames' fraction
// on from tick to tick and their steps are 20.12 fixed point of the exact rates, so there is no
// tempo or pitch of our integer rules for libopenmpt to be set to, and this audit would be the
// plain envelope check again. tools_openmpt_envelope_test holds them to 0.9 through zr_play, and
// xm_songs_test channel by channel.
std::vector<fs::path> modules() {
    return sharedModuleCases([](const fs::path& f) {
        const std::vector<uint8_t> bytes = readFile(f);
        return !(bytes.size() >= 17 && std::memcmp(bytes.data(), "Extended Module: ", 17) == 0);
    });
}

INSTANTIATE_TEST_SUITE_P(SharedModules, OpenmptMatched, ::testing::ValuesIn(modules()), caseName);

#ifdef ZR_HAVE_OPENMPT
// Our level against libopenmpt's over the rendered seconds, in dB (RMS of both stereo renders).
double levelAgainstOpenmpt(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    const Render ours = renderOurs(dir, bytes);
    const Render theirs = renderOpenmpt(bytes, ours.audio.size() / 2, 1.0, 1.0);
    auto rms = [](const std::vector<int16_t>& a) {
        double sum = 0;
        for (const int16_t v : a) sum += double(v) * v;
        return std::sqrt(sum / std::max<size_t>(a.size(), 1));
    };
    return 20 * std::log10(rms(ours.audio) / rms(theirs.audio));
}
#endif

// The module of 16-bit samples plays at the level the 8-bit S3Ms play at, each against
// libopenmpt: within 6 dB of their mean.
TEST(OpenmptLevel, SixteenBitS3mLiesWithinSixDbOfTheEightBitOnes) {
#ifndef ZR_HAVE_OPENMPT
    GTEST_SKIP() << "built without libopenmpt (Debian package libopenmpt-dev)";
#else
    const fs::path wide = fs::path(ZR_SHARED_MODULES) / "gl-117--dark.s3m";
    if (!fs::exists(wide)) GTEST_SKIP() << "no shared modules at " << ZR_SHARED_MODULES;
    double sum = 0;
    int count = 0;
    for (const fs::path& f : modules()) {
        const std::vector<uint8_t> bytes = readFile(f);
        if (!isS3m(bytes) || f == wide) continue;
        const double db = levelAgainstOpenmpt(bytes);
        std::printf("%s: %+.1f dB against libopenmpt\n", f.filename().c_str(), db);
        sum += db;
        ++count;
    }
    ASSERT_GT(count, 0);
    const double wideDb = levelAgainstOpenmpt(readFile(wide));
    std::printf("gl-117--dark.s3m (16-bit): %+.1f dB; the 8-bit S3Ms' mean %+.1f dB\n", wideDb, sum / count);
    EXPECT_NEAR(wideDb, sum / count, 6.0);
#endif
}

// The solo copy on a built module: the kept channel's cells stay whole, the others keep only
// their command.
TEST(AuditSolo, KeepsOneChannelsNotesAndEveryCommand) {
    ModBuilder mod = squareSong({0}, 1);
    mod.at(0, 0, 0, note(428).sample(1).fx(0xC20))
        .at(0, 0, 1, note(214).sample(1).fx(0xF03))
        .at(0, 1, 1, note(856).sample(1));
    const std::vector<uint8_t> bytes = mod.build();
    const std::vector<uint8_t> solo = keepChannels(bytes, 1u << 1);
    ASSERT_EQ(solo.size(), bytes.size());
    auto cell = [](const std::vector<uint8_t>& b, int row, int ch) {
        return std::vector<uint8_t>(b.begin() + 1084 + (row * 4 + ch) * 4, b.begin() + 1084 + (row * 4 + ch) * 4 + 4);
    };
    EXPECT_EQ(cell(solo, 0, 0), (std::vector<uint8_t>{0, 0, 0x0C, 0x20}));
    EXPECT_EQ(cell(solo, 0, 1), cell(bytes, 0, 1));
    EXPECT_EQ(cell(solo, 1, 1), cell(bytes, 1, 1));
    // Outside the patterns (header, samples) nothing changes.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1084, solo.begin()));
    EXPECT_TRUE(std::equal(bytes.begin() + 1084 + 1024, bytes.end(), solo.begin() + 1084 + 1024));
}

}  // namespace
