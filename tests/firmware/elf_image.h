// A small reader of 32-bit little-endian ELF files, for checking the firmware image on the host
// without the cross binutils.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr_fw {

struct ElfSection {
    std::string name;
    uint32_t type = 0;   // SHT_*
    uint32_t flags = 0;  // SHF_*
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;  // a Thumb function's address carries bit 0
    uint32_t size = 0;
    uint8_t type = 0;  // STT_*
    uint16_t section = 0;
};

struct ElfSegment {  // PT_LOAD program headers
    uint32_t vaddr = 0, paddr = 0, offset = 0, filesz = 0, memsz = 0;
};

class ElfImage {
public:
    // Reads the file; error() says why when it is not a 32-bit little-endian ARM ELF file.
    explicit ElfImage(const std::string& path);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    uint32_t entry() const { return entry_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    const std::vector<ElfSegment>& loadSegments() const { return segments_; }

    const ElfSection* section(const std::string& name) const;
    const ElfSymbol* symbol(const std::string& name) const;
    // `count` bytes at `addr` from a section with contents in the file; empty when they do not
    // all lie in one.
    std::vector<uint8_t> read(uint32_t addr, uint32_t count) const;
    std::optional<uint32_t> word(uint32_t addr) const;
    // The flash contents as the image's load segments put them, from the lowest load address.
    std::vector<uint8_t> loadImage(uint32_t& base) const;

private:
    std::vector<uint8_t> file_;
    std::string error_;
    uint32_t entry_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
    std::vector<ElfSegment> segments_;
};

}  // namespace zr_fw
