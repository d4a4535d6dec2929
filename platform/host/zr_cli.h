// Command-line pieces the host programs share: the parse with --help and --version, numbers read
// as the user wrote them, and usage errors told in one line that points to --help.
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    } catch (const CLI::ValidationError& e) {
        // The validators' messages name their options themselves.
        const std::string what = e.what();
        const size_t named = what.find(": ");
        usageError(program, named == std::string::npos ? what : what.substr(named + 2));
    } catch (const CLI::ParseError& e) {
        usageError(program, e.what());
    }
}

// A CLI11 validator of a decimal number that `accepts` takes, with the program's own message,
// which names its option (parseCommandLine tells it without CLI11's "--name: " before it).
inline CLI::Validator numberValidator(const std::string& message, std::function<bool(double)> accepts) {
    return CLI::Validator(
        [message, accepts](std::string& text) {
            const auto value = parseNumber(text);
            return value && accepts(*value) ? std::string() : message + ", not \"" + text + "\"";
        },
        "");
}

// A whole number from `lowest` to `highest`.
inline CLI::Validator wholeNumberValidator(const std::string& message, double lowest, double highest) {
    return numberValidator(message,
                           [lowest, highest](double v) { return v == std::floor(v) && v >= lowest && v <= highest; });
}

// The seconds of -t/--seconds: a number above 0.
inline CLI::Validator secondsValidator() {
    return numberValidator("-t/--seconds takes a number of seconds above 0 (such as 30 or 1.5)",
                           [](double v) { return v > 0; });
}

// Gains of --gain DB: the range where the 12-bit output neither vanishes nor is all clipping.
inline constexpr double MIN_GAIN_DB = -60;
inline constexpr double MAX_GAIN_DB = 30;

inline CLI::Validator gainValidator() {
    return numberValidator("--gain takes decibels from -60 to 30 (such as 12 or -6)",
                           [](double v) { return v >= MIN_GAIN_DB && v <= MAX_GAIN_DB; });
}

}  // namespace zr_host
