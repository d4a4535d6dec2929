// Host render benchmark: every module given is rendered once to memory by this player (the real
// player path on the simulated chip), by libxmp and by libopenmpt (both with linear
// interpolation at 41,016 Hz, 16-bit stereo), in the same run; prints frames per CPU-second of
// each and the ratios.
//
//   zr_bench_render [--repeat N] [--zr-play PROGRAM --wav FILE] MODULE...
//                                                    the comparison table; with --zr-play, also
//                                                    zr_play as a whole process writing each
//                                                    module to the WAV file FILE
//   zr_bench_render --player zr|xmp|openmpt --callgrind MODULE
//                                                    one render, instrumented only while it
//                                                    runs (for valgrind --instr-atstart=no)
//   zr_bench_render --raw MODULE > frames.raw         this player's frames, interleaved uint16
//
// Render time only: loading a module is outside the measured time for all three players (and
// packing an XM file into the image this player plays, as zr_play packs it in memory).
// "Once" means: until each player's own end of song. This player renders through zr_play's
// render loop, which stops at the song end or where the song first comes back to a row it has
// played; libxmp stops when its loop counter moves (the song came back to a position it had
// played); libopenmpt at the end of its song with repeat count 0.
#include <libopenmpt/libopenmpt.h>
#include <valgrind/callgrind.h>
#include <xmp.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_files.h"
#include "zr_pack.h"
#include "zr_render.h"

namespace {

constexpr int RATE = 41016;
constexpr double MAX_SECONDS = 20 * 60.0;  // cap for a song whose length nobody can tell

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

using zr_test::readFile;

// The image this player plays of a module file: an XM file packed, the bytes as they are
// otherwise (empty when the packer refuses the file).
std::vector<uint8_t> imageOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> image;
    if (zr_tools::packModule(bytes.data(), bytes.size(), image) != 0) image.clear();
    return image;
}

bool isXm(const std::vector<uint8_t>& bytes) { return zr_tools::isXmFile(bytes.data(), bytes.size()); }

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Measure {
    bool ok = false;
    uint64_t frames = 0;
    double seconds = 0;  // CPU time of the render
    double rate() const { return seconds > 0 ? static_cast<double>(frames) / seconds : 0; }
};

// Something that reads every output value, so no renderer's work can be dropped: the same sum of
// the values as 16-bit words for every player, eight at a time.
volatile uint32_t g_sink;
void sink(const void* values, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(values);
    __m128i sums = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_unpacklo_epi16(words, _mm_setzero_si128()),
                                                 _mm_unpackhi_epi16(words, _mm_setzero_si128())));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    uint32_t s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < count; ++i) {
        uint16_t word;
        std::memcpy(&word, bytes + 2 * i, sizeof word);
        s += word;
    }
    g_sink = g_sink + s;
}

// --- this player --------------------------------------------------------------------------

// zr_play's render loop: the player's work functions fill the ring, and each simulated TIM7 update
// period sends one frame to the DAC as the interrupt handler would (a run of them at once,
// zr_tools::sendRingFrames), the frame read back from the two DAC outputs. The song is played once
// as zr_play plays it (up to its end, or to where it first comes back to a row it has played).
Measure renderZr(std::vector<uint8_t>& bytes, bool instrument, bool raw) {
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    zr_tools::Renderer renderer;
    Measure m;
    if (bytes.empty() || renderer.start(&file, false) != MODFILE_OK) return m;
    m.ok = true;
    static zr_tools::DacFrame buf[4096];
    if (instrument) CALLGRIND_START_INSTRUMENTATION;
    const double t0 = cpuSeconds();
    for (;;) {
        const size_t n = renderer.render(buf, std::size(buf));
        if (n == 0) break;
        if (raw) {
            std::fwrite(buf, sizeof buf[0], n, stdout);
        } else {
            sink(buf, 2 * n);
        }
        m.frames += n;
    }
    m.seconds = cpuSeconds() - t0;
    if (instrument) CALLGRIND_STOP_INSTRUMENTATION;
    return m;
}

