// Arbitrary bytes offered to the XM packer and then the XM engine, and (when they start as a
// packed image does) to the XM engine directly; an accepted image plays 64 ticks with frames,
// every voice's sample window checked inside the image after each tick.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "zr_pack.h"

namespace {

[[noreturn]] void fail(const char* what, unsigned a = 0, unsigned b = 0) {
    std::fprintf(stderr, "zr fuzz: %s (%u, %u)\n", what, a, b);
    std::abort();
}

void play(ZR_MOD_File& file) {
    ZR_XM_Reset();
    if (ZR_XM_Init(&file) != XM_LOAD_OK) return;
    if (Xm.songLength == 0 || Xm.playedChannels == 0 || Xm.playedChannels > ZR_MAX_CHANNELS) fail("counts");
    for (int t = 0; t < 64; ++t) {
        if (ZR_XM_Play(&file, 1) != 0) return;
        if (ZR_XM_SamplesPerTick() == 0) fail("a tick of no frames");
        for (int f = 0; f < 16; ++f) {
            ZR_XM_Mixer(&file);
            SoundBuffer.readPos = SoundBuffer.writePos;
        }
        for (unsigned c = 0; c < Xm.playedChannels; ++c) {
            const XM_Voice_t& v = Xm_player.voice[c];
            if (v.length == 0) continue;
            if (uint64_t{v.begin} + v.length > file.size) fail("sample past the image", c, v.begin);
            if (uint64_t{v.loopStart} + v.loopLength > v.length) fail("loop past the sample", c, v.loopStart);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // The engine on the bytes themselves: a packed image, or refused.
    std::vector<uint8_t> copy(data, data + size);
    ZR_MOD_File direct{copy.data(), static_cast<uint32_t>(copy.size())};
    play(direct);
    // The packer, then the engine on what it made.
    std::vector<uint8_t> image;
    if (zr_tools::packXm(data, size, image) != XM_LOAD_OK) return 0;
    ZR_MOD_File packed{image.data(), static_cast<uint32_t>(image.size())};
    if (ZR_XM_Init(&packed) != XM_LOAD_OK) fail("the engine refused the packer's image");
    play(packed);
    return 0;
}
