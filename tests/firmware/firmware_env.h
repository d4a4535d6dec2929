// Where the firmware checks find the cross-built image and the emulation tools, and the message
// they skip with when something is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#ifndef ZR_FIRMWARE_BUILD_DIR
#error "ZR_FIRMWARE_BUILD_DIR must name the build folder of the stm32f4 preset"
#endif

namespace zr_fw {

inline constexpr const char* kToolchainPackages =
    "gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi";
inline constexpr const char* kEmulationPackages = "qemu-system-arm gdb-multiarch";

inline std::filesystem::path firmwareDir() { return ZR_FIRMWARE_BUILD_DIR; }
// Only composes the path; whether the file exists is left to the caller to test.
inline std::filesystem::path firmwareElf() { return firmwareDir() / "tracker_fw.elf"; }

// The program's full path when it is on PATH.
inline std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::istringstream dirs(path);
    std::string dir;
    // Directories are tried in PATH order, so the first match wins, as in a shell.
    while (std::getline(dirs, dir, ':')) {
        // POSIX takes an empty entry as the current directory; here it is passed over.
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        // Both tests are needed: access with X_OK also succeeds on a searchable directory, and a
        // regular file need not be executable. The error_code overload makes an unreadable
        // directory count as no match instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::string missingImageMessage() {
    // The leading literal joins a std::string first, which makes every later + a string
    // concatenation; two bare character pointers could not be added.
    return "no firmware image at " + firmwareElf().string() +
           ": build the stm32f4 preset first (cmake --preset stm32f4 && cmake --build --preset stm32f4), which needs "
           "the Debian packages " +
           kToolchainPackages + "; the boot test also needs " + kEmulationPackages +
           ". Another build folder can be named with -DZR_FIRMWARE_BUILD_DIR=...";
}

inline std::string missingToolMessage(const std::string& tool) {
    return tool + " is not installed: the boot test needs the Debian packages " + std::string(kEmulationPackages) +
           " (and the image needs " + kToolchainPackages + ")";
}

}  // namespace zr_fw
