// The MOD pattern decoder and the sequencer's row and tick commands, fed with arbitrary cells:
// the input's first two bytes choose the channel count (1..14), the number of patterns (1..4)
// and the loop flag; the rest are the cells of those patterns (missing bytes are 0). A fixed,
// well-formed header with a few short samples goes around them, the last sample stored last in
// the image. The module is loaded with ZR_MOD_Init and then played tick by tick with
// ZR_MOD_Play, each tick mixing a few frames with ZR_MOD_Mixer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_loaders.h"

namespace {

struct SampleSpec {
    uint16_t words;
    uint8_t fineTune;
    uint8_t volume;
    uint16_t loopStartWords;
    uint16_t loopWords;
};

// Looped and unlooped samples, a two-byte one, an empty slot, extreme fine-tunes, and an
// unlooped sample stored last so that its stop frame meets the end of the image.
constexpr SampleSpec SAMPLES[] = {
    {16, 0, 64, 0, 16}, {50, 7, 40, 0, 0}, {1, 8, 64, 0, 0},  {8, 15, 64, 2, 2},
    {0, 0, 64, 0, 0},   {3, 3, 20, 0, 1},  {20, 0, 64, 0, 0},
};
constexpr unsigned MAX_TICKS = 3000;
constexpr uint16_t FRAMES_PER_TICK = 24;

void put16be(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t channels = static_cast<uint8_t>(1 + data[0] % 14);
    const uint8_t patterns = static_cast<uint8_t>(1 + (data[1] & 3));
    const uint8_t loop = data[1] >> 7;
    const size_t patternBytes = size_t{patterns} * channels * 256;

    std::vector<uint8_t> image(1084 + patternBytes);
    std::memcpy(image.data(), "zr fuzz cells", 13);
    for (size_t n = 0; n < std::size(SAMPLES); ++n) {
        const size_t h = 20 + 30 * n;
        put16be(image, h + 22, SAMPLES[n].words);
        image[h + 24] = SAMPLES[n].fineTune;
        image[h + 25] = SAMPLES[n].volume;
        put16be(image, h + 26, SAMPLES[n].loopStartWords);
        put16be(image, h + 28, SAMPLES[n].loopWords);
    }
    image[950] = patterns;
    image[951] = 127;
    for (uint8_t i = 0; i < patterns; ++i) image[952 + i] = i;
    if (channels == 4) std::memcpy(&image[1080], "M.K.", 4);
    else if (channels < 10) {
        image[1080] = static_cast<uint8_t>('0' + channels);
        std::memcpy(&image[1081], "CHN", 3);
    } else {
        image[1080] = '1';
        image[1081] = static_cast<uint8_t>('0' + channels - 10);
        std::memcpy(&image[1082], "CH", 2);
    }
    std::memcpy(&image[1084], data + 2, std::min(size - 2, patternBytes));
    // Sample data: full-scale edges, so that interpolation and volume meet their extremes.
    for (const SampleSpec& s : SAMPLES)
        for (unsigned i = 0; i < 2u * s.words; ++i)
            image.push_back(static_cast<uint8_t>(i & 1 ? 0x80 : 0x7F) + (i & 6));

    zr_hostile::clearEngineRecords();
    // Reads past the image must leave the allocation: hand the engine a copy of exactly its size.
    std::vector<uint8_t> exact(image);
    exact.shrink_to_fit();
    ZR_MOD_File file{exact.data(), static_cast<uint32_t>(exact.size())};
    if (ZR_MOD_Init(&file) != 0) zr_fuzz::fail("well-formed module refused");
    for (unsigned t = 0; t < MAX_TICKS; ++t) {
        if (ZR_MOD_Play(&file, loop) != 0) break;
        const uint16_t frames = std::min<uint16_t>(
            FRAMES_PER_TICK, Mod_player.samplesPerTick ? Mod_player.samplesPerTick : FRAMES_PER_TICK);
        zr_fuzz::mixAndCheck(MODPLAYER_ENGINE_MOD, &file, frames, ZR_MOD_Mixer);
        if (Mod_player.row > 64) zr_fuzz::fail("row beyond the pattern", Mod_player.row);
        if (Mod_player.orderIndex >= Mod.songLength) zr_fuzz::fail("position beyond the song", Mod_player.orderIndex);
    }
    return 0;
}