// The player can be set up only once per process, so each render runs in a child process that
// reports its frame count and CPU time back.
Measure runZr(std::vector<uint8_t>& bytes) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Measure m = renderZr(bytes, false, false);
        const ssize_t w = write(fds[1], &m, sizeof m);
        _exit(w == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measure m;
    if (child < 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return m;
}

// zr_play as a whole process, as a user runs it: start-up, loading, the render and the WAV that
// libsndfile writes, `frames` long (zr_play plays the song once as renderZr does). Its CPU time,
// user and system, is the kernel's account of the finished process.
Measure runZrPlay(const std::string& program, const std::string& module, const std::string& wav, uint64_t frames) {
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "--quiet", "--force", "--output", wav.c_str(), module.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    Measure m;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return m;
    std::remove(wav.c_str());
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.frames = frames;
    m.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return m;
}

// --- libxmp -------------------------------------------------------------------------------

Measure runXmp(const std::vector<uint8_t>& bytes, bool instrument) {
    Measure m;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
        xmp_free_context(ctx);
        return m;
    }
    if (xmp_start_player(ctx, RATE, 0) != 0) {
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        return m;
    }
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    m.ok = true;
    xmp_frame_info fi{};
    if (instrument) CALLGRIND_START_INSTRUMENTATION;
    const double t0 = cpuSeconds();
    const uint64_t cap = static_cast<uint64_t>(MAX_SECONDS * RATE);
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        const auto* pcm = static_cast<const int16_t*>(fi.buffer);
        const size_t frames = static_cast<size_t>(fi.buffer_size) / 4;
        sink(pcm, 2 * frames);
        m.frames += frames;
        if (m.frames >= cap) break;
    }
    m.seconds = cpuSeconds() - t0;
    if (instrument) CALLGRIND_STOP_INSTRUMENTATION;
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return m;
}

// --- libopenmpt ---------------------------------------------------------------------------

openmpt_module* openmptLoad(const std::vector<uint8_t>& bytes) {
    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, &error, nullptr, nullptr);
    if (!mod) return nullptr;
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);  // linear
    openmpt_module_set_repeat_count(mod, 0);
    return mod;
}

Measure runOpenmpt(const std::vector<uint8_t>& bytes, bool instrument) {
    Measure m;
    openmpt_module* mod = openmptLoad(bytes);
    if (!mod) return m;
    m.ok = true;
    static int16_t buf[2 * 1024];
    if (instrument) CALLGRIND_START_INSTRUMENTATION;
    const double t0 = cpuSeconds();
    const uint64_t cap = static_cast<uint64_t>(MAX_SECONDS * RATE);
    for (;;) {
        const size_t n = openmpt_module_read_interleaved_stereo(mod, RATE, 1024, buf);
        if (n == 0) break;
        sink(buf, 2 * n);
        m.frames += n;
        if (m.frames >= cap) break;
    }
    m.seconds = cpuSeconds() - t0;
    if (instrument) CALLGRIND_STOP_INSTRUMENTATION;
    openmpt_module_destroy(mod);
    return m;
}

Measure best(const Measure& a, const Measure& b) { return (b.ok && b.seconds < a.seconds) ? b : a; }

