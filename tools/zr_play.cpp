// zr_play: renders, plays or inspects a MOD or S3M file exactly as the chip plays it, through the
// real player control, engines, TIM7_IRQHandler and DAC driver on the simulated chip.
#include <CLI/CLI.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zr_host_audio.h"
#include "zr_render.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_IO = 2;
constexpr int EXIT_NOT_A_MODULE = 3;
constexpr size_t CHUNK_FRAMES = 4096;

struct Options {
    std::string module;
    std::string output;
    std::string trace;
    bool loop = false;
    double seconds = 0;
    bool info = false;
    bool quiet = false;
};

void fail(int status, const std::string& message) {
    std::fprintf(stderr, "zr_play: %s\n", message.c_str());
    std::exit(status);
}

std::string minutes(uint64_t frames) {
    const double s = static_cast<double>(frames) / zr_host::CHIP_RATE_HZ;
    const auto whole = static_cast<unsigned>(s);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", whole / 60, whole % 60);
    return text;
}

void toPcm(const zr_tools::DacFrame* frames, size_t n, zr_host::PcmFrames& pcm) {
    pcm.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        pcm[2 * i] = zr_host::pcmFromDac(frames[i].left);
        pcm[2 * i + 1] = zr_host::pcmFromDac(frames[i].right);
    }
}

// Plays the rest of a song started once, without output, and returns its length in frames.
uint64_t renderOnce(zr_tools::Renderer& renderer) {
    std::vector<zr_tools::DacFrame> sink(CHUNK_FRAMES);
    while (renderer.render(sink.data(), sink.size()) != 0) {
    }
    return renderer.framesOut();
}

// The song's length for the status line, worked out by a child process with a player of its
// own (the player here starts from power-up once, and its records must not have played before).
struct LengthProbe {
    pid_t child = -1;
    int pipe = -1;
    std::optional<uint64_t> frames;

    void start(ZR_MOD_File* file) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        child = fork();
        if (child == 0) {
            ::close(fds[0]);
            zr_tools::Renderer renderer;
            if (renderer.start(file, false) == MODFILE_OK) {
                const uint64_t n = renderOnce(renderer);
                [[maybe_unused]] const ssize_t w = ::write(fds[1], &n, sizeof n);
            }
            _exit(0);
        }
        ::close(fds[1]);
        if (child < 0) {
            ::close(fds[0]);
            return;
        }
        pipe = fds[0];
    }
    // Picks the result up once the child has finished (waiting for it when `wait`).
    void poll(bool wait = false) {
        if (frames || child <= 0) return;
        int status = 0;
        if (waitpid(child, &status, wait ? 0 : WNOHANG) != child) return;
        child = -1;
        uint64_t n = 0;
        if (::read(pipe, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) frames = n;
        ::close(pipe);
    }
    ~LengthProbe() {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (pipe >= 0 && child != -1) ::close(pipe);
    }
};

const char* formatName(zr_tools::Engine engine) { return engine == zr_tools::Engine::Mod ? "MOD" : "S3M"; }

int printInfo(const Options& options, const ZR_MOD_File* file, zr_tools::Renderer& renderer) {
    const uint64_t frames = renderOnce(renderer);
    const zr_tools::ModuleInfo info = zr_tools::moduleInfo(*file, renderer.engine());
    const bool isMod = info.engine == zr_tools::Engine::Mod;
    std::printf("file: %s\n", options.module.c_str());
    std::printf("format: %s\n", formatName(info.engine));
    std::printf("title: %s\n", info.title.c_str());
    std::printf("channels: %u\n", info.channels);
    std::printf("orders: %u\n", info.orders);
    std::printf("patterns: %u\n", info.patterns);
    std::printf("%s: %u\n", isMod ? "samples" : "instruments", info.samples);
    std::printf("frames: %" PRIu64 "\n", frames);
    std::printf("duration: %.3f s\n", static_cast<double>(frames) / zr_host::CHIP_RATE_HZ);
    switch (renderer.end()) {
        case zr_tools::End::LoopsBack: {
            const auto target = *renderer.loopTarget();
            std::printf("end: comes back to order %u row %u\n", target.order, target.row);
            break;
        }
        case zr_tools::End::Runaway:
            std::printf("end: neither ends nor comes back within an hour (cut there)\n");
            break;
        default:
            std::printf("end: song end\n");
            break;
    }
    return 0;
}

std::vector<uint8_t> readModule(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) fail(EXIT_IO, "cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(in) != 0;  // a directory opens, but reading it fails
    const int readError = errno;
    std::fclose(in);
    if (failed) fail(EXIT_IO, "cannot read " + path + ": " + std::strerror(readError));
    return bytes;
}

