// zr_song_check FILE [IMAGE]: the build's check of the module that becomes the built-in song.
// Exits 0 when an engine accepts it (an XM file once packed); otherwise prints one line naming
// the file and why, and exits 1, which stops the build before a song that would play nothing is
// built in. With IMAGE it also writes there the image the chip plays: the XM engine's packed
// image of an XM file, the bytes as they are of any other.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "zr_pack.h"
#include "zr_refusal.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zr_song_check MODULE [IMAGE]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "ZR_SONG %s: cannot be read: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::string reason = zr_tools::refusalReason(bytes.data(), bytes.size());
    if (!reason.empty()) {
        std::fprintf(stderr, "ZR_SONG %s is no song the firmware can play: %s\n", argv[1], reason.c_str());
        return 1;
    }
    if (argc == 3) {
        std::vector<uint8_t> image;
        zr_tools::packModule(bytes.data(), bytes.size(), image);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "ZR_SONG image %s cannot be written: %s\n", argv[2], std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
