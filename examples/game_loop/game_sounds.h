// The example game's sound effect, a short blip (say, a coin picked up): a square wave of
// falling pitch and level, as signed 8-bit bytes in flash. Shared with the example's tests.
#pragma once

#include <array>
#include <cstdint>

#include "modplayer_lolevel/stm32_zr_mod_global.h"

namespace game {

inline constexpr uint32_t BLIP_BYTES = 2048;  // 50 ms at one byte per frame

constexpr std::array<uint8_t, BLIP_BYTES> makeBlip() {
    std::array<uint8_t, BLIP_BYTES> bytes{};
    for (uint32_t i = 0; i < BLIP_BYTES; ++i) {
        const uint32_t halfWave = 8 + i / 64;                                    // the pitch falls
        const int32_t level = 100 - static_cast<int32_t>(i * 100 / BLIP_BYTES);  // and so does the level
        bytes[i] = static_cast<uint8_t>(((i / halfWave) & 1u) != 0 ? level : -level);
    }
    return bytes;
}

inline constexpr std::array<uint8_t, BLIP_BYTES> BLIP = makeBlip();

// At one byte per frame, volume 48, in the centre.
constexpr ZR_Effect_t blipEffect() { return ZR_Effect_t{BLIP.data(), BLIP_BYTES, 0, 0, 1024, 48, 64, 0}; }

}  // namespace game
