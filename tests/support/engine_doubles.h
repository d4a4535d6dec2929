// Doubles of the MOD and S3M engines, for suites that link the player control without the
// engines (zr_player_core). Each double counts its calls and answers as the test sets; until a
// test sets otherwise both engines refuse every module, so nothing is ever played or mixed.
#pragma once

#include <string>
#include <vector>

#include "stm32_zr_modplayer.h"

namespace zr_test {

struct EngineDouble {
    uint8_t initResult = 1;
    uint8_t playResult = 0;
    int initCalls = 0;
    int playCalls = 0;
    int mixerCalls = 0;
    std::vector<int> playAtFrame;  // frames already mixed when each tick began
    uint8_t lastLoopFlag = 0;
    ZR_MOD_File* lastFile = nullptr;
};

extern EngineDouble modEngine;
extern EngineDouble s3mEngine;
extern std::vector<std::string> callOrder;  // "MOD init", "S3M init", in the order called
extern int framesMixed;                     // by either double, each a frame of 2048, 2048

// Both doubles back to their first answers, the records empty.
void resetEngineDoubles();

}  // namespace zr_test
