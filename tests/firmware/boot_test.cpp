// The real firmware image boots on QEMU's netduinoplus2 (an STM32F405, which models neither the
// RCC nor TIM7 nor the DAC) under gdb-multiarch. With no ready flag from the crystal or the PLL,
// the clock set-up gives up on both after their time-outs (counted with SysTick, which QEMU
// models) and returns, and with no TIM7 interrupt the main loop fills the ring to its 511
// frames and then waits. Those frames must equal, value for value, the first 511 frames that the
// host build plays from the same module bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "elf_image.h"
#include "firmware_env.h"
#include "game_sounds.h"
#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "music_game.h"
#include "stm32_zr_modplayer.h"
#include "support/test_files.h"
#include "zr_chip.h"
#include "zr_sim.h"

namespace zr_fw {
namespace {

constexpr uint32_t kSramBase = 0x20000000u, kSramSize = 128u * 1024u;
constexpr unsigned kRingFrames = ZR_RING_SIZE - 1;
constexpr int kRandomValues = 6;

struct BootResult {
    std::map<std::string, uint32_t> values;  // the "ZR key value" lines the script prints
    std::vector<uint8_t> ring;               // SoundBuffer as the chip holds it
    std::vector<uint8_t> stack;              // pulStack, painted with 0xA5 before the start
    std::string log;
};

// The gdb script: fill the SRAM with garbage before the first instruction (so that a missing
// .data copy or .bss clear shows), run to main, then to the first ZR_Modplayer_PlayDo call that
// finds the ring full or the player not playing, read the chip's state back, and call rand(). A stop in
// Default_Handler (a fault or an unexpected interrupt) ends the run at once.
std::string gdbScript(const std::filesystem::path& dir, const std::filesystem::path& elf,
                      const std::string& workFunction, const std::string& song) {
    const std::string status = "*(unsigned char*)&modplayer_status";
    const std::string writePos =
        "*(unsigned short*)((char*)&SoundBuffer + " + std::to_string(offsetof(soundBuffer_t, writePos)) + ")";
    const std::string readPos =
        "*(unsigned short*)((char*)&SoundBuffer + " + std::to_string(offsetof(soundBuffer_t, readPos)) + ")";
    std::ostringstream s;
    s << "set pagination off\n"
      << "set confirm off\n"
      << "target remote | exec qemu-system-arm -M netduinoplus2 -kernel '" << elf.string()
      << "' -S -gdb stdio -display none -serial null -monitor none\n"
      << "restore " << (dir / "garbage.bin").string() << " binary " << kSramBase << "\n"
      << "break Default_Handler\n"
      << "break main\n"
      << "continue\n"
      << "printf \"ZR main_stop %u\\n\", $pc\n"
      << "printf \"ZR ipsr %u\\n\", $xpsr & 0x1ff\n"
      << "if ((unsigned int)$pc | 1) == ((unsigned int)&Default_Handler | 1)\n  kill\n  quit\nend\n"
      << "break " << workFunction << " if " << status << " != " << int(MODPLAYER_PLAY) << " || ((" << writePos
      << " + 1) % " << ZR_RING_SIZE << ") == " << readPos << "\n"
      << "continue\n"
      << "printf \"ZR playdo_stop %u\\n\", $pc\n"
      << "printf \"ZR ipsr %u\\n\", $xpsr & 0x1ff\n"
      << "if ((unsigned int)$pc | 1) == ((unsigned int)&Default_Handler | 1)\n  kill\n  quit\nend\n"
      << "printf \"ZR status %u\\n\", " << status << "\n"
      << "printf \"ZR writePos %u\\n\", " << writePos << "\n"
      << "printf \"ZR readPos %u\\n\", " << readPos << "\n"
      << "printf \"ZR song_table %u\\n\", *(unsigned int*)&" << song << "\n"
      << "printf \"ZR song_size %u\\n\", *(unsigned int*)((char*)&" << song << " + 4)\n"
      << "printf \"ZR vtor %u\\n\", *(unsigned int*)0xE000ED08\n"
      << "printf \"ZR cpacr %u\\n\", *(unsigned int*)0xE000ED88\n"
      << "printf \"ZR systick_csr %u\\n\", *(unsigned int*)0xE000E010\n"
      << "dump binary memory " << (dir / "ring.bin").string() << " (char*)&SoundBuffer ((char*)&SoundBuffer) + "
      << sizeof(soundBuffer_t) << "\n"
      << "dump binary memory " << (dir / "stack.bin").string()
      << " (char*)&pulStack ((char*)&pulStack) + 2048\n"
      // The image's rand() from the generator's start value (the engines' random waveform),
      // called from gdb once everything else has been read.
      << "set var *(unsigned long long*)&zr_rand_next = 1\n";
    for (int i = 0; i < kRandomValues; ++i) s << "printf \"ZR rand" << i << " %u\\n\", ((int(*)(void))rand)()\n";
    s << "kill\n"
      << "quit\n";
    return s.str();
}

// Runs the image to the first call of `workFunction` that finds the ring full (or the player not
// playing).
// `song` names the image's module descriptor.
BootResult bootOnQemu(const std::filesystem::path& elf, const std::string& workFunction = "ZR_Modplayer_PlayDo",
                      const std::string& song = "MOD_File_Zaduvu") {
    BootResult result;
    std::string pattern = (std::filesystem::temp_directory_path() / "zr_fw_boot.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        result.log = "cannot create a temporary folder";
        return result;
    }
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "garbage.bin", std::ios::binary) << std::string(kSramSize, '\xA5');
    std::ofstream(dir / "boot.gdb") << gdbScript(dir, elf, workFunction, song);
    // timeout ends gdb and the QEMU it started should the run hang.
    const std::string command = "timeout -k 5 120 gdb-multiarch -batch -nx -x '" + (dir / "boot.gdb").string() + "' '" +
                                elf.string() + "' > '" + (dir / "boot.log").string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    result.log = zr_test::readText(dir / "boot.log");
    if (rc != 0) result.log += "\n(gdb ended with status " + std::to_string(rc) + ")";
    std::istringstream lines(result.log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, key;
        uint32_t value = 0;
        if (words >> tag >> key >> value && tag == "ZR") result.values[key] = value;
    }
    const std::string ring = zr_test::readText(dir / "ring.bin");
    result.ring.assign(ring.begin(), ring.end());
    const std::string stack = zr_test::readText(dir / "stack.bin");
    result.stack.assign(stack.begin(), stack.end());
    std::filesystem::remove_all(dir);
    return result;
}

// The frames of the ring's first 511 slots in which two rings differ.
unsigned framesDiffering(const soundBuffer_t& a, const soundBuffer_t& b) {
    unsigned differing = 0;
    for (unsigned i = 0; i < kRingFrames; ++i) differing += a.left[i] != b.left[i] || a.right[i] != b.right[i];
    return differing;
}

// What the host build puts into the ring for the same module, with no interrupt taking frames.
soundBuffer_t hostRing(const std::vector<uint8_t>& module) {
    ZR_MOD_File file{module.data(), static_cast<uint32_t>(module.size())};
    zr_sim::reset();
    modplayer_status = MODPLAYER_NO_INIT;
    SystemInit();
    ZR_Modplayer_Init();
    ZR_Modplayer_PlayLoop(&file);
    for (unsigned call = 0; call < 10 * ZR_RING_SIZE && modplayer_status == MODPLAYER_PLAY && !ZR_Ring_IsFull();
         ++call) {
        ZR_Modplayer_PlayDo();
    }
    return SoundBuffer;
}

// Starts `file` looped on the host from power-up, as a chip just started does.
bool startFromPowerOn(ZR_MOD_File& file) {
    zr_sim::reset();
    ZR_Modplayer_Reset();
    SystemInit();
    ZR_Modplayer_Init();
    return ZR_Modplayer_PlayLoop(&file) == MODFILE_OK;
}

class FirmwareBoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(firmwareElf())) GTEST_SKIP() << missingImageMessage();
        for (const char* tool : {"qemu-system-arm", "gdb-multiarch"}) {
            if (!findProgram(tool)) GTEST_SKIP() << missingToolMessage(tool);
        }
    }
};

