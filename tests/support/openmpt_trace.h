// Black-box reference: what libopenmpt plays for a module, as a sequence of row visits.
// Engine-neutral: the MOD and the S3M suites both compare their engine's row sequence with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr_test {

// One row as a player visits it: the output frame at which the row starts, its order position,
// the pattern played there and the row number.
struct RowVisit {
    uint64_t frame = 0;
    int order = 0;
    int pattern = 0;
    int row = 0;
};

// The frame rate at which the reference renders: the nearest whole rate to the chip's
// 41,015.625 Hz.
inline constexpr int OPENMPT_TRACE_RATE = 41016;

struct OpenmptTrace {
    bool available = false;      // false when the build has no libopenmpt
    bool loaded = false;         // false when libopenmpt refused the bytes
    std::string error;           // why, when not loaded
    std::vector<RowVisit> rows;  // every row visit, in play order, until the song ends
    uint64_t totalFrames = 0;    // frames rendered until the song ended
};

// Whether the tests were built with libopenmpt.
bool openmptAvailable();

// Loads `bytes`, renders the song once at OPENMPT_TRACE_RATE with linear interpolation
// (interpolation filter length 2) and records each row visit until libopenmpt reports the end
// of the song (its own end: the last order played out, or a return to a row already played).
// The row at which libopenmpt would go on after the end (a row already visited) is not listed.
// `resolution` is the number of frames rendered per step; a row's frame is known to within it.
// `maxFrames` bounds the rendering (0: 30 minutes of output).
OpenmptTrace openmptTrace(const std::vector<uint8_t>& bytes, int resolution = 16, uint64_t maxFrames = 0);

}  // namespace zr_test
