// Arbitrary bytes offered to the MOD loader (ZR_MOD_Init: mod_loadHeader, mod_loadSamples,
// mod_initVar); an accepted image then has every pattern decoded that its order positions name.
#include "fuzz_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    zr_hostile::clearEngineRecords();
    ZR_MOD_File file{data, static_cast<uint32_t>(size)};
    if (ZR_MOD_Init(&file) != 0) return 0;
    if (!zr_hostile::engineMayAccept(MODPLAYER_ENGINE_MOD, data, size))
        zr_fuzz::fail("MOD engine took an untagged image");
    if (Mod.numberOfChannels < 1 || Mod.numberOfChannels > ZR_MAX_CHANNELS)
        zr_fuzz::fail("channel count", Mod.numberOfChannels);
    zr_fuzz::checkWindows(MODPLAYER_ENGINE_MOD, file.size);
    // The sequencer reaches the positions below songLength (jumps included) and no other.
    for (unsigned i = 0; i < Mod.songLength && i < 128; ++i) mod_loadPattern(&file, Mod.order[i]);
    return 0;
}
