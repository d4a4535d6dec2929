// zr_play: renders, plays or inspects MOD, S3M and XM files exactly as the chip plays them, through
// the real player control, engines and DAC driver on the simulated chip, the ring's frames sent to
// the DAC period by period as TIM7_IRQHandler sends them.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zr_cli.h"
#include "zr_exit_status.h"
#include "zr_facts.h"
#include "zr_host_audio.h"
#include "zr_pack.h"
#include "zr_refusal.h"
#include "zr_render.h"

namespace {

namespace fs = std::filesystem;
using namespace zr_host;  // the exit statuses

constexpr const char* PROGRAM = "zr_play";
constexpr size_t CHUNK_FRAMES = 4096;
// A render to a file writes 64 KiB at a time: the kernel's cost per write call outweighs what a
// buffer beyond the first-level cache costs, up to about this size.
constexpr size_t FILE_CHUNK_FRAMES = 16384;
// The module's name in the output and trace names of several modules.
constexpr const char* NAME_PLACEHOLDER = "%n";
constexpr auto STATUS_INTERVAL = std::chrono::milliseconds(100);
using zr_tools::LARGEST_MODULE;

// Ctrl-C (or SIGTERM): the module that plays stops, what is written is completed, and no further
// module starts. It holds the signal's number.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int signal) { interrupted = signal; }

struct Options {
    std::vector<std::string> modules;
    std::string output;
    std::string trace;
    bool loop = false;
    double seconds = 0;
    bool info = false;
    bool quiet = false;
    bool force = false;
    bool raw = false;
    double gain = 1.0;     // as a factor
    std::string gainText;  // as given, for the line that reports clipping
    // Through the player's own calls: channels heard (bits of mixer channels), the first order
    // position, the song's volume 0..64.
    std::optional<uint32_t> soloChannels;
    uint32_t mutedChannels = 0;
    std::optional<unsigned> startOrder;
    std::optional<unsigned> volume;
    uint32_t tempoScale = ZR_SCALE_UNITY;  // --tempo and --pitch, 16.16
    uint32_t pitchScale = ZR_SCALE_UNITY;
    bool cues = false;  // print the song's cues as they are played
};

// One module, and where its sound and its trace go.
struct Job {
    std::string module;
    std::string output;
    std::string trace;
};

// A module that cannot be played ends its job with this status (the reason already on standard
// error); the modules after it still play.
struct JobFailed {
    int status;
};

[[noreturn]] void fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    throw JobFailed{status};
}

// A usage error before any module has started ends the program; one that only a module shows
// (a channel or an order position it lacks) ends that module's job.
[[noreturn]] void usageError(const std::string& message) { zr_host::usageError(PROGRAM, message); }
[[noreturn]] void jobUsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nsee %s --help\n", PROGRAM, message.c_str(), PROGRAM);
    throw JobFailed{EXIT_USAGE};
}

// A whole number from `lowest` to `highest` that is all of `text`.
std::optional<unsigned> wholeNumber(const std::string& text, unsigned lowest, unsigned highest) {
    const auto value = zr_host::parseNumber(text);
    if (!value || *value != std::floor(*value) || *value < lowest || *value > highest) return std::nullopt;
    return static_cast<unsigned>(*value);
}

// The channels of --solo and --mute, counted from 1 as trackers show them: "1,3" or "2-4,7", as
// bits of mixer channels; none for anything else.
std::optional<uint32_t> channelMask(const std::string& text) {
    uint32_t mask = 0;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        const size_t dash = item.find('-');
        const auto first = wholeNumber(item.substr(0, dash), 1, ZR_MAX_CHANNELS);
        const auto last = dash == std::string::npos ? first : wholeNumber(item.substr(dash + 1), 1, ZR_MAX_CHANNELS);
        if (!first || !last || *last < *first) return std::nullopt;
        for (unsigned c = *first; c <= *last; ++c) mask |= 1u << (c - 1);
        from = comma + 1;
    }
    return mask;
}

CLI::Validator channelListValidator(const std::string& option) {
    return CLI::Validator(
        [option](std::string& text) {
            return channelMask(text) ? std::string()
                                     : option + " takes channels from 1 to " + std::to_string(ZR_MAX_CHANNELS) +
                                           ", as a list such as 1,3 or 2-4, not \"" + text + "\"";
        },
        "");
}

std::string minutes(uint64_t frames) {
    const auto whole = static_cast<unsigned>(static_cast<double>(frames) / CHIP_RATE_HZ);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", whole / 60, whole % 60);
    return text;
}

