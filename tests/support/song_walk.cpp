/*
 * Plays a module through the harness and records each row as it starts, until a row comes round
 * again, then compares such a record with the libopenmpt one, visit by visit, in position and in
 * time. The remaining functions supply file names and test names for suites that run once per
 * module.
 */
#include "support/song_walk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "support/player_harness.h"

namespace zr_test {

std::vector<std::string> moduleNamesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& file : moduleFilesIn(folder)) {
        if (lowerExtension(file) == extension) names.push_back(file.filename().string());
    }
    return names;
}

std::string fileParamName(const ::testing::TestParamInfo<std::string>& info) { return testName(info.param); }

EngineTrace traceRowsOnce(ZR_MOD_File* file, const RowSource& source, uint64_t maxFrames) {
    EngineTrace t;
    std::set<std::pair<int, int>> visited;
    HarnessOptions opt;
    opt.maxFrames = maxFrames;
    // Runs after each engine tick; ticks that start no row pass straight through. Returning false
    // makes the harness finish the current tick and then stop the player.
    opt.onTick = [&](uint64_t frame) {
        const std::optional<RowVisit> started = source.rowStarted(frame);
        if (!started) return true;
        const RowVisit& v = *started;
        if (!t.rows.empty()) {
            const RowVisit& prev = t.rows.back();
            if (v.order == prev.order && v.row <= prev.row && source.endsPatternLoop(prev.row)) {
                // A pattern loop replays rows on purpose, so they are forgotten first: jumping
                // from row 7 back to row 4 erases 4 to 7, and the second pass does not count as
                // the song's return.
                for (int r = v.row; r <= prev.row; ++r) visited.erase({v.order, r});
            }
        }
        if (!visited.insert({v.order, v.row}).second) {
            t.returned = true;
            t.endFrame = frame;
            return false;
        }
        t.rows.push_back(v);
        return true;
    };
    const HarnessRun run = harnessPlay(file, opt);
    t.start = run.startResult;
    t.reachedStop = !t.returned && run.finalStatus == MODPLAYER_STOP && !run.stoppedByCallback;
    // After a return, endFrame keeps the repeated row's first frame, since framesMixed also counts
    // the rest of that tick.
    if (!t.returned) t.endFrame = run.framesMixed;
    return t;
}

double expectRowsMatch(const std::string& name, const std::vector<RowVisit>& ours, const std::vector<RowVisit>& ref,
                       double relative, int resolution) {
    // Only visits present in both lists are compared.
    const size_t n = std::min(ours.size(), ref.size());
    size_t mismatches = 0;
    double worst = 0;
    for (size_t i = 0; i < n && mismatches < 5; ++i) {
        const RowVisit& a = ours[i];
        const RowVisit& b = ref[i];
        if (a.order != b.order || a.row != b.row || a.pattern != b.pattern) {
            ADD_FAILURE() << name << " visit " << i << ": ours (" << a.order << "," << a.row << ") pattern "
                          << a.pattern << ", libopenmpt (" << b.order << "," << b.row << ") pattern " << b.pattern;
            ++mismatches;
            continue;
        }
        const double tOurs = a.frame / 41015.625;
        const double tRef = b.frame / double(OPENMPT_TRACE_RATE);
        // The fixed part covers the reference's block size: 16 frames are about 0.39 ms.
        const double tol = relative * tRef + double(resolution) / OPENMPT_TRACE_RATE;
        // The first second is left out because a tiny offset there gives a large ratio.
        if (tRef > 1) worst = std::max(worst, std::abs(tOurs - tRef) / tRef);
        if (std::abs(tOurs - tRef) > tol) {
            ADD_FAILURE() << name << " visit " << i << " (" << a.order << "," << a.row << "): ours at " << tOurs
                          << " s, libopenmpt at " << tRef << " s";
            ++mismatches;
        }
    }
    return worst;
}

}  // namespace zr_test
