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

// The lengths of a WAV header that a reader takes as "to the end of the file", as streamed WAV
// files have them, and as a file keeps them whose data outgrows the 32-bit fields.
constexpr uint32_t OPEN_LENGTH = 0xFFFFFFFFu;
constexpr size_t WAV_HEADER_BYTES = 44;

// A 16-bit stereo PCM WAV header for `dataBytes` of data, or open lengths (OPEN_LENGTH). Byte for
// byte the header libsndfile writes for the same file.
std::array<uint8_t, WAV_HEADER_BYTES> wavHeader(uint32_t dataBytes) {
    const uint32_t riffBytes = dataBytes == OPEN_LENGTH ? OPEN_LENGTH : dataBytes + (WAV_HEADER_BYTES - 8);
    std::array<uint8_t, WAV_HEADER_BYTES> h{};
    std::memcpy(&h[0], "RIFF", 4);
    putLe(&h[4], riffBytes, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    putLe(&h[16], 16, 4);
    putLe(&h[20], 1, 2);  // PCM
    putLe(&h[22], 2, 2);  // channels
    putLe(&h[24], WAV_RATE_HZ, 4);
    putLe(&h[28], WAV_RATE_HZ * 4, 4);
    putLe(&h[32], 4, 2);   // bytes per frame
    putLe(&h[34], 16, 2);  // bits per value
    std::memcpy(&h[36], "data", 4);
    putLe(&h[40], dataBytes, 4);
    return h;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string errnoText(int error) { return error != 0 ? std::strerror(error) : "the write failed"; }

}  // namespace

// Shared libraries that only some runs need are loaded when first needed, not linked: linked, they
// and everything under them would be loaded and relocated at every start of every program.
// libsndfile (with FLAC, Vorbis, Opus, MP3 under it) writes the formats other than WAV; SDL (with
// X11, Wayland, PulseAudio, D-Bus, ... under it, four dozen libraries) plays live. Each call is
// typed from the library's own header, so a call resolved here cannot disagree with its
// declaration. A separate shared module of our own for each would do the same with more build and
// install parts; the linker offers no lazy loading of a needed library.
#ifndef ZR_SNDFILE_LIBRARY
#define ZR_SNDFILE_LIBRARY "libsndfile.so.1"
#endif
#ifndef ZR_SDL_LIBRARY
#define ZR_SDL_LIBRARY "libSDL2-2.0.so.0"
#endif

// The calls the host programs make of each library.
#define ZR_SNDFILE_CALLS(X) \
    X(sf_open_fd);          \
    X(sf_writef_short);     \
    X(sf_close)
#define ZR_SDL_CALLS(X)      \
    X(SDL_SetHint);          \
    X(SDL_InitSubSystem);    \
    X(SDL_QuitSubSystem);    \
    X(SDL_GetError);         \
    X(SDL_OpenAudioDevice);  \
    X(SDL_CloseAudioDevice); \
    X(SDL_PauseAudioDevice); \
    X(SDL_QueueAudio);       \
    X(SDL_ClearQueuedAudio); \
    X(SDL_GetQueuedAudioSize)

#define ZR_CALL_POINTER(name) decltype(&::name) name = nullptr
struct SndfileCalls {
    ZR_SNDFILE_CALLS(ZR_CALL_POINTER);
};
struct SdlCalls {
    ZR_SDL_CALLS(ZR_CALL_POINTER);
};
#undef ZR_CALL_POINTER

namespace {

template <typename Calls>
struct Loaded {
    Calls calls;
    std::string failure;  // empty once the library is loaded and every call resolved
};

// The library `name`, or null with the reason in `failure`. It stays loaded until the process
// ends.
void* openLibrary(const char* name, std::string& failure) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        failure = std::string("cannot load ") + name + ": " + (reason != nullptr ? reason : "not found");
    }
    return library;
}

template <typename Call>
void resolve(void* library, const char* libraryName, const char* name, Call& call, std::string& failure) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (call == nullptr && failure.empty()) failure = std::string(libraryName) + " has no " + name;
}

