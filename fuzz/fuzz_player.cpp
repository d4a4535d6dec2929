// Arbitrary bytes offered to the player as a module, as zr_play or a firmware built with any
// song would offer them: ZR_Modplayer_PlaySingle, and when an engine accepts the image, the
// player's work function and the output interrupt for a bounded stretch of output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hostile_play.h"

namespace {

// 2^17 frames, about 3.2 s of output: at the fastest pace (speed 1, tempo 255) that is 326
// rows, five whole patterns, and far more patterns when breaks or jumps move on early.
constexpr uint64_t FRAME_BUDGET = uint64_t{1} << 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    ZR_MOD_File file{data, static_cast<uint32_t>(size)};
    const zr_hostile::PlayResult r = zr_hostile::playBounded(&file, FRAME_BUDGET);
    if (r.fault != zr_hostile::Fault::None) {
        std::fprintf(stderr, "zr fuzz: %s (engine %u, after %llu frames, %llu ticks)\n", zr_hostile::faultName(r.fault),
                     r.engine, static_cast<unsigned long long>(r.framesMixed),
                     static_cast<unsigned long long>(r.ticks));
        std::abort();
    }
    return 0;
}