// m:ss.mmm, for the line that ends a render.
std::string preciseLength(uint64_t frames) {
    const double s = static_cast<double>(frames) / CHIP_RATE_HZ;
    const auto whole = static_cast<unsigned>(s);
    char text[40];
    std::snprintf(text, sizeof text, "%u:%06.3f", whole / 60, s - 60.0 * (whole / 60));
    return text;
}

// --gain on the rendered PCM. Every PCM value comes from one of the 4,096 DAC values, so the gain
// is worked out once per DAC value, by applyGain itself, and each value is then looked up.
// It counts the values it cuts at the 16-bit range.
class Gain {
public:
    explicit Gain(double factor) : unity_(factor == 1.0) {
        if (unity_) return;
        for (uint16_t dac = 0; dac < table_.size(); ++dac) table_[dac] = pcmFromDac(dac);
        applyGain(table_.data(), table_.size(), factor);
        for (uint16_t dac = 0; dac < table_.size(); ++dac) {
            clips_[dac] = std::abs(static_cast<double>(pcmFromDac(dac)) * factor) > INT16_MAX + 0.5;
        }
    }
    void apply(zr_tools::PcmFrame* frames, size_t n) {
        if (unity_) return;
        for (size_t i = 0; i < n; ++i) frames[i] = {scaled(frames[i].left), scaled(frames[i].right)};
        values_ += 2 * n;
    }
    uint64_t clipped() const { return clipped_; }
    uint64_t values() const { return values_; }

private:
    // `pcm` with the gain, looked up by the DAC value it came from ((dac - 2048) x 16 undone).
    int16_t scaled(int16_t pcm) {
        const uint32_t dac = (static_cast<uint16_t>(pcm) >> 4) ^ 0x800u;
        clipped_ += clips_[dac];
        return table_[dac];
    }

    bool unity_;
    std::array<int16_t, 4096> table_{};
    std::array<uint8_t, 4096> clips_{};
    uint64_t clipped_ = 0;
    uint64_t values_ = 0;
};

// One line on standard error about a module, unless --quiet.
void warn(const Options& options, const std::string& module, const std::string& text) {
    if (!options.quiet) std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, module.c_str(), text.c_str());
}

// After a render or live play with --gain: how much of the output the gain cut.
void reportClipping(const Options& options, const std::string& module, const Gain& gain, const std::string& dB) {
    if (gain.clipped() == 0) return;
    char text[160];
    std::snprintf(text, sizeof text, "--gain %s clipped %" PRIu64 " of %" PRIu64 " values (%.2f %%): try a lower gain",
                  dB.c_str(), gain.clipped(), gain.values(), 100.0 * gain.clipped() / gain.values());
    warn(options, module, text);
}

const int16_t* interleaved(const std::vector<zr_tools::PcmFrame>& frames) {
    return reinterpret_cast<const int16_t*>(frames.data());
}

// --solo, --mute, --volume, --tempo, --pitch and --start, through the player's calls, on a module
// just started.
// The channels named must exist and the order position must lie inside the song.
void applyPlayerOptions(const Options& options, const std::string& module, zr_tools::Renderer& renderer,
                        const zr_tools::ModuleInfo& info) {
    const uint32_t present = info.channels >= 32 ? ~0u : (1u << info.channels) - 1u;
    const uint32_t named = options.soloChannels.value_or(0) | options.mutedChannels;
    if ((named & ~present) != 0) {
        jobUsageError(module + " has " + std::to_string(info.channels) +
                      " channels: --solo and --mute name channels 1 to " + std::to_string(info.channels));
    }
    uint32_t muted = options.mutedChannels;
    if (options.soloChannels) muted |= present & ~*options.soloChannels;
    if ((muted & present) == present) {
        warn(options, module,
             "--solo and --mute leave none of its " + std::to_string(info.channels) + " channels heard: silence");
    }
    ZR_Modplayer_MuteChannels(muted);
    ZR_Modplayer_WatchSong(options.cues ? ZR_SONG_CUE : 0);
    if (options.volume) ZR_Modplayer_SetVolume(static_cast<uint8_t>(*options.volume));
    if (options.tempoScale != ZR_SCALE_UNITY) ZR_Modplayer_SetTempoScale(options.tempoScale, 0);
    if (options.pitchScale != ZR_SCALE_UNITY) ZR_Modplayer_SetPitchScale(options.pitchScale, 0);
    if (options.startOrder && (*options.startOrder >= info.orders ||
                               renderer.setOrder(static_cast<uint8_t>(*options.startOrder)) != MODFILE_OK)) {
        jobUsageError("--start " + std::to_string(*options.startOrder) + " lies beyond the song of " + module +
                      ", whose order positions are 0 to " + std::to_string(info.orders - 1));
    }
}

