// Checks of the cross-built firmware image tracker_fw.elf (and its .bin and .hex): what is
// linked in, the vector table, and where everything lies in the STM32F407VG's memory.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_image.h"
#include "firmware_env.h"
#include "support/test_files.h"
#include "zr_chip.h"

namespace zr_fw {
namespace {

constexpr uint32_t kFlashBase = 0x08000000u, kFlashSize = 1024u * 1024u;
constexpr uint32_t kSramBase = 0x20000000u, kSramSize = 128u * 1024u;
constexpr uint32_t kStaticRamLimit = 24u * 1024u;  // the player's records, without the stack
constexpr uint32_t kStackBytes = 2048u;
constexpr unsigned kVectorCount = 16 + 82;  // system exceptions, then the chip's 82 channels
constexpr unsigned kTim7Entry = 16 + 55;

bool inFlash(uint64_t addr, uint64_t size) { return addr >= kFlashBase && addr + size <= kFlashBase + kFlashSize; }
bool inSram(uint64_t addr, uint64_t size) { return addr >= kSramBase && addr + size <= kSramBase + kSramSize; }

using zr_test::readFile;

class FirmwareImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::filesystem::exists(firmwareElf())) elf_ = new ElfImage(firmwareElf().string());
    }
    static void TearDownTestSuite() {
        delete elf_;
        elf_ = nullptr;
    }
    void SetUp() override {
        if (!elf_) GTEST_SKIP() << missingImageMessage();
        ASSERT_TRUE(elf_->ok()) << elf_->error();
    }
    const ElfImage& elf() const { return *elf_; }

    uint32_t symbolAddress(const std::string& name) const {
        const ElfSymbol* sym = elf().symbol(name);
        EXPECT_NE(sym, nullptr) << "no symbol " << name << " in the image";
        return sym ? sym->value : 0;
    }

    static ElfImage* elf_;
};
ElfImage* FirmwareImage::elf_ = nullptr;

TEST_F(FirmwareImage, LinksNoHeapAllocatorAndNoExceptionMachinery) {
    const std::vector<std::string> heap = {
        "malloc",     "free",  "calloc",  "realloc",      "_malloc_r",          "_free_r",    "_calloc_r",
        "_realloc_r", "_sbrk", "_sbrk_r", "__malloc_av_", "__malloc_free_list", "_impure_ptr"};
    // Exceptions: the C++ ABI's throw/catch and guard calls, the unwinder and its personality
    // routines, std::terminate; the allocating operators new and delete come with them.
    const std::vector<std::string> prefixes = {
        "__cxa_", "_Unwind_", "__gxx_personality",  "__aeabi_unwind_cpp_pr", "_ZSt9terminate", "_Znw", "_Zna",
        "_Zdl",   "_Zda",     "__register_exitproc"};
    for (const ElfSymbol& sym : elf().symbols()) {
        if (sym.section == SHN_UNDEF || sym.name.empty()) continue;
        for (const std::string& name : heap) EXPECT_NE(sym.name, name) << "the heap is linked in";
        for (const std::string& prefix : prefixes)
            EXPECT_NE(sym.name.rfind(prefix, 0), 0u) << sym.name << " is exception or allocation machinery";
    }
    for (const char* name : {".ARM.extab", ".heap"}) {
        const ElfSection* s = elf().section(name);
        EXPECT_TRUE(s == nullptr || s->size == 0) << name << " holds " << s->size << " bytes";
    }
}

TEST_F(FirmwareImage, VectorTableOpensTheFlash) {
    const ElfSection* table = elf().section(".isr_vector");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->addr, kFlashBase);
    ASSERT_EQ(table->size, kVectorCount * 4);
    std::vector<uint32_t> entry(kVectorCount);
    for (unsigned i = 0; i < kVectorCount; ++i) entry[i] = elf().word(kFlashBase + 4 * i).value_or(0xDEADBEEF);

    // Entry 0: the end of the 2,048-byte stack pulStack, 8-byte aligned as the AAPCS asks.
    const ElfSymbol* stack = elf().symbol("pulStack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->size, kStackBytes);
    EXPECT_EQ(entry[0], stack->value + kStackBytes);
    EXPECT_EQ(entry[0] % 8, 0u);
    EXPECT_TRUE(inSram(stack->value, stack->size));

    // Entry 1: the reset entry, also the ELF entry point; Thumb addresses carry bit 0.
    const uint32_t reset = symbolAddress("Reset_Handler");
    EXPECT_EQ(entry[1], reset | 1u);
    EXPECT_EQ(elf().entry() | 1u, reset | 1u);

    const uint32_t tim7 = symbolAddress("TIM7_IRQHandler");
    const uint32_t fallback = symbolAddress("Default_Handler");
    EXPECT_EQ(entry[kTim7Entry], tim7 | 1u) << "entry 16 + 55 must be TIM7_IRQHandler";
    for (unsigned i = 2; i < kVectorCount; ++i) {
        if (i == kTim7Entry) continue;
        const bool reserved = (i >= 7 && i <= 10) || i == 13;
        EXPECT_EQ(entry[i], reserved ? 0u : (fallback | 1u)) << "vector entry " << i;
    }
    // The default handler loops for ever: its first instruction is a branch to itself ("b.n .").
    const std::vector<uint8_t> code = elf().read(fallback & ~1u, 2);
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(code[0] | code[1] << 8, 0xE7FE) << "Default_Handler does not start with a branch to itself";
}

