// The chip plays what the host plays, over whole songs: a shared XM built into the fill_loop
// example for the chip (the build packs it as it packs any built-in song), booted on QEMU's
// netduinoplus2 under gdb-multiarch. At each pass of the example's main loop (a breakpoint on
// its work between two ZR_Modplayer_Fill calls, when the ring is full) gdb takes the ring's 511
// frames and empties it; ten seconds of those frames must equal, value for value, zr_play's raw
// output of the same module looped. QEMU models no TIM7 and no DAC: nothing drains the ring but
// gdb.
//
// The cross builds are this build's options (channels, effect voices, the exact option) with the
// case's module as the built-in song; they live in one folder per set of options, shared by the
// host builds of the same options, and each case reconfigures it for its song under a lock, so
// that only the song is compiled again.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "elf_image.h"
#include "firmware_env.h"
#include "stm32_zr_modplayer.h"
#include "support/xm_builder.h"
#include "tools_support.h"

#ifndef ZR_CHIP_FRAMES_DIR
#error "ZR_CHIP_FRAMES_DIR must name the folder of the cross builds for this build's options"
#endif

namespace zr_fw {
namespace {

namespace fs = std::filesystem;
using zr_tools_test::RunResult;

constexpr unsigned kSeconds = 10;
constexpr unsigned kRate = 41016;
constexpr unsigned kRingFrames = ZR_RING_SIZE - 1;
constexpr unsigned kPasses = (kSeconds * kRate + kRingFrames - 1) / kRingFrames;

struct ChipCase {
    const char* name;
    const char* module;  // in the shared folder
    uint8_t widenTo;     // 0: the file as it is; else copies of its channels up to this many
    const char* whyChosen;
};

void PrintTo(const ChipCase& c, std::ostream* out) { *out << c.module; }

// bomberclone_numero_2 has three 16-bit samples (rounded to 8 bits by the packer) and the linear
// table; heroes02 plays with the Amiga table; njam--dali (4 channels, Amiga table) widened to 24
// channels takes the mixers' path for more than 16 channels in a build of 24 or more.
constexpr ChipCase kCases[] = {
    {"bomberclone_numero_2", "bomberclone--cerror-bomberclone_numero_2.xm", 0, "16-bit samples"},
    {"heroes02", "heroes--heroes02.xm", 0, "the Amiga frequency table"},
    {"dali_24_channels", "njam--dali.xm", 24, "24 channels"},
};

// A case plays in the builds it is meant for: a song of up to 16 channels in the builds of the
// default size, a wider one where the build mixes all its channels.
bool belongsToThisBuild(const ChipCase& c) {
    return c.widenTo > 16 ? ZR_MAX_CHANNELS >= c.widenTo : ZR_MAX_CHANNELS <= 16;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

// The cells of one packed row of `channels` from `pos` (moved past them), as FastTracker 2 packs
// them: a first byte with bit 7 set says which of the five fields follow, any other is the note
// with all four after it. Empty where the data end.
std::vector<xm_test::Cell> unpackRow(const std::vector<uint8_t>& b, size_t& pos, size_t end, unsigned channels) {
    std::vector<xm_test::Cell> row(channels);
    for (auto& cell : row) {
        if (pos >= end) break;
        const uint8_t first = b[pos];
        const uint8_t fields = (first & 0x80) ? first : 0x1F;
        if (first & 0x80) ++pos;
        uint8_t* out[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect, &cell.parameter};
        for (int f = 0; f < 5; ++f) {
            if ((fields >> f & 1) && pos < end) *out[f] = b[pos++];
        }
    }
    return row;
}

// A copy of an XM file with `channels` channels: file channel c plays what channel c % n of the
// original plays (n its channel count), its notes `2 x (c / n)` semitones higher, so that the
// copies do not sound as one voice. The instruments are the file's, unchanged.
std::vector<uint8_t> widened(const std::vector<uint8_t>& b, uint8_t channels) {
    const size_t patternsAt = 60 + le32(b, 60);
    const unsigned n = le16(b, 68), patterns = le16(b, 70);
    std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(patternsAt));
    out[68] = channels;
    size_t pos = patternsAt;
    for (unsigned p = 0; p < patterns; ++p) {
        const size_t data = pos + le32(b, pos), end = data + le16(b, pos + 7);
        xm_test::Pattern pattern;
        pattern.rows = le16(b, pos + 5);
        size_t at = data;
        for (uint16_t r = 0; r < pattern.rows; ++r) {
            const auto cells = unpackRow(b, at, end, n);
            for (uint8_t c = 0; c < channels; ++c) {
                xm_test::Cell cell = cells[c % n];
                const unsigned shift = 2 * (c / n);
                if (cell.note >= 1 && cell.note + shift <= 96) cell.note = static_cast<uint8_t>(cell.note + shift);
                if (cell.note || cell.instrument || cell.volume || cell.effect || cell.parameter)
                    pattern.at(r, c, cell);
            }
        }
        const std::vector<uint8_t> packed = pattern.pack(channels);
        xm_test::Song::put32(out, 9);
        out.push_back(0);
        xm_test::Song::put16(out, pattern.rows);
        xm_test::Song::put16(out, static_cast<uint32_t>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
        pos = end;
    }
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
    return out;
}

// Holds an exclusive lock on a file for as long as it lives: the cases that share a cross build
// take turns at configuring and building it.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(open(path.c_str(), O_CREAT | O_RDWR, 0644)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Runs a shell command, its output kept in `log`: its exit status, and the output.
struct Shell {
    int status;
    std::string output;
};
Shell shell(const std::string& command, const fs::path& log) {
    const int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
    return {status, zr_test::readText(log)};
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The fill_loop image with `song` built in, copied to `image` (the shared build is then free for
// the next case). Empty on success, else what went wrong.
std::string buildImage(const fs::path& song, const fs::path& image) {
    const fs::path tree = fs::path(ZR_CHIP_FRAMES_DIR);
    fs::create_directories(tree);
    FileLock lock(tree / "build.lock");
    const Shell configured = shell("cd " + quoted(ZR_SOURCE_DIR) + " && cmake --preset stm32f4 -B " + quoted(tree) +
                                       " -DZR_SONG=" + quoted(song) + " " + ZR_CHIP_FRAMES_OPTIONS,
                                   image.parent_path() / "configure.log");
    if (configured.status != 0) return "configuring the cross build failed:\n" + configured.output;
    const Shell built =
        shell("cmake --build " + quoted(tree) + " --target fill_loop", image.parent_path() / "build.log");
    if (built.status != 0) return "building fill_loop failed:\n" + built.output;
    std::error_code error;
    fs::copy_file(tree / "examples" / "fill_loop.elf", image, fs::copy_options::overwrite_existing, error);
    return error ? "cannot copy the image: " + error.message() : "";
}

// The gdb script: run to the work function, then at each of `kPasses` stops append the ring to
// ring.bin and empty it as the interrupt would, by moving readPos up to writePos.
std::string gdbScript(const fs::path& elf, uint32_t workEntry, const fs::path& ring) {
    const size_t writePos = offsetof(soundBuffer_t, writePos), readPos = offsetof(soundBuffer_t, readPos);
    std::ostringstream s;
    s << "set pagination off\nset confirm off\n"
      << "target remote | exec qemu-system-arm -M netduinoplus2 -kernel '" << elf.string()
      << "' -S -gdb stdio -display none -serial null -monitor none\n"
      << "break *" << (workEntry & ~1u) << "\ncontinue\n"
      << "set $pass = 0\nset $sb = (char*)&SoundBuffer\n"
      << "while $pass < " << kPasses << "\n"
      << "  append binary memory " << ring.string() << " $sb $sb+" << sizeof(soundBuffer_t) << "\n"
      << "  set var *(unsigned short*)($sb+" << readPos << ") = *(unsigned short*)($sb+" << writePos << ")\n"
      << "  set $pass = $pass + 1\n  continue\nend\nkill\nquit\n";
    return s.str();
}

// The frames of every ring taken, from its read position up to its write position, in turn.
std::vector<std::pair<uint16_t, uint16_t>> chipFrames(const std::string& rings) {
    std::vector<std::pair<uint16_t, uint16_t>> frames;
    for (size_t at = 0; at + sizeof(soundBuffer_t) <= rings.size(); at += sizeof(soundBuffer_t)) {
        soundBuffer_t ring;
        std::memcpy(&ring, rings.data() + at, sizeof ring);
        for (unsigned i = ring.readPos; i != ring.writePos; i = (i + 1) % ZR_RING_SIZE) {
            frames.emplace_back(ring.left[i], ring.right[i]);
        }
    }
    return frames;
}

class ChipFrames : public ::testing::TestWithParam<ChipCase> {
protected:
    void SetUp() override {
        if (!ZR_CONFIG_XM) GTEST_SKIP() << "built without the XM engine (-DZR_XM=OFF)";
        if (!fs::is_directory(ZR_SHARED_MODULES)) {
            GTEST_SKIP() << "no shared modules at " << ZR_SHARED_MODULES << ": this check plays " << GetParam().module;
        }
        if (!findProgram("arm-none-eabi-g++")) {
            GTEST_SKIP() << "arm-none-eabi-g++ is not installed: the chip's image needs the Debian packages "
                         << kToolchainPackages;
        }
        for (const char* tool : {"qemu-system-arm", "gdb-multiarch"}) {
            if (!findProgram(tool)) GTEST_SKIP() << missingToolMessage(tool);
        }
    }
};

TEST_P(ChipFrames, TenSecondsOnTheChipEqualZrPlaysFrames) {
    const ChipCase& c = GetParam();
    const fs::path shared = fs::path(ZR_SHARED_MODULES) / c.module;
    if (!fs::exists(shared)) GTEST_SKIP() << shared << " is not in the shared folder";
    zr_tools_test::TempDir dir;
    fs::path song = shared;
    if (c.widenTo != 0) {
        // Written only when it changes, so that the shared build does not compile it again.
        song = fs::path(ZR_CHIP_FRAMES_DIR) / (std::string(c.name) + ".xm");
        const std::vector<uint8_t> bytes = widened(zr_test::readFile(shared), c.widenTo);
        fs::create_directories(song.parent_path());
        if (zr_test::readFile(song) != bytes) zr_tools_test::writeFile(song, bytes);
    }

    const fs::path image = dir / "fill_loop.elf";
    const std::string failure = buildImage(song, image);
    ASSERT_EQ(failure, "");
    const ElfImage elf(image.string());
    ASSERT_TRUE(elf.ok()) << elf.error();
    const ElfSymbol* work = elf.symbol("_ZN12_GLOBAL__N_19otherWorkEv");
    ASSERT_TRUE(work && elf.symbol("SoundBuffer")) << "the example's work function or SoundBuffer is missing";

    std::ofstream(dir / "frames.gdb") << gdbScript(image, work->value, dir / "ring.bin");
    // timeout ends gdb and the QEMU it started should the run hang.
    const Shell gdb =
        shell("timeout -k 5 600 gdb-multiarch -batch -nx -x " + quoted(dir / "frames.gdb") + " " + quoted(image),
              dir / "gdb.log");
    const auto chip = chipFrames(zr_test::readText(dir / "ring.bin"));
    ASSERT_GE(chip.size(), kPasses * kRingFrames * 99 / 100) << "the chip made too few frames; gdb said:\n"
                                                             << gdb.output;

    const RunResult host = zr_tools_test::run(ZR_PLAY, {"--loop", "--quiet", "-t", std::to_string(kSeconds), "--raw",
                                                        "-o", (dir / "host.raw").string(), song.string()});
    ASSERT_EQ(host.status, 0) << host.err;
    const std::string raw = zr_test::readText(dir / "host.raw");
    std::vector<int16_t> hostFrames(raw.size() / 2);
    std::memcpy(hostFrames.data(), raw.data(), 2 * hostFrames.size());

    const size_t frames = std::min(chip.size(), hostFrames.size() / 2);
    ASSERT_GE(frames, size_t{kSeconds} * kRate * 99 / 100);
    size_t differing = 0, first = 0, moving = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int left = (chip[i].first - 2048) * 16, right = (chip[i].second - 2048) * 16;
        if (left != hostFrames[2 * i] || right != hostFrames[2 * i + 1]) {
            if (differing++ == 0) first = i;
        }
        moving += left != 0 || right != 0;
    }
    EXPECT_EQ(differing, 0u) << differing << " of " << frames << " frames (" << c.whyChosen
                             << ") differ from zr_play's, the first at frame " << first;
    EXPECT_GT(moving, frames / 2) << "the song is silent most of the time: the comparison says little";
    std::printf("%s: %zu frames from the chip, %zu differ from zr_play's\n", c.name, frames, differing);
}

std::vector<ChipCase> casesOfThisBuild() {
    std::vector<ChipCase> cases;
    for (const ChipCase& c : kCases) {
        if (belongsToThisBuild(c)) cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SharedModules, ChipFrames, ::testing::ValuesIn(casesOfThisBuild()),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ChipFrames);

}  // namespace
}  // namespace zr_fw
