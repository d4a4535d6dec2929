// zr_song_check FILE: the build's check of the module that becomes the built-in song. Exits 0
// when the MOD or the S3M engine accepts it; otherwise prints one line naming the file and why,
// and exits 1, which stops the build before a song that would play nothing is built in.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "zr_refusal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zr_song_check MODULE\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "ZR_SONG %s: cannot be read: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::string reason = zr_tools::refusalReason(bytes.data(), bytes.size());
    if (reason.empty()) return 0;
    std::fprintf(stderr, "ZR_SONG %s is no song the firmware can play: %s\n", argv[1], reason.c_str());
    return 1;
}
