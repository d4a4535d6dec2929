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

namespace {

constexpr int RATE = 41016;
constexpr size_t WINDOW = RATE / 10;

std::vector<double> envelope(const std::vector<int16_t>& stereo, size_t frames) {
    std::vector<double> out;
    for (size_t start = 0; start + WINDOW <= frames; start += WINDOW) {
        double sum = 0;
        for (size_t i = start; i < start + WINDOW; ++i) {
            const double mono = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0;
            sum += mono * mono;
        }
        out.push_back(std::sqrt(sum / WINDOW));
    }
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma), sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa == 0 || sbb == 0 ? 0 : sab / std::sqrt(saa * sbb);
}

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
    const auto a = envelope(ours, done), b = envelope(theirs, done);
    std::printf("%.4f %.1f %.3f\n", correlation(a, b), 20 * std::log10(rms(a) / rms(b)), duration);
}
