#include "zr_host_audio.h"

#include <SDL.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace zr_host {

uint64_t framesForSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<uint64_t>(std::floor(seconds * CHIP_RATE_HZ));
}

WavWriter::~WavWriter() {
    std::string ignored;
    close(ignored);
}

bool WavWriter::open(const std::string& path, std::string& error) {
    SF_INFO info{};
    info.samplerate = WAV_RATE_HZ;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    file_ = file;
    failed_ = false;
    return true;
}

bool WavWriter::write(const int16_t* interleaved, size_t frames) {
    if (file_ == nullptr || failed_) return false;
    auto* file = static_cast<SNDFILE*>(file_);
    const sf_count_t written = sf_writef_short(file, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        failed_ = true;
        failure_ = sf_strerror(file);
    }
    return !failed_;
}

bool WavWriter::close(std::string& error) {
    if (file_ == nullptr) return true;
    auto* file = static_cast<SNDFILE*>(file_);
    file_ = nullptr;
    const int closed = sf_close(file);
    if (failed_) {
        error = failure_;
        return false;
    }
    if (closed != 0) {
        error = sf_error_number(closed);
        return false;
    }
    return true;
}

LiveAudio::~LiveAudio() { close(); }

namespace {

// The sound libraries under SDL (ALSA above all) print their own complaints to standard error
// while SDL looks for a device; the programs report a missing device in one line of their own.
class QuietStderr {
public:
    QuietStderr() {
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

bool LiveAudio::open(std::string& error) {
    // Ctrl-C ends the program as usual instead of becoming an SDL event nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    sdlUp_ = true;
    SDL_AudioSpec want{};
    want.freq = WAV_RATE_HZ;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        error = SDL_GetError();
        close();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void LiveAudio::queue(const int16_t* interleaved, size_t frames) {
    if (device_ != 0) SDL_QueueAudio(device_, interleaved, static_cast<uint32_t>(frames * 4));
}

size_t LiveAudio::queuedFrames() const { return device_ != 0 ? SDL_GetQueuedAudioSize(device_) / 4 : 0; }

void LiveAudio::waitBelow(size_t frames) const {
    while (queuedFrames() > frames) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LiveAudio::drain() const {
    waitBelow(0);
    // The device still holds its own buffer of up to 1024 frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void LiveAudio::close() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (sdlUp_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlUp_ = false;
    }
}

}  // namespace zr_host
