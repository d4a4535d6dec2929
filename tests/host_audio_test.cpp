// Live output when SDL is not installed: the sound device is refused with the library's name,
// as the programs report a missing device, and the rest of the live calls do nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zr_host_audio.h"

namespace {

TEST(LiveAudioWithoutSdl, OpenFailsNamingTheLibraryAndTheOtherCallsDoNothing) {
    zr_host::LiveAudio audio;
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second open meets the same refusal
        std::string error;
        EXPECT_FALSE(audio.open(error));
        EXPECT_NE(error.find("libzr-no-such-sdl.so.0"), std::string::npos) << error;
    }
    const int16_t frames[4] = {1, 2, 3, 4};
    audio.queue(frames, 2);
    audio.pause(true);
    audio.clear();
    EXPECT_EQ(audio.queuedFrames(), 0u);
    audio.waitBelow(0);
    audio.close();
}

}  // namespace
