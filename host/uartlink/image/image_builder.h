// The image a file reader builds: the pieces of data the file places, each with where in the file
// it stands, made into sorted ranges with adjacent pieces merged; and the one form of the
// readers' failures, naming the file and the place in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/memory_image.h"
#include "host/uartlink/numbers.h"

// Throws ToolFailure (image): "FILE WHERE: WHAT", e.g. "app.hex line 7: bad checksum ...", or
// "FILE: WHAT" when `where` is empty.
[[noreturn]] void failImage(const std::string& file, const std::string& where,
                            const std::string& what);

class ImageBuilder {
  public:
    explicit ImageBuilder(std::string file) : file_(std::move(file)) {}

    // `size` bytes at `address`, from the place `where` of the file (e.g. "line 7"). Throws
    // ToolFailure (image) when they reach beyond the 32-bit address space or overlap bytes
    // placed before (naming both places).
    void place(uint64_t address, const uint8_t* data, size_t size, const std::string& where);

    // The ranges by address, adjacent pieces merged, gaps kept apart. Throws ToolFailure
    // (image) when nothing was placed.
    MemoryImage build(std::optional<uint32_t> entry);

  private:
    struct Piece {
        uint32_t address;
        size_t size;
        std::vector<uint8_t> bytes;  // moved into the image once built
        std::string where;
    };

    void refuseOverlap(uint32_t address, size_t size, const std::string& where) const;

    std::string file_;
    std::vector<Piece> pieces_;
    std::map<uint32_t, size_t> byAddress_;  // each piece's index by its address
};
