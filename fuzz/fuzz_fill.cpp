// Arbitrary bytes offered to the player as a module, played once through ZR_Modplayer_PlayDo and
// once through ZR_Modplayer_Fill (the block mixers): the two must make the very same frames, each
// within the mixers' level budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hostile_play.h"

namespace {

// 2^16 frames, 1.6 s of output, twice.
constexpr uint64_t FRAME_BUDGET = uint64_t{1} << 16;

bool withinBudget(uint32_t frame) {
    for (const uint32_t v : {frame >> 16, frame & 0xFFFF}) {
        if (v < zr_hostile::OUTPUT_MIN || v > zr_hostile::OUTPUT_MAX) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    ZR_MOD_File file{data, static_cast<uint32_t>(size)};
    const std::vector<uint32_t> done = zr_hostile::dacFrames(&file, FRAME_BUDGET, false);
    if (done.empty()) return 0;
    const std::vector<uint32_t> filled = zr_hostile::dacFrames(&file, FRAME_BUDGET, true);
    size_t differ = 0;
    while (differ < done.size() && differ < filled.size() && done[differ] == filled[differ]) ++differ;
    if (differ != done.size() || filled.size() != done.size()) {
        std::fprintf(stderr, "zr fuzz: Fill makes other frames than PlayDo from frame %zu (%zu and %zu frames)\n",
                     differ, done.size(), filled.size());
        std::abort();
    }
    for (size_t i = 0; i < done.size(); ++i) {
        if (!withinBudget(done[i])) {
            std::fprintf(stderr, "zr fuzz: frame %zu outside the level budget\n", i);
            std::abort();
        }
    }
    return 0;
}
