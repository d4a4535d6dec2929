// The sound output without the libraries it loads only when needed: WAV and raw files are written
// without libsndfile, byte for byte as libsndfile writes a WAV; the other formats and the sound
// device are refused with the missing library's name, as the programs report a file they cannot
// write or a missing device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools_support.h"
#include "zr_host_audio.h"

namespace {

using namespace zr_tools_test;
using zr_host::FileFormat;

// Interleaved frames that use the whole 16-bit range, in both channels.
std::vector<int16_t> testFrames(size_t frames) {
    std::vector<int16_t> pcm(2 * frames);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7919u);
    return pcm;
}

void writeWithLibsndfile(const std::filesystem::path& path, const std::vector<int16_t>& pcm) {
    SF_INFO info{};
    info.samplerate = zr_host::WAV_RATE_HZ;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size() / 2)),
              static_cast<sf_count_t>(pcm.size() / 2));
    ASSERT_EQ(sf_close(file), 0);
}

TEST(SoundFileWithoutLibsndfile, WavIsByteForByteLibsndfilesWav) {
    TempDir dir;
    for (const size_t frames : {size_t{0}, size_t{1}, size_t{10'000}}) {
        const std::vector<int16_t> pcm = testFrames(frames);
        zr_host::SoundFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open((dir / "ours.wav").string(), FileFormat::Wav, error)) << error;
        // In pieces of uneven length, as the programs write.
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min<size_t>(frames - at, 4093);
            ASSERT_TRUE(writer.write(&pcm[2 * at], n));
            at += n;
        }
        ASSERT_TRUE(writer.close(error)) << error;
        writeWithLibsndfile(dir / "libsndfile.wav", pcm);
        EXPECT_EQ(readFile(dir / "ours.wav"), readFile(dir / "libsndfile.wav")) << frames << " frames";
    }
}

TEST(SoundFileWithoutLibsndfile, RawIsWrittenAndTheOtherFormatsNameTheLibrary) {
    TempDir dir;
    const std::vector<int16_t> pcm = testFrames(3);
    {
        zr_host::SoundFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open((dir / "x.raw").string(), FileFormat::Raw, error)) << error;
        ASSERT_TRUE(writer.write(pcm.data(), 3));
        ASSERT_TRUE(writer.close(error)) << error;
        const std::vector<uint8_t> bytes = readFile(dir / "x.raw");
        ASSERT_EQ(bytes.size(), 12u);
        EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<uint16_t>(pcm[1]));  // little-endian, left first
    }
    for (const auto& [name, format] : {std::pair{"x.flac", FileFormat::Flac}, std::pair{"x.ogg", FileFormat::OggVorbis},
                                       std::pair{"x.aiff", FileFormat::Aiff}}) {
        zr_host::SoundFileWriter writer;
        std::string error;
        EXPECT_FALSE(writer.open((dir / name).string(), format, error)) << name;
        EXPECT_NE(error.find("libzr-no-such-sndfile.so.1"), std::string::npos) << error;
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(writer.write(pcm.data(), 3));
    }
}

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