// The cues the player has queued, one line each: cue<TAB>frame<TAB>seconds<TAB>order<TAB>pattern<TAB>
// row<TAB>value, frame being the index of the output frame the cue's row starts on.
void printCues(FILE* file) {
    ZR_SongEvent_t event;
    while (ZR_Modplayer_NextSongEvent(&event)) {
        std::fprintf(file, "cue\t%" PRIu32 "\t%.3f\t%u\t%u\t%u\t%u\n", event.frame, event.frame / 41015.625,
                     event.order, event.pattern, event.row, event.value);
    }
}

// Plays the rest of a song started once, without output, and returns its length in frames.
uint64_t renderOnce(zr_tools::Renderer& renderer) {
    std::vector<zr_tools::DacFrame> sink(CHUNK_FRAMES);
    while (renderer.render(sink.data(), sink.size()) != 0) {
    }
    return renderer.framesOut();
}

// The song's length for the status line: the song played once, from the order position asked,
// by a player of its own that starts from power-on as the one that then plays does.
std::optional<uint64_t> songLength(ZR_MOD_File* file, std::optional<unsigned> startOrder) {
    zr_tools::Renderer renderer;
    if (renderer.start(file, false) != MODFILE_OK) return std::nullopt;
    if (startOrder && renderer.setOrder(static_cast<uint8_t>(*startOrder)) != MODFILE_OK) return std::nullopt;
    return renderOnce(renderer);
}

// Single keys from a terminal on standard input, while live play runs: no echo, no Enter needed.
class Keys {
public:
    Keys() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~Keys() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // The next key pressed, or -1 when none is waiting.
    int next() const {
        if (!active_) return -1;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        unsigned char c = 0;
        if (::poll(&p, 1, 0) != 1 || ::read(STDIN_FILENO, &c, 1) != 1) return -1;
        return c;
    }

private:
    termios saved_{};
    bool active_ = false;
};

// The status line of live play and of a render on a terminal: the module, where the song is and
// how far. Where standard error is no terminal (live play into a log) it is written once, as a
// plain line, when the module ends.
class StatusLine {
public:
    StatusLine(bool shown, const std::string& module, unsigned orders)
        : shown_(shown),
          terminal_(isatty(STDERR_FILENO) != 0),
          name_(fs::path(module).filename().string()),
          orders_(orders) {}
    bool shown() const { return shown_; }
    void row(const zr_tools::RowStart& r) {
        if (shown_) rows_.push_back(r);
    }
    // Shows the row playing at frame `at` of `length` (none: not yet known), at most ten times
    // a second unless `now`.
    void show(uint64_t at, std::optional<uint64_t> length, const char* note = "", bool now = false) {
        if (!shown_) return;
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - last_ < STATUS_INTERVAL) return;
        last_ = time;
        while (rows_.size() > 1 && rows_[1].frame <= at) rows_.pop_front();
        if (rows_.empty()) return;
        const auto& r = rows_.front();
        char text[512];
        std::snprintf(text, sizeof text, "%s  order %3u/%u  pattern %3u  row %2u   %s / %s %s", name_.c_str(), r.order,
                      orders_, r.pattern, r.row, minutes(at).c_str(), length ? minutes(*length).c_str() : "-:--", note);
        text_ = text;
        if (terminal_) {
            std::fprintf(stderr, "\r%s\033[K", text_.c_str());
            std::fflush(stderr);
        }
        drawn_ = true;
    }
    // Ends the line: kept (live play) or wiped (a render, whose summary line follows).
    void end(bool keep) {
        if (!drawn_) return;
        if (terminal_) {
            std::fprintf(stderr, keep ? "\n" : "\r\033[K");
        } else if (keep) {
            while (!text_.empty() && text_.back() == ' ') text_.pop_back();
            std::fprintf(stderr, "%s\n", text_.c_str());
        }
        drawn_ = false;
    }

private:
    bool shown_;
    bool terminal_;
    std::string name_;
    std::string text_;  // the line last shown
    unsigned orders_;
    std::deque<zr_tools::RowStart> rows_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now() - std::chrono::seconds(1);
};

// Standard output written in full: a full disk or a device that refuses it is a file that
// cannot be written.
void flushStandardOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fail(EXIT_FILE, std::string("cannot write standard output: ") + std::strerror(errno));
    }
}

int printInfo(const Job& job, zr_tools::Renderer& renderer, const ZR_MOD_File& file) {
    renderOnce(renderer);
    std::printf("file: %s\n", job.module.c_str());
    std::fputs(zr_tools::infoLines(file, renderer).c_str(), stdout);
    flushStandardOutput();
    return EXIT_DONE;
}

