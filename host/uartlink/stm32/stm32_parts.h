// STM32 parts uartlink knows by the product ID their bootloader reports, with what erasing and
// checking the flash need: how flash divides into pages or sectors from 0x08000000, how long the
// datasheet allows each to take to erase, and where the chip keeps its flash size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Stm32 {

constexpr uint32_t kFlashBase = 0x08000000;

struct Part {
    uint16_t id;
    std::string name;
    std::vector<uint32_t> sectorSizes;  // flash pages or sectors from kFlashBase on, in bytes
    // The register holding the flash size in KiB (16 bits), 0 where the map names none.
    uint32_t flashSizeRegister;

    uint32_t flashSize() const;
    // The page or sector holding the byte at kFlashBase + offset (the last one beyond flash).
    uint16_t sectorOf(uint32_t offset) const;
    uint32_t sectorStart(uint16_t sector) const;  // offset from kFlashBase
    bool uniform() const { return sectorSizes.front() == sectorSizes.back(); }
    // The datasheet's worst case for erasing the page or sector, in milliseconds.
    uint32_t eraseMs(uint16_t sector) const;
    // The same for every page or sector: what a mass erase may take at most.
    uint32_t massEraseMs() const;
    // The part with its flash cut to `size` bytes (a smaller member of the line reports it in
    // its flash-size register); false when `size` is no whole number of its pages or sectors.
    bool cutTo(uint32_t size);

    // Worst-case erase time of one page (uniform parts), or of a sector of 128 KiB, from which
    // the other sectors' times follow.
    uint32_t pageEraseMs;
};

// The part with this ID, or nullptr.
const Part* findPart(uint16_t id);
// A part uartlink does not know, flashed with pages of `pageSize` bytes over `flashSize` bytes,
// with a generous erase time for each page.
Part assumedPart(uint16_t id, uint32_t pageSize, uint32_t flashSize);
// Every known part, for the documentation and the tests.
const std::vector<Part>& knownParts();

// The pages or sectors holding any byte of [kFlashBase + begin, kFlashBase + end).
std::vector<uint16_t> sectorsCovering(const Part& part, uint32_t begin, uint32_t end);

}  // namespace Stm32
