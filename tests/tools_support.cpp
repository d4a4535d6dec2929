#include "tools_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <thread>

extern char** environ;

namespace zr_tools_test {

namespace fs = std::filesystem;

namespace {

// This process's environment with the NAME=VALUE entries of `env` added or replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Whole names are compared, up to the first '=', so an override of PATH leaves PATHEXT
        // alone. Inherited entries that are overridden are dropped, since a name listed twice
        // would leave it to the program's lookup which value counts.
        const bool replaced =
            std::any_of(env.begin(), env.end(), [&](const std::string& o) { return o.substr(0, o.find('=')) == name; });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

// The argument and environment vectors of a program to be spawned, beside the strings they
// point into (so the record is neither copied nor moved).
struct SpawnVectors {
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;

    SpawnVectors(const std::string& program, const std::vector<std::string>& extraArgs,
                 const std::vector<std::string>& extraEnv)
        : args{program}, env(environmentWith(extraEnv)) {
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // Pointers are taken only once the vector is complete: growing it later would move the
        // strings, and a short string keeps its characters inside the object itself.
        for (auto& a : args) argv.push_back(a.data());
        // The null pointer marks the end of the array for posix_spawn, which is given no count;
        // envp ends the same way.
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // A copy's argv and envp would still point into the strings of the object it was copied from.
    SpawnVectors(const SpawnVectors&) = delete;
    SpawnVectors& operator=(const SpawnVectors&) = delete;
};

// Where a spawned program's standard output and error go: two files in a folder of their own,
// read back into the result once it has ended.
struct OutputFiles {
    // Declared before the two paths because their initialisers use it, and members are initialised
    // in order of declaration.
    TempDir dir;
    const std::string out = (dir / "stdout").string();
    const std::string err = (dir / "stderr").string();

