// Support for the tests that run the host programs: running a program, reading a WAV back,
// building small MOD files, listing the shared modules, and the loudness envelopes by which
// the audio is held against libopenmpt's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef ZR_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

#include "support/mod_builder.h"
#include "support/test_files.h"

namespace zr_tools_test {

struct RunResult {
    int status = -1;  // exit status; 128 + the signal's number for a program a signal ended, as a
                      // shell shows it; -1 when it did not start
    std::string out;
    std::string err;
};

// Longest a program may run before it is taken to hang.
inline constexpr std::chrono::seconds RUN_TIMEOUT{180};

// Runs `program` with `args`; `env` entries NAME=VALUE are added to (or replace in) the
// environment.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

// Where a program's standard output goes: a file read back into `out`, a device that is always
// full, or a pipe whose reader has already gone.
enum class StdoutTo { Captured, FullDevice, ClosedPipe };
RunResult runWithStdout(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, StdoutTo stdoutTo);

// As run(), and Ctrl-C (SIGINT), or another `signal`, reaches the program `after` it started.
RunResult runInterrupted(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::milliseconds after, int signal = SIGINT);

// Keys typed at a terminal `after` the program started.
struct TimedKeys {
    std::chrono::milliseconds after;
    std::string keys;
};
// As run(), with standard input a terminal (a pseudo-terminal) on which `keys` are typed; with
// `errorsOnTerminal` standard error goes to that terminal too, and `err` is what it showed.
RunResult runWithKeys(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::vector<TimedKeys>& keys,
                      bool errorsOnTerminal = false);

// The path of a program on PATH, empty when there is none.
std::string findProgram(const std::string& name);

std::vector<std::string> lines(const std::string& text);

// The `key: value` lines of zr_play --info, by key.
std::map<std::string, std::string> infoLines(const std::string& out);

struct Wav {
    bool ok = false;
    std::string error;
    int rate = 0;
    int channels = 0;
    int format = 0;                // libsndfile's SF_FORMAT_* bits
    std::vector<int16_t> samples;  // interleaved
    uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};
Wav readWav(const std::filesystem::path& path);

using zr_test::readFile;
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A 4-channel "M.K." module titled "zr fixture" with `patterns` empty patterns and one sample
// (number 1): a 32-byte square wave at volume 64, looped over all of it. Cells are set with
// the builder's at().
zr_test::ModBuilder squareSong(std::vector<uint8_t> orders, uint8_t patterns);
using zr_test::effect;
using zr_test::ModBuilder;
using zr_test::ModCell;
using zr_test::note;

// The module files in the shared folder (empty when it is absent), sorted by name.
std::vector<std::filesystem::path> sharedModules();

// The cases of a suite over the shared modules: those that `keep` accepts (all without it), or
// one empty path when there are none, a case that skips with the reason.
std::vector<std::filesystem::path> sharedModuleCases(
    const std::function<bool(const std::filesystem::path&)>& keep = {});

// A case's name: the module's file name with every character other than a letter or digit as
// '_', or NoSharedModules for the placeholder.
inline std::string caseName(const ::testing::TestParamInfo<std::filesystem::path>& info) {
    if (info.param.empty()) return "NoSharedModules";
    return zr_test::testName(info.param.filename().string());
}

// Mono RMS of interleaved 16-bit stereo per window of `window` frames; a last partial window is
// left out.
std::vector<double> envelope(const std::vector<int16_t>& stereo, size_t window);

// Pearson correlation of the first min(a.size(), b.size()) values; 0 when fewer than two or
// either side is constant.
double correlation(const std::vector<double>& a, const std::vector<double>& b);

#ifdef ZR_HAVE_OPENMPT
// libopenmpt set to render as close to this player as it offers: the song repeated for ever,
// linear interpolation, no volume ramping, no Amiga resampler emulation.
inline void renderLikeOurPlayer(openmpt::module& module) {
    module.set_repeat_count(-1);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.ctl_set_boolean("render.resampler.emulate_amiga", false);
}
#endif

// Order list of a module file as its engine plays it: MOD bytes 952.. (song length at 950);
// S3M the header's list without the 254 and 255 entries.
// (An XM file, told by its header, gives its own order table.)
std::vector<uint8_t> playedOrders(const std::vector<uint8_t>& bytes, bool s3m);

}  // namespace zr_tools_test
