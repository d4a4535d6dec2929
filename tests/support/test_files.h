// Reading files and naming test cases after them, for every suite (and the fuzz and bench
// programs, which include it from here).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zr_test {

// The bytes of a file; empty when it cannot be read.
inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of a file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lower-case extension of a file name (".mod").
inline std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The MOD, S3M and XM files in `folder` (by extension, in any case), sorted; none when the
// folder cannot be read. The format goes by content: a file may carry another's extension.
inline std::vector<std::filesystem::path> moduleFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string ext = lowerExtension(entry.path());
        if (entry.is_regular_file() && (ext == ".mod" || ext == ".s3m" || ext == ".xm")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A test name made of any text (a file name, say): every character other than a letter or digit
// becomes '_'.
inline std::string testName(std::string text) {
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
}

}  // namespace zr_test
