#include "zr_host_audio.h"

#include <SDL.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace zr_host {

uint64_t framesForSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<uint64_t>(std::floor(seconds * CHIP_RATE_HZ));
}

namespace {

struct ExtensionFormat {
    const char* extension;
    FileFormat format;
};
constexpr ExtensionFormat EXTENSIONS[] = {
    {".wav", FileFormat::Wav},       {".flac", FileFormat::Flac}, {".ogg", FileFormat::OggVorbis},
    {".oga", FileFormat::OggVorbis}, {".aiff", FileFormat::Aiff}, {".aif", FileFormat::Aiff},
    {".raw", FileFormat::Raw},       {".pcm", FileFormat::Raw},
};

int sndfileFormat(FileFormat format) {
    switch (format) {
        case FileFormat::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case FileFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case FileFormat::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case FileFormat::Aiff: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case FileFormat::Raw: return 0;
    }
    return 0;
}

void putLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 16-bit stereo PCM WAV header whose RIFF and data lengths are open (0xFFFFFFFF), as streamed
// WAV files have them; readers take the data to the end of the stream.
std::array<uint8_t, 44> streamWavHeader() {
    std::array<uint8_t, 44> h{};
    std::memcpy(&h[0], "RIFF", 4);
    putLe(&h[4], 0xFFFFFFFFu, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    putLe(&h[16], 16, 4);
    putLe(&h[20], 1, 2);  // PCM
    putLe(&h[22], 2, 2);  // channels
    putLe(&h[24], WAV_RATE_HZ, 4);
    putLe(&h[28], WAV_RATE_HZ * 4, 4);
    putLe(&h[32], 4, 2);   // bytes per frame
    putLe(&h[34], 16, 2);  // bits per value
    std::memcpy(&h[36], "data", 4);
    putLe(&h[40], 0xFFFFFFFFu, 4);
    return h;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string errnoText(int error) { return error != 0 ? std::strerror(error) : "the write failed"; }

}  // namespace

std::optional<FileFormat> formatForName(const std::string& path) {
    if (path == STDOUT_NAME) return FileFormat::Wav;
    // A device or a pipe (/dev/null, a FIFO) has no extension to go by: it takes a WAV.
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return FileFormat::Wav;
    }
    const std::string name = lowerCase(path);
    for (const ExtensionFormat& e : EXTENSIONS) {
        const size_t n = std::strlen(e.extension);
        if (name.size() > n && name.compare(name.size() - n, n, e.extension) == 0) return e.format;
    }
    return std::nullopt;
}

const char* knownExtensions() { return ".wav, .flac, .ogg, .aiff or .raw"; }

double gainFactor(double decibels) { return decibels == 0 ? 1.0 : std::pow(10.0, decibels / 20.0); }

void applyGain(int16_t* interleaved, size_t values, double factor) {
    if (factor == 1.0) return;
    for (size_t i = 0; i < values; ++i) {
        const long v = std::lround(interleaved[i] * factor);
        interleaved[i] = static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
    }
}

SoundFileWriter::~SoundFileWriter() {
    std::string ignored;
    close(ignored);
}

bool SoundFileWriter::open(const std::string& path, FileFormat format, std::string& error) {
    failed_ = false;
    failure_.clear();
    const bool toStdout = path == STDOUT_NAME;
    int fd = STDOUT_FILENO;
    if (!toStdout) {
        // Opened here, not by libsndfile, so that a failure is told by the system's own reason.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            error = errnoText(errno);
            return false;
        }
    }
    if (toStdout || format == FileFormat::Raw) {
        fd_ = fd;
        ownsFd_ = !toStdout;
        if (format != FileFormat::Raw) {
            const auto header = streamWavHeader();
            if (!writeBytes(header.data(), header.size())) {
                error = failure_;
                return false;
            }
        }
        return true;
    }
    SF_INFO info{};
    info.samplerate = WAV_RATE_HZ;
    info.channels = 2;
    info.format = sndfileFormat(format);
    errno = 0;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        error = errno != 0 ? errnoText(errno) : "the file cannot be set up";
        ::close(fd);
        return false;
    }
    file_ = file;
    return true;
}

bool SoundFileWriter::writeBytes(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0 && !failed_) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            failure_ = errnoText(n < 0 ? errno : 0);
            break;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return !failed_;
}

bool SoundFileWriter::write(const int16_t* interleaved, size_t frames) {
    if (failed_ || !isOpen()) return false;
    if (fd_ >= 0) {
        // Little-endian whatever the host's order, as WAV and raw PCM are read everywhere: on a
        // little-endian host the values as they lie.
        if constexpr (std::endian::native == std::endian::little) {
            return writeBytes(interleaved, frames * 4);
        }
        std::vector<uint8_t> bytes(frames * 4);
        for (size_t i = 0; i < 2 * frames; ++i) putLe(&bytes[2 * i], static_cast<uint16_t>(interleaved[i]), 2);
        return writeBytes(bytes.data(), bytes.size());
    }
    auto* file = static_cast<SNDFILE*>(file_);
    errno = 0;
    const sf_count_t written = sf_writef_short(file, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        failed_ = true;
        failure_ = errnoText(errno);
    }
    return !failed_;
}