Loaded<SndfileCalls> loadSndfile() {
    Loaded<SndfileCalls> loaded;
    void* library = openLibrary(ZR_SNDFILE_LIBRARY, loaded.failure);
#define ZR_RESOLVE(name) resolve(library, ZR_SNDFILE_LIBRARY, #name, loaded.calls.name, loaded.failure)
    if (library != nullptr) {
        ZR_SNDFILE_CALLS(ZR_RESOLVE);
    }
#undef ZR_RESOLVE
    return loaded;
}

Loaded<SdlCalls> loadSdl() {
    Loaded<SdlCalls> loaded;
    void* library = openLibrary(ZR_SDL_LIBRARY, loaded.failure);
#define ZR_RESOLVE(name) resolve(library, ZR_SDL_LIBRARY, #name, loaded.calls.name, loaded.failure)
    if (library != nullptr) {
        ZR_SDL_CALLS(ZR_RESOLVE);
    }
#undef ZR_RESOLVE
    return loaded;
}

template <typename Calls>
const Calls* callsOf(const Loaded<Calls>& loaded, std::string& error) {
    if (!loaded.failure.empty()) {
        error = loaded.failure;
        return nullptr;
    }
    return &loaded.calls;
}

// A library's calls, or null with the reason in `error`. The first call loads the library.
const SndfileCalls* sndfileCalls(std::string& error) {
    static const Loaded<SndfileCalls> loaded = loadSndfile();
    return callsOf(loaded, error);
}

const SdlCalls* sdlCalls(std::string& error) {
    static const Loaded<SdlCalls> loaded = loadSdl();
    return callsOf(loaded, error);
}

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
    dataBytes_ = 0;
    lengthsAtClose_ = false;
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
    // A WAV file on disk is written here, its lengths filled in at close: the header and the
    // data are those libsndfile writes, without loading it. Devices and pipes named by their
    // path take libsndfile's way, as do the other formats.
    struct stat status = {};
    const bool regularWav =
        format == FileFormat::Wav && !toStdout && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (toStdout || format == FileFormat::Raw || regularWav) {
        fd_ = fd;
        ownsFd_ = !toStdout;
        lengthsAtClose_ = regularWav;
        if (format != FileFormat::Raw) {
            const auto header = wavHeader(OPEN_LENGTH);
            if (!writeBytes(header.data(), header.size())) {
                error = failure_;
                return false;
            }
        }
        return true;
    }
    sndfile_ = sndfileCalls(error);
    if (sndfile_ == nullptr) {
        ::close(fd);
        return false;
    }
    SF_INFO info{};
    info.samplerate = WAV_RATE_HZ;
    info.channels = 2;
    info.format = sndfileFormat(format);
    errno = 0;
    SNDFILE* file = sndfile_->sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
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
        dataBytes_ += frames * 4;
        // Little-endian whatever the host's order, as WAV and raw PCM are read everywhere.
        if constexpr (std::endian::native == std::endian::little) {
            return writeBytes(interleaved, frames * 4);
        } else {
            std::vector<uint8_t> bytes(frames * 4);
            for (size_t i = 0; i < 2 * frames; ++i) putLe(&bytes[2 * i], static_cast<uint16_t>(interleaved[i]), 2);
            return writeBytes(bytes.data(), bytes.size());
        }
    }
    auto* file = static_cast<SNDFILE*>(file_);
    errno = 0;
    const sf_count_t written = sndfile_->sf_writef_short(file, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        failed_ = true;
        failure_ = errnoText(errno);
    }
    return !failed_;
}

// The WAV header's lengths once the data is complete. Data beyond what the 32-bit fields hold
// keeps the open lengths written first, which readers take to the end of the file.
bool SoundFileWriter::writeLengths() {
    const uint64_t riffLimit = OPEN_LENGTH - (WAV_HEADER_BYTES - 8);
    if (dataBytes_ >= riffLimit) return true;
    const auto header = wavHeader(static_cast<uint32_t>(dataBytes_));
    if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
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
        closed = sndfile_->sf_close(static_cast<SNDFILE*>(file_)) == 0;
        closeError = errno;
        file_ = nullptr;
    } else {
        if (lengthsAtClose_ && !failed_) writeLengths();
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