std::vector<uint8_t> readModule(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) fail(EXIT_FILE, "cannot read " + path + ": " + std::strerror(errno));
    const auto tooLarge = [&] {
        fail(EXIT_NOT_A_MODULE, path + ": larger than " + std::to_string(LARGEST_MODULE >> 20) +
                                    " MiB, more than any MOD or S3M module holds");
    };
    // Straight into the image, in one read where the file's size is known (one byte more, to meet
    // the end in the same read), and in pieces of 64 KiB from a pipe or a device, up to one byte
    // beyond the largest module.
    struct stat status = {};
    const bool sized = ::fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode);
    if (sized && static_cast<uint64_t>(status.st_size) > LARGEST_MODULE) tooLarge();
    const size_t piece = sized ? static_cast<size_t>(status.st_size) + 1 : 65536;
    std::vector<uint8_t> bytes;
    for (size_t n = piece; n == piece && bytes.size() <= LARGEST_MODULE;) {
        const size_t at = bytes.size();
        bytes.resize(at + piece);
        n = std::fread(bytes.data() + at, 1, piece, in);
        bytes.resize(at + n);
    }
    const bool failed = std::ferror(in) != 0;  // a directory opens, but reading it fails
    const int readError = errno;
    std::fclose(in);
    if (failed) fail(EXIT_FILE, "cannot read " + path + ": " + std::strerror(readError));
    if (bytes.size() > LARGEST_MODULE) tooLarge();
    return bytes;
}

// The trace's file, or standard output for --trace -.
struct Trace {
    FILE* file = nullptr;
    ~Trace() {
        if (file != nullptr && file != stdout) std::fclose(file);
    }
};

