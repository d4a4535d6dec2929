// Where the host programs send the DAC output: a WAV file (libsndfile) or the sound device
// (SDL2). Both take frames already converted to 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr_host {

// The chip's output rate, and the nearest whole rate that a WAV header can carry.
inline constexpr double CHIP_RATE_HZ = 41015.625;
inline constexpr int WAV_RATE_HZ = 41016;
// How far live output keeps ahead of the sound device: about 100 ms, enough to ride out the
// host's scheduling, little enough to follow a pause or the end at once.
inline constexpr size_t LIVE_QUEUE_FRAMES = 4096;

// One 12-bit DAC value as signed 16-bit PCM: (dac - 2048) x 16.
constexpr int16_t pcmFromDac(uint16_t dac) { return static_cast<int16_t>((static_cast<int32_t>(dac) - 2048) * 16); }
static_assert(pcmFromDac(0) == -32768 && pcmFromDac(2048) == 0 && pcmFromDac(4095) == 32752);

// Whole output frames in `seconds` of chip time (the periods of TIM7 that fit into it).
uint64_t framesForSeconds(double seconds);

// Interleaved stereo PCM frames (left, right, left, right, ...).
using PcmFrames = std::vector<int16_t>;

// The sound file formats the host programs write, chosen by the file name's extension.
enum class FileFormat : uint8_t {
    Wav,        // 16-bit PCM
    Flac,       // 16-bit
    OggVorbis,  // Vorbis at libsndfile's default quality
    Aiff,       // 16-bit PCM
    Raw,        // headerless 16-bit little-endian PCM, left then right
};

// The name that stands for standard output.
inline constexpr const char* STDOUT_NAME = "-";

// The format a file name asks for by its extension (case ignored; "-", a device and a pipe take
// a WAV), or none for an extension that is not written.
std::optional<FileFormat> formatForName(const std::string& path);
// The extensions formatForName knows, for messages: ".wav, .flac, .ogg, .aiff or .raw".
const char* knownExtensions();

// Gain in dB as a factor on PCM values; 0 dB is exactly 1.
double gainFactor(double decibels);
// Interleaved PCM scaled by `factor`, rounded and held inside the 16-bit range. A factor of 1
// leaves every value as it is.
void applyGain(int16_t* interleaved, size_t values, double factor);

// A stereo sound file at WAV_RATE_HZ. Standard output ("-") takes a WAV whose header gives an
// open length (as a stream is written before its length is known), or raw PCM.
class SoundFileWriter {
public:
    SoundFileWriter() = default;
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // False, with the reason in `error` (no file name in it), when the file cannot be created.
    bool open(const std::string& path, FileFormat format, std::string& error);
    // Appends `frames` frames from `interleaved`. False once a write has failed.
    bool write(const int16_t* interleaved, size_t frames);
    // Completes the file; false, with the reason, if any write or the completion failed.
    bool close(std::string& error);
    bool isOpen() const { return file_ != nullptr || fd_ >= 0; }

private:
    bool writeBytes(const void* bytes, size_t count);

    void* file_ = nullptr;  // SNDFILE*, for the formats libsndfile writes
    int fd_ = -1;           // a stream written here: standard output or a raw file
    bool ownsFd_ = false;
    bool failed_ = false;
    std::string failure_;
};

// The SDL calls that LiveAudio makes, resolved when it first opens the device.
struct SdlCalls;

// The default sound device, fed through SDL's queue at WAV_RATE_HZ (SDL converts when the
// device wants another rate or format). SDL is loaded by the first open(), so that programs
// that only write files never load it.
class LiveAudio {
public:
    LiveAudio() = default;
    ~LiveAudio();
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // False, with SDL's reason in `error`, when there is no usable sound device or SDL cannot be
    // loaded.
    bool open(std::string& error);
    void queue(const int16_t* interleaved, size_t frames);
    // Holds the device (it plays silence) or lets it go on with what is queued.
    void pause(bool paused);
    // Drops what is queued and not yet played.
    void clear();
    // Frames queued but not yet taken by the device.
    size_t queuedFrames() const;
    // Waits while more than `frames` frames are queued.
    void waitBelow(size_t frames) const;
    // Waits until everything queued has been played.
    void drain() const;
    void close();

private:
    const SdlCalls* sdl_ = nullptr;  // SDL's calls, once loaded
    uint32_t device_ = 0;
    bool sdlUp_ = false;
};

}  // namespace zr_host