TEST_F(FirmwareBoot, ReachesMainAndFillsTheRingWithTheFramesTheHostPlays) {
    const ElfImage elf(firmwareElf().string());
    ASSERT_TRUE(elf.ok()) << elf.error();
    const ElfSymbol* mainSym = elf.symbol("main");
    const ElfSymbol* playDo = elf.symbol("_Z19ZR_Modplayer_PlayDov");
    const ElfSymbol* table = elf.symbol("MOD_File_Zaduvu_Table");
    ASSERT_TRUE(mainSym && playDo && table) << "main, ZR_Modplayer_PlayDo or MOD_File_Zaduvu_Table is missing";

    const BootResult boot = bootOnQemu(firmwareElf());
    const auto value = [&](const std::string& key) -> uint32_t {
        const auto it = boot.values.find(key);
        EXPECT_NE(it, boot.values.end()) << "the run did not report " << key << "; gdb said:\n" << boot.log;
        return it == boot.values.end() ? 0xFFFFFFFFu : it->second;
    };
    const auto within = [](uint32_t pc, const ElfSymbol* fn) {
        const uint32_t begin = fn->value & ~1u;
        return pc >= begin && pc < begin + fn->size;
    };

    // main was reached: the reset entry ran and handed over without a fault on the way.
    ASSERT_TRUE(within(value("main_stop"), mainSym)) << "did not stop in main (exception " << value("ipsr") << ")\n"
                                                     << boot.log;
    // SystemInit gave up on the crystal and on the PLL and returned; the main loop runs and no
    // fault was taken.
    ASSERT_TRUE(within(value("playdo_stop"), playDo))
        << "did not reach the main loop (exception " << value("ipsr") << ")\n"
        << boot.log;
    EXPECT_EQ(value("ipsr"), 0u) << "the main loop runs in an exception handler";
    // The reset entry switched the FPU on (CP10 and CP11 full access); SystemInit set VTOR.
    EXPECT_EQ((value("cpacr") >> 20) & 0xFu, 0xFu);
    EXPECT_EQ(value("vtor"), 0x08000000u);
    EXPECT_EQ(value("systick_csr") & 3u, 0u) << "SystemInit left SysTick counting or its interrupt on";
    // .data was copied: the song's descriptor in RAM points at the array in flash.
    EXPECT_EQ(value("song_table"), table->value);
    EXPECT_EQ(value("song_size"), table->size);

    ASSERT_EQ(value("status"), uint32_t(MODPLAYER_PLAY)) << "the built-in song does not play";
    EXPECT_EQ(value("writePos"), kRingFrames);
    EXPECT_EQ(value("readPos"), 0u);
    ASSERT_EQ(boot.ring.size(), sizeof(soundBuffer_t)) << boot.log;
    soundBuffer_t chip;
    std::memcpy(&chip, boot.ring.data(), sizeof chip);

    const std::vector<uint8_t> song = elf.read(table->value, table->size);
    ASSERT_EQ(song.size(), table->size);
    const soundBuffer_t host = hostRing(song);
    ASSERT_EQ(modplayer_status, MODPLAYER_PLAY) << "the host build does not play the built-in song";
    ASSERT_EQ(host.writePos, kRingFrames);

    unsigned differing = 0, first = kRingFrames;
    for (unsigned i = 0; i < kRingFrames; ++i) {
        if (chip.left[i] != host.left[i] || chip.right[i] != host.right[i]) {
            if (differing++ == 0) first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ, the first at frame " << first
                             << ": chip " << chip.left[first % kRingFrames] << "/" << chip.right[first % kRingFrames]
                             << ", host " << host.left[first % kRingFrames] << "/" << host.right[first % kRingFrames];
    // rand() on the chip is newlib's generator, the one the host build uses for the same bytes:
    // the first values' low bytes are 45, 207, 70, 41, 4, 180.
    const uint8_t lowBytes[kRandomValues] = {45, 207, 70, 41, 4, 180};
    uint64_t next = 1;
    for (int i = 0; i < kRandomValues; ++i) {
        next = next * 6364136223846793005ull + 1u;
        const uint32_t expected = static_cast<uint32_t>((next >> 32) & 0x7fffffffu);
        EXPECT_EQ(value("rand" + std::to_string(i)), expected) << "rand() value " << i;
        EXPECT_EQ(expected & 0xFFu, lowBytes[i]);
    }

    // The stack grows down from the end of pulStack; what the run has never written still holds
    // the paint. A run that used all of it has most likely overflowed into .bss below.
    ASSERT_EQ(boot.stack.size(), 2048u);
    size_t untouched = 0;
    while (untouched < boot.stack.size() && boot.stack[untouched] == 0xA5) ++untouched;
    const size_t used = boot.stack.size() - untouched;
    EXPECT_LT(used, 2048u - 256u) << "the main loop comes within 256 bytes of the stack's end";
    RecordProperty("stack_bytes_used", static_cast<int>(used));
    std::printf("stack used by start-up, set-up and the first 511 frames: %zu of 2048 bytes\n", used);

    // The song is not silence: the comparison says something about the mixing.
    unsigned moving = 0;
    for (unsigned i = 0; i < kRingFrames; ++i) moving += chip.left[i] != 2048 || chip.right[i] != 2048;
    EXPECT_GT(moving, 0u) << "all 511 frames are silence";
}

// Boots an example that calls ZR_Modplayer_Fill in its main loop, up to its first Fill: checks
// that the loop is reached while playing with a full ring, and hands back that ring and the song
// the image holds.
void bootFillExample(const std::filesystem::path& image, soundBuffer_t& chip, std::vector<uint8_t>& song,
                     const std::string& songSymbol = "MOD_File_Zaduvu") {
    const ElfImage elf(image.string());
    ASSERT_TRUE(elf.ok()) << elf.error();
    const ElfSymbol* table = elf.symbol(songSymbol + "_Table");
    ASSERT_TRUE(table && elf.symbol("main") && elf.symbol("_Z17ZR_Modplayer_Fillv"))
        << "main, ZR_Modplayer_Fill or the song is missing";

    const BootResult boot = bootOnQemu(image, "ZR_Modplayer_Fill", songSymbol);
    ASSERT_EQ(boot.values.count("status"), 1u) << "the main loop was not reached\n" << boot.log;
    EXPECT_EQ(boot.values.at("ipsr"), 0u) << "the main loop runs in an exception handler";
    ASSERT_EQ(boot.values.at("status"), uint32_t(MODPLAYER_PLAY)) << boot.log;
    EXPECT_EQ(boot.values.at("writePos"), kRingFrames);
    ASSERT_EQ(boot.ring.size(), sizeof(soundBuffer_t)) << boot.log;
    std::memcpy(&chip, boot.ring.data(), sizeof chip);
    song = elf.read(table->value, table->size);
}

// The example that works between two Fill calls: it boots, and its first Fill leaves in the ring
// the very frames that the demo's PlayDo calls leave there on the chip, and that the host makes.
TEST_F(FirmwareBoot, TheFillLoopExampleBootsAndFillsTheRingWithTheHostsFrames) {
    const std::filesystem::path image = firmwareDir() / "examples" / "fill_loop.elf";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << missingImageMessage();
    soundBuffer_t chip;
    std::vector<uint8_t> song;
    ASSERT_NO_FATAL_FAILURE(bootFillExample(image, chip, song));

    const BootResult demo = bootOnQemu(firmwareElf());
    ASSERT_EQ(demo.ring.size(), sizeof(soundBuffer_t)) << demo.log;
    soundBuffer_t demoRing;
    std::memcpy(&demoRing, demo.ring.data(), sizeof demoRing);

    unsigned differing = framesDiffering(chip, demoRing);
    EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ from the demo's on the chip";

    // The host, started as the chip starts.
    ZR_MOD_File file{song.data(), static_cast<uint32_t>(song.size())};
    ASSERT_TRUE(startFromPowerOn(file));
    ZR_Modplayer_Fill();
    ASSERT_EQ(SoundBuffer.writePos, kRingFrames);
    differing = framesDiffering(chip, SoundBuffer);
    EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ from the host's";
}

// The example game loop's image: it boots, plays the built-in song with its first blip over it,
// and its Fill leaves in the ring the frames the host makes with the same calls.
TEST_F(FirmwareBoot, TheGameLoopExampleBootsAndFillsTheRingWithTheHostsFrames) {
    const std::filesystem::path image = firmwareDir() / "examples" / "game_loop.elf";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << missingImageMessage();
    soundBuffer_t chip;
    std::vector<uint8_t> song;
    ASSERT_NO_FATAL_FAILURE(bootFillExample(image, chip, song));

    // The host: the example's first pass (a blip at frame 0, then one Fill), from power-on.
    ZR_MOD_File file{song.data(), static_cast<uint32_t>(song.size())};
    ASSERT_TRUE(startFromPowerOn(file));
    const ZR_Effect_t blip = game::blipEffect();
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&blip), 0);
    ZR_Modplayer_Fill();
    ASSERT_EQ(SoundBuffer.writePos, kRingFrames);
    const unsigned differing = framesDiffering(chip, SoundBuffer);
    unsigned blipped = 0;
    for (unsigned i = 0; i < kRingFrames; ++i) blipped += game::BLIP[i] != 0;
    EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ";
    EXPECT_GT(blipped, 0u);
    ZR_Modplayer_StopEffect(0);
}