// Live play until the song ends, q is pressed or Ctrl-C comes; space pauses and resumes.
int playLive(const Options& options, const std::string& module, zr_tools::Renderer& renderer, LiveAudio& audio,
             const std::optional<uint64_t>& length, StatusLine& status) {
    Keys keys;
    bool paused = false;
    bool quit = false;
    // The arrow keys come as ESC [ C (right) and ESC [ D (left): the next and the previous order
    // position, from the one the player is at (ahead of what is heard by the sound queue).
    auto jump = [&](int by) {
        const int order = ZR_Modplayer_GetPosition().order + by;
        if (order >= 0) renderer.setOrder(static_cast<uint8_t>(order));  // beyond the song: refused
    };
    auto takeKeys = [&] {
        for (int c = keys.next(); c >= 0; c = keys.next()) {
            if (c == 27 && keys.next() == '[') {
                const int arrow = keys.next();
                if (arrow == 'C') jump(1);
                if (arrow == 'D') jump(-1);
            } else if (c == ' ') {
                paused = !paused;
                audio.pause(paused);
            } else if (c == 'q' || c == 'Q') {
                quit = true;
            }
        }
    };
    auto showStatus = [&](bool now) {
        const uint64_t queued = audio.queuedFrames();
        const uint64_t heard = renderer.framesOut() > queued ? renderer.framesOut() - queued : 0;
        status.show(heard, length, paused ? "(paused)" : "", now);
    };
    auto stopped = [&] { return quit || interrupted; };
    auto waitWhile = [&](auto&& busy) {
        while (busy() && !stopped()) {
            takeKeys();
            showStatus(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    Gain gain(options.gain);
    std::vector<zr_tools::PcmFrame> frames(CHUNK_FRAMES);
    while (!stopped()) {
        const size_t n = renderer.render(frames.data(), frames.size());
        if (n == 0) break;
        gain.apply(frames.data(), n);
        audio.queue(interleaved(frames), n);
        waitWhile([&] { return paused || audio.queuedFrames() > LIVE_QUEUE_FRAMES; });
    }
    waitWhile([&] { return paused || audio.queuedFrames() > 0; });
    if (stopped()) {
        audio.clear();
    }
    if (status.shown()) showStatus(true);
    status.end(true);
    if (!stopped()) audio.drain();
    reportClipping(options, module, gain, options.gainText);
    return EXIT_DONE;
}

int renderToFile(const Options& options, const Job& job, zr_tools::Renderer& renderer,
                 const std::optional<uint64_t>& length, StatusLine& status, Trace& trace) {
    const FileFormat format = options.raw ? FileFormat::Raw : formatForName(job.output).value();
    SoundFileWriter writer;
    std::string error;
    if (!writer.open(job.output, format, error)) fail(EXIT_FILE, "cannot write " + job.output + ": " + error);
    const uint64_t limit = framesForSeconds(options.seconds);
    Gain gain(options.gain);
    std::vector<zr_tools::PcmFrame> frames(FILE_CHUNK_FRAMES);
    while (!interrupted) {
        const size_t n = renderer.render(frames.data(), frames.size());
        if (n == 0) break;
        gain.apply(frames.data(), n);
        if (!writer.write(interleaved(frames), n)) break;
        status.show(renderer.framesOut(), limit != 0 ? std::optional<uint64_t>(limit) : length);
    }
    status.end(false);
    if (!writer.close(error)) fail(EXIT_FILE, "cannot write " + job.output + ": " + error);
    if (trace.file != nullptr && (std::fflush(trace.file) != 0 || std::ferror(trace.file) != 0)) {
        fail(EXIT_FILE, "cannot write " + (job.trace == STDOUT_NAME ? "standard output" : job.trace) + ": " +
                            std::strerror(errno));
    }
    reportClipping(options, job.module, gain, options.gainText);
    if (!options.quiet) {
        const std::string name = job.output == STDOUT_NAME ? "standard output" : job.output;
        const char* stopped = interrupted == SIGTERM ? "stopped by SIGTERM; wrote " : "stopped by Ctrl-C; wrote ";
        std::fprintf(stderr, "%s%s: %s (%" PRIu64 " frames) of %s\n", interrupted ? stopped : "wrote ", name.c_str(),
                     preciseLength(renderer.framesOut()).c_str(), renderer.framesOut(), job.module.c_str());
    }
    // A render ended by a signal exits as the shell shows a program that signal ended.
    return interrupted ? 128 + interrupted : EXIT_DONE;
}

// Plays, renders or inspects one module; returns the exit status.
int playJob(const Options& options, const Job& job) {
    std::vector<uint8_t> bytes = readModule(job.module);
    // An XM file plays as the chip plays it: packed, in memory.
    if (zr_tools::isXmFile(bytes.data(), bytes.size())) {
        std::vector<uint8_t> image;
        const uint8_t packed = zr_tools::packXm(bytes.data(), bytes.size(), image);
        if (packed != 0) fail(EXIT_NOT_A_MODULE, job.module + ": " + zr_tools::xmReason(packed));
        bytes.swap(image);
    }
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    const bool live = job.output.empty() && !options.info;
    // The status line shows live play, and a render's progress when standard error is a terminal.
    const bool showStatus = !options.quiet && !options.info && (live || isatty(STDERR_FILENO));

    std::optional<uint64_t> length;
    if (showStatus && (live || options.seconds == 0)) length = songLength(&file, options.startOrder);

    zr_tools::Renderer renderer;
    if (renderer.start(&file, options.loop && !options.info) != MODFILE_OK) {
        fail(EXIT_NOT_A_MODULE, job.module + ": " + zr_tools::refusalReason(bytes.data(), bytes.size()));
    }
    if (options.info) return printInfo(job, renderer, file);
    const zr_tools::ModuleInfo info = zr_tools::moduleInfo(file, renderer.engine());
    if (info.fileChannels > info.channels) {
        warn(options, job.module,
             std::to_string(info.fileChannels - info.channels) + " of its " + std::to_string(info.fileChannels) +
                 " channels are not played: this build plays its first " + std::to_string(ZR_MAX_CHANNELS) +
                 " file channels (build with -DZR_MAX_CHANNELS=" + std::to_string(info.channelsNeeded) +
                 " to hear all)");
    }
    const std::string cut =
        zr_tools::cutShortText(zr_tools::moduleFacts(bytes.data(), bytes.size(), info.engine), info.engine);
    if (!cut.empty()) warn(options, job.module, "cut short: " + cut);
    applyPlayerOptions(options, job.module, renderer, info);
    renderer.setFrameLimit(framesForSeconds(options.seconds));

    LiveAudio audio;
    std::string error;
    if (live && !audio.open(error)) {
        fail(EXIT_NO_SOUND_DEVICE,
             "no sound device (" + error + "); use --output FILE.wav to write " + job.module + " to a file");
    }

    Trace trace;
    if (job.trace == STDOUT_NAME) {
        trace.file = stdout;
    } else if (!job.trace.empty()) {
        trace.file = std::fopen(job.trace.c_str(), "w");
        if (trace.file == nullptr) fail(EXIT_FILE, "cannot write " + job.trace + ": " + std::strerror(errno));
    }
    StatusLine status(showStatus, job.module, info.orders);
    // Cues go to standard output, or to standard error where the sound or the trace goes there.
    FILE* cueFile = job.output == STDOUT_NAME || job.trace == STDOUT_NAME ? stderr : stdout;
    renderer.setRowCallback([&](const zr_tools::RowStart& row) {
        if (options.cues) printCues(cueFile);
        if (trace.file != nullptr) {
            std::fprintf(trace.file, "%" PRIu64 "\t%u\t%u\t%u\n", row.frame, row.order, row.pattern, row.row);
        }
        status.row(row);
    });
    return live ? playLive(options, job.module, renderer, audio, length, status)
                : renderToFile(options, job, renderer, length, status, trace);
}

// Where one module's output or trace goes: NAME holds %n for the module's name, or names a folder
// (with several modules, or when it is one) that takes NAME.wav.
std::string nameFor(const std::string& pattern, const std::string& module, bool several, const char* what) {
    if (pattern.empty() || pattern == STDOUT_NAME) {
        if (several && pattern == STDOUT_NAME) {
            usageError(std::string("several modules cannot all go to standard output: give ") +
                       (what[1] == 'w' ? "-o" : "--trace") + " FOLDER");
        }
        return pattern;
    }
    const std::string stem = fs::path(module).stem().string();
    if (const auto at = pattern.find(NAME_PLACEHOLDER); at != std::string::npos) {
        std::string name = pattern;
        for (size_t p = at; p != std::string::npos; p = name.find(NAME_PLACEHOLDER, p + stem.size())) {
            name.replace(p, 2, stem);
        }
        return name;
    }
    std::error_code ec;
    if (fs::is_directory(pattern, ec) || pattern.back() == '/') return (fs::path(pattern) / (stem + what)).string();
    if (several) {
        usageError(std::string("with several modules, ") + (what[1] == 'w' ? "-o" : "--trace") +
                   " names a folder or holds %n for each module's name (such as out/%n.flac)");
    }
    return pattern;
}

// True when the two names are one file (or, when neither exists yet, would become one).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path pa = fs::weakly_canonical(a, ec);
    const fs::path pb = fs::weakly_canonical(b, ec);
    return !ec && pa == pb;
}

// A file named by -o or --trace is never the module itself.
void checkNotTheModule(const Job& job, const std::string& name, const char* what) {
    std::error_code ec;
    if (fs::equivalent(name, job.module, ec)) {
        usageError("will not write over the module " + job.module + " itself: name another " + what);
    }
}

// A file that exists is written over only when --force asks for it, as other players do.
void checkNotExisting(const Options& options, const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(name, ec) && !options.force) {
        usageError(name + " exists: give --force to write over it, or name another file");
    }
}

// The output name must be one that is written; the trace goes elsewhere than the sound.
void checkOutput(const Options& options, const Job& job) {
    const std::string& out = job.output;
    if (out == STDOUT_NAME && isatty(STDOUT_FILENO)) {
        usageError("standard output is a terminal: pipe it into a program (zr_play -o - song.mod | sox ...)");
    }
    if (!job.trace.empty() && !out.empty() && (job.trace == STDOUT_NAME) == (out == STDOUT_NAME) &&
        (out == STDOUT_NAME || sameFile(out, job.trace))) {
        usageError("the sound and the trace would both be written to " +
                   (out == STDOUT_NAME ? std::string("standard output") : out) + ": name two files");
    }
    if (!job.trace.empty() && job.trace != STDOUT_NAME) {
        checkNotTheModule(job, job.trace, "trace file");
        checkNotExisting(options, job.trace);
    }
    if (out.empty() || out == STDOUT_NAME) return;
    checkNotTheModule(job, out, "output file");
    if (!options.raw && !formatForName(out)) {
        usageError("cannot write " + out + ": its extension is none of " + knownExtensions() + " (or give --raw)");
    }
    checkNotExisting(options, out);
}

// A folder named with a final / is made when it is missing; any other output whose folder is
// missing stops zr_play before the first module, in one line.
void makeOutputFolder(const Options& options) {
    const std::string& out = options.output;
    std::error_code ec;
    if (!out.empty() && out.back() == '/' && !fs::is_directory(out, ec)) {
        fs::create_directories(out, ec);
        if (ec) fail(EXIT_FILE, "cannot make the folder " + out + ": " + ec.message());
    }
}

void checkOutputFolder(const Job& job) {
    if (job.output.empty() || job.output == STDOUT_NAME) return;
    const fs::path folder = fs::path(job.output).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fail(EXIT_FILE, "cannot write " + job.output + ": " + std::strerror(ENOENT));
    }
}

