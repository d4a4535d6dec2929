// The tag at offset 1080 of a MOD that names its channel count. Header only and free of the
// heap, so that the Cortex-M4 bench builds its modules with it as the tests do.
#pragma once

#include <cstdint>
#include <cstring>

namespace zr_test {

// "M.K." for 4 channels, "nCHN" for 1 to 9, "nnCH" from 10.
inline void writeModTag(char* out, uint8_t channels) {
    if (channels == 4) {
        std::memcpy(out, "M.K.", 4);
    } else if (channels < 10) {
        out[0] = static_cast<char>('0' + channels);
        std::memcpy(out + 1, "CHN", 3);
    } else {
        out[0] = static_cast<char>('0' + channels / 10);
        out[1] = static_cast<char>('0' + channels % 10);
        std::memcpy(out + 2, "CH", 2);
    }
}

}  // namespace zr_test