bool SoundFileWriter::close(std::string& error) {
    if (!isOpen()) return true;
    bool closed = true;
    int closeError = 0;
    if (file_ != nullptr) {
        errno = 0;
        closed = sf_close(static_cast<SNDFILE*>(file_)) == 0;
        closeError = errno;
        file_ = nullptr;
    } else {
        if (ownsFd_ && ::close(fd_) != 0) {
            closed = false;
            closeError = errno;
        }
        fd_ = -1;
    }
    if (failed_) {
        error = failure_;
        return false;
    }
    if (!closed) {
        error = errnoText(closeError);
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

// SDL is loaded when a program first plays live, not linked: a program that writes a file then
// never maps SDL and the four dozen libraries under it (X11, Wayland, PulseAudio, D-Bus, ...),
// whose loading and relocation cost more than the whole start-up of the rest. The header still
// gives every call's type, so a call resolved here cannot disagree with SDL's declaration.
// A separate shared module for the live output would do the same with more build and install
// parts; the linker offers no lazy loading of a needed library.
#ifndef ZR_SDL_LIBRARY
#define ZR_SDL_LIBRARY "libSDL2-2.0.so.0"
#endif

// The SDL calls the live output makes, each resolved by its own name.
#define ZR_SDL_CALLS(X)     \
    X(SDL_SetHint)          \
    X(SDL_InitSubSystem)    \
    X(SDL_QuitSubSystem)    \
    X(SDL_GetError)         \
    X(SDL_OpenAudioDevice)  \
    X(SDL_CloseAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_QueueAudio)       \
    X(SDL_ClearQueuedAudio) \
    X(SDL_GetQueuedAudioSize)

}  // namespace

struct SdlCalls {
#define ZR_SDL_POINTER(name) decltype(&::name) name = nullptr;
    ZR_SDL_CALLS(ZR_SDL_POINTER)
#undef ZR_SDL_POINTER
};

namespace {

struct LoadedSdl {
    SdlCalls calls;
    std::string failure;  // empty once every call is resolved
};

template <typename Call>
bool resolve(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

LoadedSdl loadSdl() {
    LoadedSdl sdl;
    void* library = dlopen(ZR_SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        sdl.failure = std::string("cannot load ") + ZR_SDL_LIBRARY + ": " + (reason ? reason : "not found");
        return sdl;
    }
#define ZR_SDL_RESOLVE(name) \
    if (!resolve(library, #name, sdl.calls.name)) sdl.failure = ZR_SDL_LIBRARY " has no " #name;
    ZR_SDL_CALLS(ZR_SDL_RESOLVE)
#undef ZR_SDL_RESOLVE
    return sdl;
}

// SDL's calls, or null with the reason in `error`. SDL is loaded on the first call and stays
// loaded until the process ends.
const SdlCalls* sdlCalls(std::string& error) {
    static const LoadedSdl sdl = loadSdl();
    if (!sdl.failure.empty()) {
        error = sdl.failure;
        return nullptr;
    }
    return &sdl.calls;
}

}  // namespace

bool LiveAudio::open(std::string& error) {
    sdl_ = sdlCalls(error);
    if (sdl_ == nullptr) return false;
    // Ctrl-C ends the program as usual instead of becoming an SDL event nobody reads.
    sdl_->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (sdl_->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = sdl_->SDL_GetError();
        return false;
    }
    sdlUp_ = true;
    SDL_AudioSpec want{};
    want.freq = WAV_RATE_HZ;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    device_ = sdl_->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        error = sdl_->SDL_GetError();
        close();
        return false;
    }
    sdl_->SDL_PauseAudioDevice(device_, 0);
    return true;
}

void LiveAudio::queue(const int16_t* interleaved, size_t frames) {
    if (device_ != 0) sdl_->SDL_QueueAudio(device_, interleaved, static_cast<uint32_t>(frames * 4));
}

void LiveAudio::pause(bool paused) {
    if (device_ != 0) sdl_->SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void LiveAudio::clear() {
    if (device_ != 0) sdl_->SDL_ClearQueuedAudio(device_);
}

size_t LiveAudio::queuedFrames() const { return device_ != 0 ? sdl_->SDL_GetQueuedAudioSize(device_) / 4 : 0; }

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
        sdl_->SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (sdlUp_) {
        sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlUp_ = false;
    }
}

}  // namespace zr_host