std::vector<Job> jobsFor(const Options& options) {
    std::vector<Job> jobs;
    const bool several = options.modules.size() > 1;
    for (const std::string& module : options.modules) {
        Job job{module, nameFor(options.output, module, several, ".wav"),
                nameFor(options.trace, module, several, ".tsv")};
        checkOutput(options, job);
        for (const Job& earlier : jobs) {
            if (!job.output.empty() && job.output == earlier.output) {
                usageError(earlier.module + " and " + module + " would both be written to " + job.output +
                           ": use %n in the output name");
            }
        }
        jobs.push_back(job);
    }
    makeOutputFolder(options);
    for (const Job& job : jobs) checkOutputFolder(job);
    return jobs;
}

// Several modules one after another, each from the player's power-on state (a Renderer each). A
// module that cannot be read or played is skipped; no sound device or Ctrl-C ends the list. The
// status is the first module's that failed, 0 when all played.
int playAll(const Options& options, const std::vector<Job>& jobs) {
    int status = EXIT_DONE;
    for (size_t i = 0; i < jobs.size() && !interrupted; ++i) {
        if (options.info && i > 0) std::printf("\n");
        int result = EXIT_DONE;
        try {
            result = playJob(options, jobs[i]);
        } catch (const JobFailed& failed) {
            result = failed.status;
        }
        std::fflush(nullptr);
        if (status == EXIT_DONE) status = result;
        if (result == EXIT_NO_SOUND_DEVICE) break;
    }
    return status;
}

