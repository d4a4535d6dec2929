// The shared XM files against libopenmpt (linear interpolation, 41,016 Hz), the first 20 seconds
// played by the XM engine from its packed image: the same rows in the same order, each starting
// within 2.5 % of libopenmpt's time; the loudness envelope (mono RMS per 100 ms) correlating at
// 0.9 or better, or, for the songs listed with their reason, every channel alone at 0.9 or
// better; and no channel silent where libopenmpt's solo of it sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "support/test_files.h"
#include "support/xm_run.h"

#ifdef ZR_HAVE_OPENMPT
#include <libopenmpt/libopenmpt_ext.hpp>
#endif

namespace {

namespace fs = std::filesystem;

constexpr double SECONDS = 20;
constexpr int RATE = 41016;
constexpr size_t WINDOW = RATE / 10;
constexpr size_t FRAMES = static_cast<size_t>(SECONDS * RATE);
constexpr double THRESHOLD = 0.9;
constexpr double ROW_TIMING = 0.025;

// Songs whose whole mix stays below 0.9 while every channel alone follows libopenmpt (none
// today), with the reason.
const std::map<std::string, const char*> EXPLAINED = {};

std::vector<fs::path> sharedXmFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ZR_SHARED_MODULES, error)) {
        const std::vector<uint8_t> bytes = zr_test::readFile(entry.path());
        if (zr_tools::isXmFile(bytes.data(), bytes.size())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Render {
    std::vector<int16_t> audio;                  // interleaved stereo, (dac - 2048) x 16
    std::vector<std::pair<uint64_t, int>> rows;  // frame, order x 256 + row
};

// The engine alone, as the player drives it: a play step, then its tick's frames. `solo`
// (0-based) mutes every other channel through the mix control, as the game's mute does.
Render renderOurs(const std::vector<uint8_t>& bytes, int solo = -1) {
    xm_test::XmRun run;
    Render out;
    if (run.loadFile(bytes) != XM_LOAD_OK) return out;
    if (solo >= 0) {
        MixControl.muteMask = ~(1u << solo);
        MixControl.busy = 1;
    }
    uint32_t left = 0;
    while (out.audio.size() < 2 * FRAMES) {
        if (left == 0) {
            const bool rowStart = Xm_player.tick == 0 && Xm_player.rowRepeat == 0;
            if (ZR_XM_Play(&run.file, 0) != 0) break;
            if (rowStart) out.rows.push_back({out.audio.size() / 2, Xm_player.orderIndex * 256 + Xm_player.row});
            left = ZR_XM_SamplesPerTick();
        }
        const auto [l, r] = run.frame();
        out.audio.push_back(static_cast<int16_t>((l - 2048) * 16));
        out.audio.push_back(static_cast<int16_t>((r - 2048) * 16));
        --left;
    }
    MixControl.muteMask = 0;
    MixControl.busy = 0;
    return out;
}

std::vector<double> envelope(const std::vector<int16_t>& audio) {
    std::vector<double> rms;
    for (size_t start = 0; start + WINDOW <= audio.size() / 2; start += WINDOW) {
        double sum = 0;
        for (size_t i = start; i < start + WINDOW; ++i) {
            const double mono = (audio[2 * i] + audio[2 * i + 1]) / 2.0;
            sum += mono * mono;
        }
        rms.push_back(std::sqrt(sum / WINDOW));
    }
    return rms;
}

double correlation(std::vector<double> a, std::vector<double> b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n;
    mb /= n;
    double c = 0, va = 0, vb = 0;
    for (size_t i = 0; i < n; ++i) {
        c += (a[i] - ma) * (b[i] - mb);
        va += (a[i] - ma) * (a[i] - ma);
        vb += (b[i] - mb) * (b[i] - mb);
    }
    return va == 0 || vb == 0 ? 0 : c / std::sqrt(va * vb);
}

double level(const std::vector<int16_t>& audio) {
    double sum = 0;
    for (int16_t v : audio) sum += double(v) * v;
    return audio.empty() ? 0 : std::sqrt(sum / audio.size());
}

#ifdef ZR_HAVE_OPENMPT
Render renderReference(const std::vector<uint8_t>& bytes, int solo = -1) {
    openmpt::module_ext module(bytes);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    if (solo >= 0) {
        auto* interactive = static_cast<openmpt::ext::interactive*>(module.get_interface(openmpt::ext::interactive_id));
        for (int c = 0; c < module.get_num_channels(); ++c) interactive->set_channel_mute_status(c, c != solo);
    }
    Render out;
    out.audio.resize(2 * FRAMES);
    size_t done = 0;
    while (done < FRAMES) {
        const int key = module.get_current_order() * 256 + module.get_current_row();
        if (out.rows.empty() || out.rows.back().second != key) out.rows.push_back({done, key});
        const size_t n =
            module.read_interleaved_stereo(RATE, std::min<size_t>(16, FRAMES - done), out.audio.data() + 2 * done);
        if (n == 0) break;
        done += n;
    }
    out.audio.resize(2 * done);
    return out;
}
#endif

class SharedXm : public testing::TestWithParam<fs::path> {};

TEST_P(SharedXm, FollowsLibopenmpt) {
#ifndef ZR_HAVE_OPENMPT
    GTEST_SKIP() << "built without libopenmpt";
#else
    const std::vector<uint8_t> bytes = zr_test::readFile(GetParam());
    const std::string name = GetParam().filename().string();
    const Render ours = renderOurs(bytes);
    ASSERT_FALSE(ours.audio.empty()) << "not packed or not loaded";
    const Render theirs = renderReference(bytes);

    // Rows: the same sequence while both play, each start within 2.5 % (after the first second,
    // where one tick's difference is a large share).
    const size_t rows = std::min(ours.rows.size(), theirs.rows.size());
    double worst = 0;
    for (size_t i = 0; i < rows; ++i) {
        ASSERT_EQ(ours.rows[i].second, theirs.rows[i].second) << "row visit " << i;
        if (theirs.rows[i].first < static_cast<uint64_t>(RATE)) continue;
        worst = std::max(worst, std::abs(double(ours.rows[i].first) / double(theirs.rows[i].first) - 1));
    }
    EXPECT_LE(worst, ROW_TIMING);

    const double r = correlation(envelope(ours.audio), envelope(theirs.audio));
    RecordProperty("correlation", std::to_string(r));
    RecordProperty("row_timing", std::to_string(worst));
    std::printf("%s: rows %zu, timing %.3f %%, envelope r = %.3f\n", name.c_str(), rows, 100 * worst, r);
    const auto explained = EXPLAINED.find(name);
    if (explained == EXPLAINED.end()) {
        EXPECT_GE(r, THRESHOLD);
    }

    // Channel by channel: no channel silent where libopenmpt's sounds, and, for the songs
    // explained, every sounding channel's envelope at 0.9 or better.
    for (int c = 0; c < Xm.playedChannels; ++c) {
        const Render theirSolo = renderReference(bytes, c);
        if (level(theirSolo.audio) < 16) continue;  // silent there too
        const Render ourSolo = renderOurs(bytes, c);
        EXPECT_GT(level(ourSolo.audio), 0) << "channel " << c + 1 << " silent";
        if (explained != EXPLAINED.end()) {
            EXPECT_GE(correlation(envelope(ourSolo.audio), envelope(theirSolo.audio)), THRESHOLD)
                << "channel " << c + 1;
        }
    }
#endif
}

// Ten seconds through the block mixer, in blocks of every size from 1 to a tick's rest, and
// with channel 1 muted for the second half (the game controls' path): frame for frame what the
// frame mixer makes.
TEST_P(SharedXm, BlockMixerMakesTheFramesOfTheFrameMixer) {
    const std::vector<uint8_t> bytes = zr_test::readFile(GetParam());
    const auto render = [&bytes](bool block) {
        xm_test::XmRun run;
        std::vector<uint16_t> out;
        if (run.loadFile(bytes) != XM_LOAD_OK) return out;
        uint32_t left = 0, size = 1;
        while (out.size() < 20 * static_cast<size_t>(RATE)) {
            if (left == 0) {
                if (out.size() >= 10 * static_cast<size_t>(RATE)) {  // from a tick on, the same in both
                    MixControl.muteMask = 1;
                    MixControl.busy = 1;
                }
                if (ZR_XM_Play(&run.file, 1) != 0) break;
                left = ZR_XM_SamplesPerTick();
            }
            SoundBuffer.writePos = 0;
            SoundBuffer.readPos = 0;
            const uint32_t n = block ? std::min(left, size) : 1;
            size = size % 300 + 1;
            if (block) {
                ZR_XM_MixerBlock(&run.file, n);
            } else {
                ZR_XM_Mixer(&run.file);
            }
            for (uint32_t i = 0; i < n; ++i) {
                out.push_back(SoundBuffer.left[i]);
                out.push_back(SoundBuffer.right[i]);
            }
            left -= n;
        }
        MixControl.muteMask = 0;
        MixControl.busy = 0;
        return out;
    };
    const std::vector<uint16_t> frames = render(false);
    const std::vector<uint16_t> blocks = render(true);
    ASSERT_GE(frames.size(), 20u * RATE);
    ASSERT_GE(blocks.size(), 20u * RATE);
    for (size_t i = 0; i < 20u * RATE; ++i) ASSERT_EQ(frames[i], blocks[i]) << "frame " << i / 2;
}

INSTANTIATE_TEST_SUITE_P(SharedModules, SharedXm, testing::ValuesIn(sharedXmFiles()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                             return zr_test::testName(info.param.filename().string());
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedXm);

}  // namespace
