/*
 * Loads a whole ELF file into memory and answers later queries from that copy. The constructor
 * checks the file's identity, then turns program headers, section headers and symbol tables into
 * plain records; a failure sets error_ and stops there, so records gathered earlier stay. Name
 * lookups scan the records in file order. Reads by run-time address go through the sections, while
 * the flash image is built by load address from the segments.
 */
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zr_fw {

namespace {

template <typename T>
bool readAt(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
    // Callers widen 32-bit header fields to 64 bits before adding, so this sum cannot wrap past
    // the check.
    if (offset + sizeof(T) > file.size()) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// Stops at the NUL or at the end of the file, so an offset beyond the file gives an empty string.
std::string stringAt(const std::vector<uint8_t>& file, uint64_t offset) {
    std::string s;
    while (offset < file.size() && file[offset] != 0) s.push_back(static_cast<char>(file[offset++]));
    return s;
}

}  // namespace

ElfImage::ElfImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error_ = "cannot open " + path;
        return;
    }
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh{};
    if (!readAt(file_, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
        error_ = path + " is not a 32-bit little-endian ARM ELF file";
        return;
    }
    entry_ = eh.e_entry;

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph{};
        // A table cut short here just ends the segment list, whereas a cut section table below is
        // an error.
        if (!readAt(file_, uint64_t(eh.e_phoff) + uint64_t(i) * eh.e_phentsize, ph)) break;
        if (ph.p_type == PT_LOAD) segments_.push_back({ph.p_vaddr, ph.p_paddr, ph.p_offset, ph.p_filesz, ph.p_memsz});
    }

    std::vector<Elf32_Shdr> headers(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        if (!readAt(file_, uint64_t(eh.e_shoff) + uint64_t(i) * eh.e_shentsize, headers[i])) {
            error_ = path + ": section headers cut short";
            return;
        }
    }
    const uint32_t names = eh.e_shstrndx < headers.size() ? headers[eh.e_shstrndx].sh_offset : 0;
    for (const Elf32_Shdr& sh : headers) {
        sections_.push_back({stringAt(file_, uint64_t(names) + sh.sh_name), sh.sh_type, sh.sh_flags, sh.sh_addr,
                             sh.sh_offset, sh.sh_size});
        // A symbol table's sh_link is the index of its string table; without a valid one the
        // section is kept but its symbols are skipped.
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= headers.size()) continue;
        const uint32_t strings = headers[sh.sh_link].sh_offset;
        // A partial last entry is ignored: with 16-byte entries, a size of 40 reads offsets 0 and
        // 16.
        for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym{};
            if (!readAt(file_, uint64_t(sh.sh_offset) + off, sym)) break;
            symbols_.push_back({stringAt(file_, uint64_t(strings) + sym.st_name), sym.st_value, sym.st_size,
                                static_cast<uint8_t>(ELF32_ST_TYPE(sym.st_info)), sym.st_shndx});
        }
    }
}

// The pointer refers into sections_, so it must not outlive this object.
const ElfSection* ElfImage::section(const std::string& name) const {
    for (const ElfSection& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const ElfSymbol* ElfImage::symbol(const std::string& name) const {
    for (const ElfSymbol& s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<uint8_t> ElfImage::read(uint32_t addr, uint32_t count) const {
    for (const ElfSection& s : sections_) {
        // Sections such as .bss occupy addresses but have no bytes in the file.
        if (s.type != SHT_PROGBITS || !(s.flags & SHF_ALLOC)) continue;
        // The end is exclusive: in a section of 0x188 bytes, 4 bytes at offset 0x184 fit and at
        // 0x186 do not.
        if (addr < s.addr || uint64_t(addr) + count > uint64_t(s.addr) + s.size) continue;
        const uint64_t from = uint64_t(s.offset) + (addr - s.addr);
        if (from + count > file_.size()) return {};
        return {file_.begin() + static_cast<long>(from), file_.begin() + static_cast<long>(from + count)};
    }
    return {};
}

std::optional<uint32_t> ElfImage::word(uint32_t addr) const {
    const std::vector<uint8_t> bytes = read(addr, 4);
    if (bytes.size() != 4) return std::nullopt;
    // Lowest byte first: 00 00 02 20 gives 0x20020000.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

std::vector<uint8_t> ElfImage::loadImage(uint32_t& base) const {
    uint64_t low = UINT64_MAX, high = 0;
    for (const ElfSegment& seg : segments_) {
        if (seg.filesz == 0) continue;
        low = std::min<uint64_t>(low, seg.paddr);
        high = std::max<uint64_t>(high, uint64_t(seg.paddr) + seg.filesz);
    }
    // With no file-backed segment, low stays above high and the result is empty, base untouched.
    // The 64 MiB cap stops widely spaced load addresses from forcing a huge allocation.
    if (low >= high || high - low > (64u << 20)) return {};
    base = static_cast<uint32_t>(low);
    // Zero-filled first, so gaps between segments read as 0.
    std::vector<uint8_t> image(high - low, 0);
    for (const ElfSegment& seg : segments_) {
        if (seg.filesz == 0 || uint64_t(seg.offset) + seg.filesz > file_.size()) continue;
        std::copy_n(file_.begin() + seg.offset, seg.filesz, image.begin() + (seg.paddr - low));
    }
    return image;
}

}  // namespace zr_fw
