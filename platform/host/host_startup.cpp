// Host start-up of the demo firmware (tracker_fw on the simulated chip), of the examples and of
// any program built as firmware is: what the chip's reset entry is to the board. Before the
// program's own main() runs, it takes the output options, brings the simulated chip out of reset
// and starts the TIM7 interrupt on a thread of its own; main() then runs as it is, and usually
// never returns: the process ends here, after one of the main loop's work steps, once the
// requested seconds of output have been delivered. What it needs to know of the main loop comes
// from the program's main-loop side (zr_host_startup.h).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zr_cli.h"
#include "zr_exit_status.h"
#include "zr_host_audio.h"
#include "zr_host_startup.h"
#include "zr_sim.h"

namespace {

constexpr double DEFAULT_FILE_SECONDS = 30.0;
constexpr size_t BATCH_FRAMES = 1024;

// Where the DAC output goes. Filled on the interrupt thread, closed on the main thread after the
// interrupt thread has ended.
struct Output {
    zr_host::SoundFileWriter file;
    zr_host::LiveAudio live;
    bool toFile = false;
    std::string path;
    double gain = 1.0;
    zr_host::PcmFrames batch;

    void flush() {
        const size_t frames = batch.size() / 2;
        if (frames == 0) return;
        // The gain scales the host's output only (1 leaves the DAC's values as they are).
        zr_host::applyGain(batch.data(), batch.size(), gain);
        if (toFile) {
            file.write(batch.data(), frames);
        } else {
            live.queue(batch.data(), frames);
            live.waitBelow(zr_host::LIVE_QUEUE_FRAMES);
        }
        batch.clear();
    }
    void take(uint16_t left, uint16_t right) {
        batch.push_back(zr_host::pcmFromDac(left));
        batch.push_back(zr_host::pcmFromDac(right));
        if (batch.size() >= 2 * BATCH_FRAMES) flush();
    }
};

Output output;
zr_sim::InterruptThread interrupt;
uint64_t periodLimit = 0;                    // 0: for ever
volatile std::sig_atomic_t interrupted = 0;  // Ctrl-C or SIGTERM (its number): finish what is written, then end
std::string program = "firmware";            // the program's file name, which its messages start with

[[noreturn]] void finish() {
    if (interrupted) interrupt.stop();
    interrupt.join();
    output.flush();
    // A file render ended by a signal exits as the shell shows a program that signal ended (130 for Ctrl-C).
    int status = interrupted && output.toFile ? 128 + interrupted : zr_host::EXIT_DONE;
    if (output.toFile) {
        std::string error;
        if (!output.file.close(error)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program.c_str(), output.path.c_str(), error.c_str());
            status = zr_host::EXIT_FILE;
        }
    } else {
        output.live.drain();
        output.live.close();
    }
    std::fflush(stdout);
    std::exit(status);
}

// After each of the main loop's work steps (zr_sim::setWorkObserver).
void afterWorkStep() {
    if ((periodLimit != 0 && interrupt.periods() >= periodLimit) || interrupted) finish();
}

// The program's arguments. glibc hands them to the functions of .init_array as it hands them to
// main(); this one runs ahead of every other initialisation (its priority), so the start-up below
// finds them whatever the order of the program's files.
int programArgc = 0;
char** programArgv = nullptr;
[[gnu::constructor(101)]] void noteArguments(int argc, char** argv, char**) {
    programArgc = argc;
    programArgv = argv;
}

// Returns only when main() is to run; --help, a usage error or an output that cannot be opened
// end the process here.
bool startUp(int argc, char** argv) {
    if (argc > 0) program = std::filesystem::path(argv[0]).filename().string();
    CLI::App app{program +
                 ": firmware on a simulated STM32F4. What its DAC outputs goes to the sound device, or to\n"
                 "a sound file (16-bit stereo, (dac - 2048) x 16, at 41,016 Hz)."};
    app.footer(zr_host::EXIT_STATUS_HELP);
    std::string path;
    double seconds = 0;
    double gainDb = 0;
    app.add_option("-o,--output", path,
                   "Write the output to FILE instead of playing it; the extension chooses the format (.wav, .flac, "
                   ".ogg, .aiff, .raw); - is standard output (WAV)")
        ->type_name("FILE");
    app.add_option("-t,--seconds", seconds,
                   "Stop after N seconds of output (default: 30 with --output, for ever when playing)")
        ->type_name("N")
        ->check(zr_host::secondsValidator());
    app.add_option("--gain", gainDb,
                   "Raise or lower the host's output by DB decibels (-60 to 30; the DAC's own values stay as "
                   "they are on the chip); 0 by default")
        ->type_name("DB")
        ->check(zr_host::gainValidator());
    zr_host::parseCommandLine(app, program.c_str(), argc, argv);
    output.gain = zr_host::gainFactor(gainDb);

    output.toFile = !path.empty();
    output.path = path;
    std::string error;
    if (output.toFile) {
        const auto format = zr_host::formatForName(path);
        if (!format) {
            zr_host::usageError(program.c_str(),
                                "cannot write " + path + ": its extension is none of " + zr_host::knownExtensions());
        }
        if (seconds == 0) seconds = DEFAULT_FILE_SECONDS;
        if (!output.file.open(path, *format, error)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program.c_str(), path.c_str(), error.c_str());
            std::exit(zr_host::EXIT_FILE);
        }
    } else if (!output.live.open(error)) {
        std::fprintf(stderr, "%s: no sound device (%s); use --output FILE.wav to write the sound to a file\n",
                     program.c_str(), error.c_str());
        std::exit(zr_host::EXIT_NO_SOUND_DEVICE);
    }
    periodLimit = zr_host::framesForSeconds(seconds);
    output.batch.reserve(2 * BATCH_FRAMES);
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int number) { interrupted = number; });

    zr_sim::reset();  // power-on state of every register
    zr_sim::setWorkObserver(afterWorkStep);
    interrupt.start(
        zr_sim::InterruptThread::Pacing::Gated, [](uint16_t left, uint16_t right) { output.take(left, right); },
        periodLimit, zr_host_startup::mainLoopAhead);
    return true;
}

// The last of this file's initialisations, so everything above is set up when it runs.
[[maybe_unused]] const bool startedUp = startUp(programArgc, programArgv);

}  // namespace
