// Helpers of the suites that play the shared modules through the player and hold their row
// sequence against libopenmpt's: listing and reading the modules, walking a song's rows once as
// other players do, and comparing two row sequences. Engine-neutral: each suite says how its
// engine starts a row and ends a pattern loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "stm32_zr_modplayer.h"
#include "support/openmpt_trace.h"
#include "support/test_files.h"

namespace zr_test {

// Names of the modules in `folder` whose extension is `extension` (".mod" or ".s3m"), matched
// without regard to case; sorted, empty when the folder is absent.
std::vector<std::string> moduleNamesIn(const std::string& folder, const std::string& extension);

// A test name made of a file name: every character other than a letter or digit becomes '_'.
std::string fileParamName(const ::testing::TestParamInfo<std::string>& info);

// What an engine plays of a module in one pass: every row visit with its first frame, until
// the song ends or comes back to a row it has already played.
struct EngineTrace {
    MOD_FILE_t start = MODFILE_ERROR;
    std::vector<RowVisit> rows;
    uint64_t endFrame = 0;
    bool reachedStop = false;
    bool returned = false;
};

// How a suite's engine shows its rows. `rowStarted` is called after each play step with the
// index of the tick's first frame and gives the row visit that tick starts, if it starts one.
// `endsPatternLoop` tells whether a row of the pattern in play ends a pattern loop that repeats:
// when the song goes back to or before such a row in the same order position, the rows between
// are forgotten, so a loop's repeats are not taken for a return.
struct RowSource {
    std::function<std::optional<RowVisit>(uint64_t tickFrame)> rowStarted;
    std::function<bool(int row)> endsPatternLoop;
};

// Plays `file` once through the player (at most `maxFrames` frames, 0: 30 minutes) and records
// its row visits as above.
EngineTrace traceRowsOnce(ZR_MOD_File* file, const RowSource& source, uint64_t maxFrames = 0);

// Holds our row visits against the reference's, visit by visit: the same order position,
// pattern and row, and the row's start time within `relative` x the reference time plus the
// reference's timing resolution (`resolution` frames). Reports at most five mismatches as
// failures, named by `name`. Returns the largest relative time difference over rows after the
// first second.
double expectRowsMatch(const std::string& name, const std::vector<RowVisit>& ours, const std::vector<RowVisit>& ref,
                       double relative, int resolution);

}  // namespace zr_test