void usage() {
    std::fprintf(stderr,
                 "usage: zr_bench_render [--repeat N] [--zr-play PROGRAM --wav FILE] MODULE...\n"
                 "       zr_bench_render --player zr|xmp|openmpt --callgrind MODULE\n"
                 "       zr_bench_render --raw MODULE > frames.raw\n");
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::string player;
    bool callgrind = false;
    bool raw = false;
    std::string zrPlay, wav;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--player" && i + 1 < argc) {
            player = argv[++i];
        } else if (a == "--zr-play" && i + 1 < argc) {
            zrPlay = argv[++i];
        } else if (a == "--wav" && i + 1 < argc) {
            wav = argv[++i];
        } else if (a == "--callgrind") {
            callgrind = true;
        } else if (a == "--raw") {
            raw = true;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 1;
        } else {
            modules.push_back(a);
        }
    }
    if (modules.empty() || zrPlay.empty() != wav.empty()) {
        usage();
        return 1;
    }

    if (raw) {
        auto image = imageOf(readFile(modules[0]));
        const Measure m = renderZr(image, false, true);
        std::fprintf(stderr, "%s: %llu frames\n", modules[0].c_str(), static_cast<unsigned long long>(m.frames));
        return m.ok ? 0 : 3;
    }

    if (callgrind) {
        auto bytes = readFile(modules[0]);
        Measure m;
        if (player == "xmp") {
            m = runXmp(bytes, true);
        } else if (player == "openmpt") {
            m = runOpenmpt(bytes, true);
        } else {
            auto image = imageOf(bytes);
            m = renderZr(image, true, false);
        }
        std::printf("frames %llu\n", static_cast<unsigned long long>(m.frames));
        return m.ok ? 0 : 3;
    }

    const bool process = !zrPlay.empty();
    std::printf("%-44s %9s %8s %9s %8s %9s %8s %7s %7s", "module", "zr Mf", "zr Mf/s", "xmp Mf", "xmp Mf/s", "mpt Mf",
                "mpt Mf/s", "zr/xmp", "zr/mpt");
    std::printf(process ? " %8s %7s\n" : "\n", "play Mf/s", "play/xmp");
    // Totals over the modules that all three play: MOD and S3M, XM, and all.
    struct Total {
        const char* name;
        Measure z, x, o, p;
        void add(const Measure& mz, const Measure& mx, const Measure& mo, const Measure& mp) {
            for (auto [t, m] : {std::pair{&z, &mz}, {&x, &mx}, {&o, &mo}, {&p, &mp}}) {
                t->frames += m->frames;
                t->seconds += m->seconds;
            }
        }
    };
    Total totals[] = {{"TOTAL MOD and S3M", {}, {}, {}, {}}, {"TOTAL XM", {}, {}, {}, {}}, {"TOTAL", {}, {}, {}, {}}};
    int skipped = 0;
    for (const auto& path : modules) {
        const auto bytes = readFile(path);
        auto image = imageOf(bytes);
        Measure z{}, x{}, o{}, p{};
        for (int r = 0; r < repeat; ++r) {
            const Measure mz = runZr(image);
            const Measure mx = runXmp(bytes, false);
            const Measure mo = runOpenmpt(bytes, false);
            z = r ? best(z, mz) : mz;
            x = r ? best(x, mx) : mx;
            o = r ? best(o, mo) : mo;
            if (process && z.ok) {
                const Measure mp = runZrPlay(zrPlay, path, wav, z.frames);
                p = r ? best(p, mp) : mp;
            }
        }
        const std::string name = baseName(path);
        if (!z.ok || !x.ok || !o.ok) {
            std::printf("%-44s not played by:%s%s%s\n", name.c_str(), z.ok ? "" : " zr", x.ok ? "" : " xmp",
                        o.ok ? "" : " openmpt");
            ++skipped;
            continue;
        }
        std::printf("%-44s %9.3f %8.2f %9.3f %8.2f %9.3f %8.2f %7.2f %7.2f", name.c_str(), z.frames / 1e6,
                    z.rate() / 1e6, x.frames / 1e6, x.rate() / 1e6, o.frames / 1e6, o.rate() / 1e6, z.rate() / x.rate(),
                    z.rate() / o.rate());
        if (process && p.ok) std::printf(" %8.2f %7.2f", p.rate() / 1e6, p.rate() / x.rate());
        if (process && !p.ok) std::printf(" %8s", "failed");
        std::printf("\n");
        totals[isXm(bytes) ? 1 : 0].add(z, x, o, p);
        totals[2].add(z, x, o, p);
    }
    for (const Total& t : totals) {
        if (t.z.frames == 0) continue;
        const auto ratio = [](const Measure& a, const Measure& b) { return b.rate() > 0 ? a.rate() / b.rate() : 0; };
        std::printf("%-44s %9.3f %8.2f %9.3f %8.2f %9.3f %8.2f %7.2f %7.2f", t.name, t.z.frames / 1e6, t.z.rate() / 1e6,
                    t.x.frames / 1e6, t.x.rate() / 1e6, t.o.frames / 1e6, t.o.rate() / 1e6, ratio(t.z, t.x),
                    ratio(t.z, t.o));
        if (process) std::printf(" %8.2f %7.2f", t.p.rate() / 1e6, ratio(t.p, t.x));
        std::printf("\n");
    }
    std::printf(
        "(TOTAL: frames / CPU-s over all the modules of the line; Mf = million frames rendered, Mf/s = million frames "
        "per CPU-second, best of %d; "
        "%d module(s) left out of the totals)\n",
        repeat, skipped);
    if (process) {
        std::printf(
            "(play = zr_play as a whole process writing a WAV file: start-up, loading, render and file,\n"
            " CPU time user + system; the other columns time the render only, loading left out)\n");
    }
    return 0;
}