    void addOut(posix_spawn_file_actions_t& actions) const { addFile(actions, STDOUT_FILENO, out); }
    void addErr(posix_spawn_file_actions_t& actions) const { addFile(actions, STDERR_FILENO, err); }
    static void addFile(posix_spawn_file_actions_t& actions, int fd, const std::string& path) {
        // The child opens the file itself before the program starts. A file takes the output
        // without a reader, whereas a pipe that nobody drains would fill up and block the child.
        posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
};

// Waits for `pid` to end, calling `whileRunning` with the time since `started` every 2 ms. A
// program that hangs is killed after RUN_TIMEOUT, so that the test fails instead of waiting for
// ever; the answer says whether that happened.
template <class WhileRunning>
bool waitFor(pid_t pid, int& status, std::chrono::steady_clock::time_point started, WhileRunning whileRunning) {
    // With WNOHANG, waitpid answers 0 while the child still runs and its pid once it has ended, at
    // which point status is filled in. A program that ends before the first poll never causes a
    // call of whileRunning.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        whileRunning(elapsed);
        if (elapsed > RUN_TIMEOUT) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie remains, and sets status to death by
            // signal, which callers report as -1.
            waitpid(pid, &status, 0);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The status as a shell shows it: the exit status, or 128 + the signal that ended the program.
int shellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

RunResult spawnAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, std::chrono::milliseconds after, int signal,
                       StdoutTo stdoutTo) {
    const OutputFiles files;
    const SpawnVectors spawn(program, args, env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (stdoutTo == StdoutTo::FullDevice) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else if (stdoutTo == StdoutTo::ClosedPipe && ::pipe(pipeEnds) == 0) {
        ::close(pipeEnds[0]);  // the reader is gone before the program writes
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else {
        files.addOut(actions);
    }
    files.addErr(actions);
    // SIGPIPE at its default, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (spawned != 0) {
        result.err = "cannot start " + program + ": " + std::strerror(spawned);
        return result;
    }
    int status = 0;
    bool signalled = false;
    const bool timedOut = waitFor(pid, status, std::chrono::steady_clock::now(), [&](auto elapsed) {
        if (!signalled && after != std::chrono::milliseconds::max() && elapsed > after) {
            kill(pid, signal);
            signalled = true;
        }
    });
    result.status = shellStatus(status);
    if (stdoutTo == StdoutTo::Captured) result.out = zr_test::readText(files.out);
    result.err = zr_test::readText(files.err);
    if (timedOut) result.err += "\n(stopped after " + std::to_string(RUN_TIMEOUT.count()) + " s)";
    return result;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return spawnAndWait(program, args, env, std::chrono::milliseconds::max(), SIGINT, StdoutTo::Captured);
}

RunResult runWithStdout(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, StdoutTo stdoutTo) {
    return spawnAndWait(program, args, env, std::chrono::milliseconds::max(), SIGINT, stdoutTo);
}

RunResult runInterrupted(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::milliseconds after, int signal) {
    return spawnAndWait(program, args, env, after, signal, StdoutTo::Captured);
}

RunResult runWithKeys(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::vector<TimedKeys>& keys, bool errorsOnTerminal) {
    RunResult result;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        result.err = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return result;
    }
    const OutputFiles files;
    const SpawnVectors spawn(program, args, env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
    files.addOut(actions);
    if (errorsOnTerminal) {
        posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    } else {
        files.addErr(actions);
    }
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (spawned != 0) {
        ::close(master);
        result.err = "cannot start " + program + ": " + std::strerror(spawned);
        return result;
    }
    size_t next = 0;
    int status = 0;
    std::string terminal;  // what the program wrote to the terminal
    auto readTerminal = [&] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            terminal.append(buffer, static_cast<size_t>(n));
        }
    };
    waitFor(pid, status, std::chrono::steady_clock::now(), [&](auto elapsed) {
        readTerminal();
        if (next < keys.size() && elapsed >= keys[next].after) {
            [[maybe_unused]] const ssize_t w = ::write(master, keys[next].keys.data(), keys[next].keys.size());
            ++next;
        }
    });
    readTerminal();
    ::close(master);
    result.status = shellStatus(status);
    result.out = zr_test::readText(files.out);
    result.err = errorsOnTerminal ? terminal : zr_test::readText(files.err);
    return result;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    // The first directory that matches wins. An empty entry in PATH yields the bare name, which is
    // looked up in the current directory.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two entries and "" gives none, while
    // blank lines in between are kept.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

Wav readWav(const fs::path& path) {
    Wav wav;
    // libsndfile expects the format field to be zero when a file is opened for reading, so the
    // record is cleared first.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // There is no handle after a failed open, and passing null asks for the error of that last
        // open.
        wav.error = sf_strerror(nullptr);
        return wav;
    }
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    wav.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    // sf_readf_short counts frames, not single samples: 820312 stereo frames fill 1640624 values,
    // yet the count to compare is 820312.
    const sf_count_t got = sf_readf_short(file, wav.samples.data(), info.frames);
    sf_close(file);
    wav.ok = got == info.frames;
    if (!wav.ok) wav.error = "short read";
    return wav;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zr_tools_test.XXXXXX").string();
    // mkdtemp creates the directory and replaces the X characters in place, which is why the
    // pattern is writable and is stored only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {
constexpr size_t SQUARE_BYTES = 32;
}  // namespace

zr_test::ModBuilder squareSong(std::vector<uint8_t> orders, uint8_t patterns) {
    zr_test::ModSampleDesc square;
    square.name = "square";
    // As signed bytes, 0x40 is 64 and 0xC0 is -64, so the wave is 16 bytes high and 16 bytes low,
    // centred on zero.
    for (size_t i = 0; i < SQUARE_BYTES; ++i)
        square.data.push_back(static_cast<int8_t>(i < SQUARE_BYTES / 2 ? 0x40 : 0xC0));
    square.volume = 64;
    square.loopLengthBytes = SQUARE_BYTES;
    zr_test::ModBuilder song(4);
    song.title("zr fixture").orders(std::move(orders)).storedPatterns(patterns).sample(1, square);
    zr_test::ModSampleDesc empty;
    empty.volume = 0;
    for (uint8_t n = 2; n <= 31; ++n) song.sample(n, empty);
    return song;
}

std::vector<fs::path> sharedModules() { return zr_test::moduleFilesIn(ZR_SHARED_MODULES); }

std::vector<fs::path> sharedModuleCases(const std::function<bool(const fs::path&)>& keep) {
    std::vector<fs::path> files;
    for (const fs::path& f : sharedModules()) {
        // An empty std::function converts to false, so it is never called; calling it would throw.
        if (!keep || keep(f)) files.push_back(f);
    }
    if (files.empty()) files.push_back({});
    return files;
}

std::map<std::string, std::string> infoLines(const std::string& out) {
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines(out)) {
        // Splits at the first colon followed by a space, so "title: a: b" gives the value "a: b".
        // Lines without that pair are skipped, and a repeated key keeps its last value.
        const auto colon = line.find(": ");
        if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return keys;
}

std::vector<double> envelope(const std::vector<int16_t>& stereo, size_t window) {
    std::vector<double> rms;
    const size_t frames = stereo.size() / 2;
    // With 10 frames and a window of 4 this gives two values and drops the last 2 frames. The
    // window must be above zero, or start would not advance.
    for (size_t start = 0; start + window <= frames; start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double mono = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0;
            sum += mono * mono;
        }
        rms.push_back(std::sqrt(sum / window));
    }
    return rms;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    // Subtracting the means and dividing by both spreads makes the result independent of level:
    // for 1, 2, 3 against 2, 4, 6 the sums are 4, 2 and 8, and 4 / sqrt(16) is 1.
    const double ma = std::accumulate(a.begin(), a.begin() + n, 0.0) / n;
    const double mb = std::accumulate(b.begin(), b.begin() + n, 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

std::vector<uint8_t> playedOrders(const std::vector<uint8_t>& bytes, bool s3m) {
    std::vector<uint8_t> orders;
    static constexpr char XM_ID[] = "Extended Module: ";
    if (bytes.size() >= 336 && std::equal(XM_ID, XM_ID + 17, bytes.begin())) {  // an XM: its song length and table
        orders.assign(bytes.begin() + 80, bytes.begin() + 80 + std::min<size_t>(bytes[64] | (bytes[65] << 8), 256));
        return orders;
    }
    if (!s3m) {
        if (bytes.size() < 1080) return orders;
        orders.assign(bytes.begin() + 952, bytes.begin() + 952 + std::min<uint8_t>(bytes[950], 128));
        return orders;
    }
    if (bytes.size() < 96) return orders;
    const size_t count = bytes[32] | (bytes[33] << 8);
    for (size_t i = 0; i < count && 96 + i < bytes.size(); ++i) {
        if (bytes[96 + i] < 254) orders.push_back(bytes[96 + i]);
    }
    return orders;
}

}  // namespace zr_tools_test
