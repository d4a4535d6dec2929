// Command-line pieces the host programs share: the parse with --help and --version, numbers read
// as the user wrote them, and usage errors told in one line that points to --help.
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "zr_exit_status.h"

namespace zr_host {

// A decimal number that is the whole of `text` ("1.5", "-3", "2e1"), finite; none otherwise.
inline std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "program: message", then "see program --help", and exit status EXIT_USAGE.
[[noreturn]] inline void usageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nsee %s --help\n", program, message.c_str(), program);
    std::exit(EXIT_USAGE);
}

// What --version prints: the program, the project's version, and the build's channel count,
// which decides which modules play whole.
inline std::string versionText(const char* program) {
    return std::string(program) + " " + ZR_VERSION + " (mixing up to " + std::to_string(ZR_CONFIG_MAX_CHANNELS) +
           " channels)";
}

// Parses the command line: --help prints the help and --version the version, both with status
// 0, and anything CLI11 refuses is a usage error.
inline void parseCommandLine(CLI::App& app, const char* program, int argc, char** argv) {
    app.set_version_flag("--version", versionText(program), "Print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        std::exit(EXIT_DONE);
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        std::exit(EXIT_DONE);
    } catch (const CLI::ParseError& e) {
        usageError(program, e.what());
    }
}

// The seconds of -t/--seconds: a number above 0.
inline double secondsOption(const char* program, const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value <= 0) {
        usageError(program, "-t/--seconds takes a number of seconds above 0 (such as 30 or 1.5), not \"" + text + "\"");
    }
    return *value;
}

// Gains of --gain DB: the range where the 12-bit output neither vanishes nor is all clipping.
inline constexpr double MIN_GAIN_DB = -60;
inline constexpr double MAX_GAIN_DB = 30;

inline double gainOption(const char* program, const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < MIN_GAIN_DB || *value > MAX_GAIN_DB) {
        usageError(program, "--gain takes decibels from -60 to 30 (such as 12 or -6), not \"" + text + "\"");
    }
    return *value;
}

}  // namespace zr_host