// --tempo and --pitch: a factor from a quarter to four, as the player's 16.16 scale (rounded to
// the nearest 1/65,536).
CLI::Validator scaleValidator(const std::string& option) {
    return zr_host::numberValidator(option + " takes a factor from 0.25 to 4 (such as 1.5)",
                                    [](double v) { return v >= 0.25 && v <= 4; });
}

uint32_t scaleOf(double factor) { return static_cast<uint32_t>(std::lround(factor * ZR_SCALE_UNITY)); }

Options parse(int argc, char** argv) {
    Options options;
    CLI::App app{
        "zr_play: plays, renders or inspects MOD, S3M and XM modules exactly as the ZR firmware plays them\n"
        "on the STM32F4, through the real player on a simulated chip. Without --output it plays live\n"
        "on the sound device (keys on a terminal: space pauses and resumes, the left and right arrows go\n"
        "to the previous and next order position, q goes to the next module or quits, Ctrl-C quits).\n"
        "Several modules play or render one after another."};
    app.footer(EXIT_STATUS_HELP);
    app.add_option("MODULE", options.modules, "The MOD, S3M or XM files")->required()->type_name("MODULE");
    auto* output =
        app.add_option("-o,--output", options.output,
                       "Write the DAC output ((dac - 2048) x 16, 16-bit stereo, 41,016 Hz) to FILE instead of "
                       "playing it; the extension chooses the format: .wav, .flac, .ogg (Vorbis), .aiff, .raw. - is "
                       "standard output (a WAV, or raw with --raw). With several modules: a folder (NAME.wav each) "
                       "or a name holding %n for each module's name")
            ->type_name("FILE");
    bool onceFlag = false;
    auto* once = app.add_flag("--once", onceFlag,
                              "Play the song once and stop at its end, or where it first comes "
                              "back to a row it has played (default)");
    auto* loop = app.add_flag("--loop", options.loop, "Repeat the song without end");
    once->excludes(loop);
    app.add_option("-t,--seconds", options.seconds, "Stop after N seconds of output")
        ->type_name("N")
        ->check(secondsValidator());
    auto* trace =
        app.add_option("--trace", options.trace,
                       "Write one line per row played to FILE: frame<TAB>order<TAB>pattern<TAB>row, frame being "
                       "the index of the row's first output frame (%n: the module's name; - is standard output)")
            ->type_name("FILE");
    app.add_flag("--cues", options.cues,
                 "Print each cue of the song as it is played (MOD and XM E0x, S3M Zxx): cue<TAB>frame<TAB>seconds<TAB>"
                 "order<TAB>pattern<TAB>row<TAB>value, on standard output (standard error where the sound or "
                 "the trace goes there)");
    auto* info = app.add_flag("--info", options.info,
                              "Print key: value lines about the module (file size, format, tracker, title, "
                              "channels, orders, patterns, duration played once, each sample or instrument) "
                              "and exit");
    info->excludes(loop);
    app.add_flag("-q,--quiet", options.quiet, "No status line, progress or closing line");
    app.add_flag("-f,--force", options.force, "Write over an output file that exists (never over the module)");
    app.add_flag("--raw", options.raw, "Write headerless 16-bit little-endian PCM, left then right");
    bool exact = ZR_EXACT;
    app.add_flag("--exact", exact,
                 "Play as ProTracker and Scream Tracker 3 do: tick lengths that do not drift, pitch from the "
                 "trackers' clocks, their pan laws, a louder output rounded to the 12 bits (the firmware's "
                 "-DZR_EXACT=ON build)");
    double gainDb = 0;
    auto* gain = app.add_option("--gain", gainDb,
                                "Raise or lower the output by DB decibels (-60 to 30; the chip's own level is fixed, "
                                "and 0, the default, gives exactly the DAC's values)")
                     ->type_name("DB")
                     ->check(gainValidator());
    std::string solo, mute;
    app.add_option("--solo", solo, "Hear only these channels (counted from 1: 1,3 or 2-4)")
        ->type_name("LIST")
        ->check(channelListValidator("--solo"));
    app.add_option("--mute", mute, "Silence these channels (counted from 1: 1,3 or 2-4); they play on unheard")
        ->type_name("LIST")
        ->check(channelListValidator("--mute"));
    double start = 0, volume = 64;
    auto* startOption =
        app.add_option("--start", start, "Start at order position ORDER (counted from 0) instead of the first")
            ->type_name("ORDER")
            ->check(wholeNumberValidator("--start takes an order position from 0 (such as 3)", 0, UINT_MAX));
    auto* volumeOption =
        app.add_option("--volume", volume,
                       "The song's volume in the player, 0 to 64 (64, the default, leaves it as it is)")
            ->type_name("0..64")
            ->check(wholeNumberValidator("--volume takes a whole number from 0 to 64", 0, 64));
    double tempo = 1, pitch = 1;
    auto* tempoOption =
        app.add_option("--tempo", tempo,
                       "Play the song X times as fast, 0.25 to 4 (its ticks shortened, its pitch as it is)")
            ->type_name("X")
            ->check(scaleValidator("--tempo"));
    auto* pitchOption =
        app.add_option("--pitch", pitch,
                       "Play the song's notes X times as high, 0.25 to 4 (2: an octave up), at its own tempo")
            ->type_name("X")
            ->check(scaleValidator("--pitch"));
    parseCommandLine(app, PROGRAM, argc, argv);
    if (tempoOption->count() != 0) options.tempoScale = scaleOf(tempo);
    if (pitchOption->count() != 0) options.pitchScale = scaleOf(pitch);
    for (const auto* named : {output, trace}) {
        if (named->count() != 0 && named->as<std::string>().empty()) {
            usageError(named->get_name() + " takes a file name (or - for standard output), not an empty one");
        }
    }
    if (gain->count() != 0) {
        options.gain = gainFactor(gainDb);
        options.gainText = gain->as<std::string>();
    }
    if (!solo.empty()) options.soloChannels = channelMask(solo);
    if (!mute.empty()) options.mutedChannels = *channelMask(mute);
    if (startOption->count() != 0) options.startOrder = static_cast<unsigned>(start);
    if (volumeOption->count() != 0) options.volume = static_cast<unsigned>(volume);
    if (options.info && (!options.output.empty() || !options.trace.empty())) {
        usageError("--info prints the module's lines only: leave out --output and --trace");
    }
    if (options.loop && options.seconds == 0 && !options.output.empty()) {
        usageError("--loop with --output needs --seconds N (the file would never end)");
    }
    if (options.raw && options.output.empty()) usageError("--raw needs --output FILE or -o -");
    return options;
}

}  // namespace

// --exact in a default build: the exact option's build of this program, zr_play_exact beside it,
// takes over with the same arguments but that one.
void runExactBuildIfAsked(int argc, char** argv) {
    if constexpr (ZR_EXACT) return;
    std::vector<char*> args{argv[0]};
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        if (!asked && std::strcmp(argv[i], "--exact") == 0) {
            asked = true;
            continue;
        }
        if (std::strcmp(argv[i], "--") == 0) {
            args.insert(args.end(), argv + i, argv + argc);
            break;
        }
        args.push_back(argv[i]);
    }
    if (!asked) return;
    args.push_back(nullptr);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path exact = (error ? fs::path(argv[0]) : self).parent_path() / "zr_play_exact";
    execv(exact.c_str(), args.data());
    fail(EXIT_FILE, "--exact needs " + exact.string() + " (the exact option's build): " + std::strerror(errno));
}

int main(int argc, char** argv) try {
    runExactBuildIfAsked(argc, argv);
    const Options options = parse(argc, argv);
    const std::vector<Job> jobs = jobsFor(options);
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return playAll(options, jobs);
} catch (const JobFailed& failed) {
    return failed.status;
}
