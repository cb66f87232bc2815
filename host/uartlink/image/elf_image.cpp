#include "host/uartlink/image/elf_image.h"

#include <optional>

#include "host/uartlink/image/image_builder.h"

namespace {

constexpr size_t kIdentSize = 16;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint8_t kBigEndian = 2;
constexpr uint32_t kLoadable = 1;            // PT_LOAD
constexpr uint16_t kExtendedCount = 0xFFFF;  // PN_XNUM: the count lies in section header 0

// Where the fields of the ELF header and of a program header lie in one class.
struct Layout {
    // Offsets in the ELF header, apart from the sizes.
    size_t headerSize, entry, entrySize, phoff, phentsize, phnum;
    // Offsets within one program header, apart from the two sizes; wordSize is the width of
    // addresses, offsets and sizes in this class.
    size_t programHeaderSize, type, offset, paddr, filesz, memsz, wordSize;
};

// The same field moves between the classes: phoff is 4 bytes at 28 in a 32-bit file and 8 bytes at
// 32 in a 64-bit one.
constexpr Layout kElf32 = {52, 24, 4, 28, 42, 44, 32, 0, 4, 12, 16, 20, 4};
constexpr Layout kElf64 = {64, 24, 8, 32, 54, 56, 56, 0, 8, 24, 32, 40, 8};

std::string offsetText(uint64_t offset) {
    return "offset " + hexText(offset);
}

class ElfReader {
  public:
    ElfReader(const std::vector<uint8_t>& bytes, const std::string& file)
        : bytes_(bytes), file_(file), image_(file) {}

    MemoryImage read() {
        need(0, kIdentSize, "the ELF identification");
        if (bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F') {
            failImage(file_, offsetText(0), "not an ELF file: it does not begin with 0x7F 'ELF'");
        }
        // Must be set before the first call of word, which takes its width from the layout.
        layout_ = classLayout();
        need(0, layout_->headerSize, "the ELF header");
        const uint64_t phoff = word(layout_->phoff);
        const uint64_t entrySize = little(layout_->phentsize, 2);
        const uint64_t count = little(layout_->phnum, 2);
        if (count == kExtendedCount) {
            failImage(file_, offsetText(layout_->phnum),
                      "more than 65534 program headers are not supported");
        }
        // Larger entries are accepted, since the loop steps by the size the file states; smaller
        // ones would let segment read past the checked table. A file without program headers may
        // state any size.
        if (count != 0 && entrySize < layout_->programHeaderSize) {
            failImage(file_, offsetText(layout_->phentsize),
                      "bad ELF header: program headers of " + std::to_string(entrySize) +
                          " bytes, fewer than " + std::to_string(layout_->programHeaderSize));
        }
        // Covers the whole table at once, so segment can read its fields unchecked. Both factors
        // come from 16-bit fields, so the product cannot overflow 64 bits.
        need(phoff, count * entrySize, "the program headers");
        for (uint64_t i = 0; i < count; ++i) {
            segment(i, phoff + i * entrySize);
        }
        return image_.build(entry());
    }

  private:
    // Throws for a file that holds fewer than `size` bytes from `offset`.
    void need(uint64_t offset, uint64_t size, const std::string& what) const {
        // Written as a subtraction because offset + size could wrap around for a huge offset; the
        // first test keeps the subtraction from going below zero.
        if (offset > bytes_.size() || size > bytes_.size() - offset) {
            failImage(file_, offsetText(offset),
                      "truncated: " + what + " (" + std::to_string(size) +
                          " bytes) run past the end of the file (" + std::to_string(bytes_.size()) +
                          " bytes)");
        }
    }

    const Layout* classLayout() const {
        // The encoding is settled before the class, since the later fields are all read as
        // little-endian.
        if (bytes_[5] == kBigEndian) {
            failImage(file_, offsetText(5), "a big-endian ELF file: only little-endian is read");
        }
        if (bytes_[5] != kLittleEndian) {
            failImage(file_, offsetText(5), "bad ELF header: unknown data encoding");
        }
        if (bytes_[4] == kClass32) {
            return &kElf32;
        }
        if (bytes_[4] == kClass64) {
            return &kElf64;
        }
        failImage(file_, offsetText(4), "bad ELF header: unknown class");
    }

    uint64_t little(uint64_t at, size_t size) const {
        uint64_t value = 0;
        // Runs from the last byte to the first, so the bytes 34 12 give 0x1234. The test comes
        // before the decrement, which lets the unsigned index stop after 0.
        for (size_t i = size; i-- > 0;) {
            value = value << 8 | bytes_[at + i];
        }
        return value;
    }

    uint64_t word(uint64_t at) const { return little(at, layout_->wordSize); }

    void segment(uint64_t index, uint64_t at) {
        if (little(at + layout_->type, 4) != kLoadable) {
            return;
        }
        const std::string where =
            "program header " + std::to_string(index) + " (" + offsetText(at) + ")";
        const uint64_t offset = word(at + layout_->offset);
        const uint64_t paddr = word(at + layout_->paddr);
        const uint64_t filesz = word(at + layout_->filesz);
        const uint64_t memsz = word(at + layout_->memsz);
        // Memory may exceed the file bytes, as with zero-initialized data, but not the reverse.
        if (filesz > memsz) {
            failImage(file_, where,
                      "bad segment: " + std::to_string(filesz) + " bytes in the file, more than " +
                          "its " + std::to_string(memsz) + " in memory");
        }
        // A segment with memory only has nothing to place; its offset is not checked either, as no
        // byte is read from there.
        if (filesz == 0) {
            return;
        }
        need(offset, filesz, "the segment's bytes");
        // Placed at the physical address, where the bytes are loaded, which can differ from the
        // virtual address the code runs at. Only the filesz bytes are passed on; the rest of memsz
        // is not filled in here.
        image_.place(paddr, bytes_.data() + offset, filesz, where);
    }

    std::optional<uint32_t> entry() const {
        const uint64_t entry = word(layout_->entry);
        if (entry > UINT32_MAX) {
            failImage(file_, offsetText(layout_->entry),
                      "the entry point " + hexText(entry) + " lies beyond 32 bits");
        }
        if (entry == 0) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(entry);
    }

    // Both references belong to the caller and must outlive the reader; readElf uses it up within
    // a single expression.
    const std::vector<uint8_t>& bytes_;
    const std::string& file_;
    ImageBuilder image_;
    const Layout* layout_ = nullptr;
};

}  // namespace

MemoryImage readElf(const std::vector<uint8_t>& bytes, const std::string& file) {
    return ElfReader(bytes, file).read();
}