// The music game's image: it boots, plays the built-in song with the hum over it, panned and
// pitched by where the object is, and its Fill leaves in the ring the frames the host makes with
// the same pass of the loop.
TEST_F(FirmwareBoot, TheMusicGameExampleBootsAndFillsTheRingWithTheHostsFrames) {
    const std::filesystem::path image = firmwareDir() / "examples" / "music_game.elf";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << missingImageMessage();
    soundBuffer_t chip;
    std::vector<uint8_t> song;
    ASSERT_NO_FATAL_FAILURE(bootFillExample(image, chip, song));

    ZR_MOD_File file{song.data(), static_cast<uint32_t>(song.size())};
    ASSERT_TRUE(startFromPowerOn(file));
    static ZR_SongSave_t save;
    music_game::Game game;
    music_game::pass(game, save);
    ASSERT_EQ(game.hum, 0);
    ZR_Modplayer_Fill();
    ASSERT_EQ(SoundBuffer.writePos, kRingFrames);
    unsigned differing = framesDiffering(chip, SoundBuffer);
    EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ from the host's";
    ZR_Modplayer_StopEffect(0);
}

// examples/own_project, a project of its own, built through add_subdirectory (also as a debug
// build, -O0) and through the installed package: each image boots, and its first Fill leaves in the ring the frames the
// host makes of its song (its first sound effect comes two seconds later).
TEST_F(FirmwareBoot, TheOwnProjectImagesBootAndFillTheRingWithTheHostsFrames) {
    for (const char* build : {"chip-subdir", "chip-debug", "chip-package"}) {
        SCOPED_TRACE(build);
        const std::filesystem::path image = std::filesystem::path(ZR_OWN_PROJECT_DIR) / build / "own_player.elf";
        ASSERT_TRUE(std::filesystem::exists(image)) << image << " was not built";
        soundBuffer_t chip;
        std::vector<uint8_t> song;
        ASSERT_NO_FATAL_FAILURE(bootFillExample(image, chip, song, "Own_Song"));
        ZR_MOD_File file{song.data(), static_cast<uint32_t>(song.size())};
        ASSERT_TRUE(startFromPowerOn(file));
        ZR_Modplayer_Fill();
        ASSERT_EQ(SoundBuffer.writePos, kRingFrames);
        unsigned differing = framesDiffering(chip, SoundBuffer);
        EXPECT_EQ(differing, 0u) << differing << " of " << kRingFrames << " frames differ from the host's";
    }
}

}  // namespace
}  // namespace zr_fw