Options parse(int argc, char** argv) {
    Options options;
    CLI::App app{
        "zr_play: plays, renders or inspects a MOD or S3M module exactly as the ZR firmware plays it\n"
        "on the STM32F4, through the real player on a simulated chip. Without --output it plays live\n"
        "on the sound device."};
    app.footer(
        "Exit status: 0 done, 1 usage error (or no sound device), 2 a file cannot be read or written,\n"
        "3 neither the MOD nor the S3M engine accepts the module.");
    app.add_option("MODULE", options.module, "The MOD or S3M file")->required()->type_name("MODULE");
    app.add_option("-o,--output", options.output,
                   "Write the DAC output to FILE.wav (16-bit stereo PCM, (dac - 2048) x 16, 41,016 Hz) "
                   "instead of playing it live")
        ->type_name("FILE.wav");
    bool onceFlag = false;
    auto* once = app.add_flag("--once", onceFlag, "Play the song once and stop at its end, or where it first comes "
                                        "back to a row it has played (default)");
    auto* loop = app.add_flag("--loop", options.loop, "Repeat the song without end");
    once->excludes(loop);
    app.add_option("-t,--seconds", options.seconds, "Stop after N seconds of output")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--trace", options.trace,
                   "Write one line per row played to FILE: frame<TAB>order<TAB>pattern<TAB>row, frame being "
                   "the index of the row's first output frame")
        ->type_name("FILE");
    auto* info = app.add_flag("--info", options.info,
                              "Print key: value lines about the module (format, title, channels, orders, "
                              "patterns, samples or instruments, duration played once) and exit");
    info->excludes(loop);
    app.add_flag("-q,--quiet", options.quiet, "No status line while playing live");
    try {
        app.parse(argc, argv);
        if (options.info && (!options.output.empty() || !options.trace.empty())) {
            throw CLI::ValidationError("--info", "--info prints the module's lines only; it takes no --output or --trace");
        }
        if (options.loop && options.seconds == 0 && !options.output.empty()) {
            throw CLI::ValidationError("--loop", "--loop with --output needs --seconds (the file would never end)");
        }
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        std::exit(0);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "zr_play: %s\n%s", e.what(), app.help().c_str());
        std::exit(EXIT_USAGE);
    }
    return options;
}

struct Trace {
    FILE* file = nullptr;
    ~Trace() {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<uint8_t> bytes = readModule(options.module);
    if (bytes.size() > UINT32_MAX) fail(EXIT_NOT_A_MODULE, options.module + ": too large for a module image");
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    const bool live = options.output.empty() && !options.info;

    zr_host::LiveAudio audio;
    std::string error;
    if (live && !audio.open(error)) {
        fail(EXIT_USAGE, "no sound device (" + error + "); use --output FILE.wav to write " + options.module +
                             " to a file");
    }
    LengthProbe probe;
    if (live && !options.quiet) probe.start(&file);  // before this process's player starts

    zr_tools::Renderer renderer;
    if (options.info) {
        if (renderer.start(&file, false) != MODFILE_OK) {
            fail(EXIT_NOT_A_MODULE, options.module + ": neither the MOD nor the S3M engine accepts it");
        }
        return printInfo(options, &file, renderer);
    }
    if (renderer.start(&file, options.loop) != MODFILE_OK) {
        fail(EXIT_NOT_A_MODULE, options.module + ": neither the MOD nor the S3M engine accepts it");
    }
    renderer.setFrameLimit(zr_host::framesForSeconds(options.seconds));

    Trace trace;
    if (!options.trace.empty()) {
        trace.file = std::fopen(options.trace.c_str(), "w");
        if (trace.file == nullptr) fail(EXIT_IO, "cannot write " + options.trace + ": " + std::strerror(errno));
    }
    std::deque<zr_tools::RowStart> recentRows;  // for the status line
    renderer.setRowCallback([&](const zr_tools::RowStart& row) {
        if (trace.file != nullptr) {
            std::fprintf(trace.file, "%" PRIu64 "\t%u\t%u\t%u\n", row.frame, row.order, row.pattern, row.row);
        }
        if (live) recentRows.push_back(row);
    });

    std::vector<zr_tools::DacFrame> frames(CHUNK_FRAMES);
    zr_host::PcmFrames pcm;
    if (!live) {
        zr_host::WavWriter wav;
        if (!wav.open(options.output, error)) fail(EXIT_IO, "cannot write " + options.output + ": " + error);
        while (const size_t n = renderer.render(frames.data(), frames.size())) {
            toPcm(frames.data(), n, pcm);
            if (!wav.write(pcm.data(), n)) break;
        }
        if (!wav.close(error)) fail(EXIT_IO, "cannot write " + options.output + ": " + error);
        if (trace.file != nullptr && (std::fflush(trace.file) != 0 || std::ferror(trace.file) != 0)) {
            fail(EXIT_IO, "cannot write " + options.trace);
        }
        return 0;
    }

    const zr_tools::ModuleInfo info = zr_tools::moduleInfo(file, renderer.engine());
    auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    auto showStatus = [&](bool force) {
        if (options.quiet) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastStatus < std::chrono::milliseconds(100)) return;
        lastStatus = now;
        probe.poll(force);
        const uint64_t queued = audio.queuedFrames();
        const uint64_t heard = renderer.framesOut() > queued ? renderer.framesOut() - queued : 0;
        while (recentRows.size() > 1 && recentRows[1].frame <= heard) recentRows.pop_front();
        const std::string length = probe.frames ? minutes(*probe.frames) : "-:--";
        if (recentRows.empty()) return;
        const auto& row = recentRows.front();
        std::fprintf(stderr, "\rorder %3u/%u  pattern %3u  row %2u   %s / %s ", row.order, info.orders, row.pattern,
                     row.row, minutes(heard).c_str(), length.c_str());
        std::fflush(stderr);
    };
    while (const size_t n = renderer.render(frames.data(), frames.size())) {
        toPcm(frames.data(), n, pcm);
        audio.queue(pcm.data(), n);
        while (audio.queuedFrames() > zr_host::LIVE_QUEUE_FRAMES) {
            showStatus(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        showStatus(false);
    }
    while (audio.queuedFrames() > 0) {
        showStatus(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    showStatus(true);
    if (!options.quiet) std::fprintf(stderr, "\n");
    audio.drain();
    return 0;
}
