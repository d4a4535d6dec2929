// Arbitrary bytes offered to the S3M loader (ZR_S3M_Init: s3m_loadHeader, s3m_loadSamples,
// s3m_initVar); an accepted image then has every pattern decoded that its order list names.
#include "fuzz_loaders.h"

// Refused images end the run quietly; an accepted one must pass each check on the loaded records
// before its patterns are decoded, and a broken rule aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cast below would wrap a larger size: 2^32 + 100 would become 100.
    if (size > UINT32_MAX) return 0;
    zr_hostile::clearEngineRecords();
    ZR_MOD_File file{data, static_cast<uint32_t>(size)};
    if (ZR_S3M_Init(&file) != 0) return 0;
    if (!zr_hostile::engineMayAccept(MODPLAYER_ENGINE_S3M, data, size))
        zr_fuzz::fail("S3M engine took an untagged image");
    if (S3m.numberOfChannels < 1 || S3m.numberOfChannels > ZR_MAX_CHANNELS)
        zr_fuzz::fail("channel count", S3m.numberOfChannels);
    for (unsigned c = 0; c < ZR_MAX_CHANNELS; ++c) {
        const uint8_t m = S3m.channelRemapping[c];
        // 255 is exempt as no channel; with 4 channels, 3 passes and 4 fails.
        if (m != 255 && m >= S3m.numberOfChannels) zr_fuzz::fail("channel remapped beyond the channel count", c, m);
        if (c < S3m.numberOfChannels && Mixer.channelPanning[c] > 15)
            zr_fuzz::fail("panning above 15", c, Mixer.channelPanning[c]);
    }
    // Checked first because this length bounds the reads of S3m.order below.
    if (S3m.songLength == 0 || S3m.songLength > S3M_MAX_ORDERS) zr_fuzz::fail("song length", S3m.songLength);
    zr_fuzz::checkWindows(MODPLAYER_ENGINE_S3M, file.size);
    for (unsigned i = 0; i < S3m.songLength; ++i) s3m_loadPattern(&file, S3m.order[i]);
    return 0;
}
