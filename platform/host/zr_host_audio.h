// Where the host programs send the DAC output: a WAV file (libsndfile) or the sound device
// (SDL2). Both take frames already converted to 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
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
constexpr int16_t pcmFromDac(uint16_t dac) {
    return static_cast<int16_t>((static_cast<int32_t>(dac) - 2048) * 16);
}
static_assert(pcmFromDac(0) == -32768 && pcmFromDac(2048) == 0 && pcmFromDac(4095) == 32752);

// Whole output frames in `seconds` of chip time (the periods of TIM7 that fit into it).
uint64_t framesForSeconds(double seconds);

// Interleaved stereo PCM frames (left, right, left, right, ...).
using PcmFrames = std::vector<int16_t>;

// A 16-bit stereo PCM WAV file at WAV_RATE_HZ.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False, with the reason in `error`, when the file cannot be created.
    bool open(const std::string& path, std::string& error);
    // Appends `frames` frames from `interleaved`. False once a write has failed.
    bool write(const int16_t* interleaved, size_t frames);
    // Finishes the header; false if the file could not be completed.
    bool close(std::string& error);
    bool isOpen() const { return file_ != nullptr; }

private:
    void* file_ = nullptr;  // SNDFILE*
    bool failed_ = false;
    std::string failure_;
};

// The default sound device, fed through SDL's queue at WAV_RATE_HZ (SDL converts when the
// device wants another rate or format).
class LiveAudio {
public:
    LiveAudio() = default;
    ~LiveAudio();
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // False, with SDL's reason in `error`, when there is no usable sound device.
    bool open(std::string& error);
    void queue(const int16_t* interleaved, size_t frames);
    // Frames queued but not yet taken by the device.
    size_t queuedFrames() const;
    // Waits while more than `frames` frames are queued.
    void waitBelow(size_t frames) const;
    // Waits until everything queued has been played.
    void drain() const;
    void close();

private:
    uint32_t device_ = 0;
    bool sdlUp_ = false;
};

}  // namespace zr_host