TEST_F(FirmwareImage, StaticRamStaysWithin24KbPlusTheStack) {
    uint32_t staticRam = 0, stackBytes = 0;
    for (const ElfSection& s : elf().sections()) {
        if (!(s.flags & SHF_ALLOC) || s.size == 0) continue;
        const bool flash = inFlash(s.addr, s.size), sram = inSram(s.addr, s.size);
        EXPECT_TRUE(flash || sram) << s.name << " lies outside the flash and the SRAM";
        if (!sram) continue;
        if (s.name == ".stack") {
            stackBytes += s.size;
        } else {
            staticRam += s.size;
        }
    }
    EXPECT_EQ(stackBytes, kStackBytes);
    EXPECT_LE(staticRam, kStaticRamLimit) << "static RAM (.data and .bss) is " << staticRam << " bytes";
    RecordProperty("static_ram_bytes", static_cast<int>(staticRam));
}

TEST_F(FirmwareImage, FlashHoldsTheLoadImageAndTheBinAndHexFilesMatchIt) {
    uint32_t base = 0;
    const std::vector<uint8_t> image = elf().loadImage(base);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(base, kFlashBase);
    EXPECT_TRUE(inFlash(base, image.size())) << "the image takes " << image.size() << " bytes of flash";
    // .data is stored in flash and copied out at reset: its load address must lie in the image.
    for (const ElfSegment& seg : elf().loadSegments()) {
        if (seg.filesz) {
            EXPECT_TRUE(inFlash(seg.paddr, seg.filesz)) << "a load segment lies outside the flash";
        }
    }

    EXPECT_EQ(readFile(firmwareDir() / "tracker_fw.bin"), image) << "tracker_fw.bin is not the image's flash contents";

    // Intel hex: data records (type 0) at the extended linear address (type 4) in force.
    std::ifstream hex(firmwareDir() / "tracker_fw.hex");
    ASSERT_TRUE(hex) << "no tracker_fw.hex";
    std::vector<uint8_t> fromHex(image.size(), 0);
    uint32_t upper = 0, covered = 0;
    std::string line;
    while (std::getline(hex, line)) {
        if (line.empty() || line[0] != ':') continue;
        std::vector<uint8_t> rec;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            rec.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        ASSERT_GE(rec.size(), 5u);
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
        ASSERT_EQ(sum, 0) << "bad checksum: " << line;
        const uint32_t count = rec[0], offset = uint32_t(rec[1]) << 8 | rec[2], type = rec[3];
        if (type == 4) upper = (uint32_t(rec[4]) << 8 | rec[5]) << 16;
        if (type != 0) continue;
        const uint32_t addr = upper + offset;
        ASSERT_TRUE(addr >= base && addr + count <= base + image.size()) << "hex record outside the image: " << line;
        std::copy_n(rec.begin() + 4, count, fromHex.begin() + (addr - base));
        covered += count;
    }
    EXPECT_EQ(fromHex, image) << "tracker_fw.hex differs from the image";
    EXPECT_GT(covered, 0u);
}

// The linker script places the register blocks; they must sit where the chip has them.
TEST_F(FirmwareImage, RegisterBlocksLieAtTheChipsAddresses) {
    const std::pair<const char*, uint32_t> blocks[] = {
        {"zr_block_RCC", zr_addr::RCC},         {"zr_block_GPIOA", zr_addr::GPIOA},
        {"zr_block_GPIOB", zr_addr::GPIOB},     {"zr_block_TIM2", zr_addr::TIM2},
        {"zr_block_TIM7", zr_addr::TIM7},       {"zr_block_DAC", zr_addr::DAC},
        {"zr_block_FLASH", zr_addr::FLASH},     {"zr_block_PWR", zr_addr::PWR},
        {"zr_block_NVIC", zr_addr::NVIC},       {"zr_block_SCB", zr_addr::SCB},
        {"zr_block_SysTick", zr_addr::SYSTICK}, {"zr_block_DBGMCU", zr_addr::DBGMCU}};
    for (const auto& [name, addr] : blocks) EXPECT_EQ(symbolAddress(name), addr) << name;
}

}  // namespace
}  // namespace zr_fw
