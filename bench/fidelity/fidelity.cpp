// One module beside libopenmpt (linear interpolation, no volume ramps, 41,016 Hz): the loudness
// envelope of a render by zr_play (raw 16-bit stereo) against libopenmpt's, as mono RMS per
// 100 ms, their correlation over the first SECONDS, the levels' difference, and the song's
// length played once by both.
//
//   zr_fidelity MODULE RAW SECONDS   prints: r level_dB openmpt_seconds
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools_support.h"

namespace {

constexpr int RATE = 41016;
constexpr size_t WINDOW = RATE / 10;

double rms(const std::vector<double>& e) {
    double s = 0;
    for (double v : e) s += v * v;
    return std::sqrt(s / std::max<size_t>(e.size(), 1));
}

std::vector<char> readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zr_fidelity MODULE RAW SECONDS\n");
        return 1;
    }
    const std::vector<char> bytes = readAll(argv[1]);
    const std::vector<char> raw = readAll(argv[2]);
    std::vector<int16_t> ours(raw.size() / 2);
    std::copy_n(raw.data(), ours.size() * 2, reinterpret_cast<char*>(ours.data()));
    openmpt::module module(bytes);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.ctl_set_boolean("render.resampler.emulate_amiga", false);
    const double duration = module.get_duration_seconds();
    const size_t frames = std::min<size_t>(ours.size() / 2, static_cast<size_t>(std::atof(argv[3]) * RATE));
    std::vector<int16_t> theirs(2 * frames);
    size_t done = 0;
    while (done < frames) {
        const size_t n = module.read_interleaved_stereo(RATE, frames - done, theirs.data() + 2 * done);
        if (n == 0) break;
        done += n;
    }
    // The loudness envelopes the tests hold renders against libopenmpt by, over the frames both have.
    ours.resize(2 * done);
    theirs.resize(2 * done);
    const auto a = zr_tools_test::envelope(ours, WINDOW), b = zr_tools_test::envelope(theirs, WINDOW);
    std::printf("%.4f %.1f %.3f\n", zr_tools_test::correlation(a, b), 20 * std::log10(rms(a) / rms(b)), duration);
}
