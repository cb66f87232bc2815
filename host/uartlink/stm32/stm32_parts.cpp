#include "host/uartlink/stm32/stm32_parts.h"

#include <numeric>

#include "host/uartlink/stm32/stm32_codec.h"

namespace Stm32 {

namespace {

constexpr uint32_t kKiB = 1024;

std::vector<uint32_t> uniform(uint32_t count, uint32_t size) {
    return std::vector<uint32_t>(count, size);
}

// STM32F405/407/415/417: 4 of 16 KiB, one of 64 KiB, 7 of 128 KiB.
std::vector<uint32_t> f4Sectors() {
    std::vector<uint32_t> sizes = uniform(4, 16 * kKiB);
    sizes.push_back(64 * kKiB);
    const std::vector<uint32_t> large = uniform(7, 128 * kKiB);
    sizes.insert(sizes.end(), large.begin(), large.end());
    return sizes;
}

const std::vector<Part>& parts() {
    static const std::vector<Part> known = {
        {0x410, "STM32F10x medium-density", uniform(128, kKiB), 20 * kKiB, 0x200, 0x22, kErase},
        {0x412, "STM32F10x low-density", uniform(32, kKiB), 10 * kKiB, 0x200, 0x22, kErase},
        {0x414, "STM32F10x high-density", uniform(256, 2 * kKiB), 64 * kKiB, 0x200, 0x22, kErase},
        {0x413, "STM32F40x/41x", f4Sectors(), 128 * kKiB, 0x2000, 0x31, kExtendedErase},
    };
    return known;
}

}  // namespace

uint32_t Part::flashSize() const {
    return std::accumulate(sectorSizes.begin(), sectorSizes.end(), uint32_t{0});
}

uint16_t Part::sectorOf(uint32_t offset) const {
    uint16_t sector = 0;
    for (uint32_t end = sectorSizes[0]; end <= offset && sector + 1u < sectorSizes.size();
         end += sectorSizes[sector]) {
        ++sector;
    }
    return sector;
}

uint32_t Part::sectorStart(uint16_t sector) const {
    return std::accumulate(sectorSizes.begin(), sectorSizes.begin() + sector, uint32_t{0});
}

const Part* findPart(uint16_t id) {
    for (const Part& part : parts()) {
        if (part.id == id) {
            return &part;
        }
    }
    return nullptr;
}

std::vector<uint16_t> sectorsCovering(const Part& part, uint32_t size) {
    std::vector<uint16_t> sectors;
    if (size == 0) {
        return sectors;
    }
    for (uint16_t sector = 0; sector <= part.sectorOf(size - 1); ++sector) {
        sectors.push_back(sector);
    }
    return sectors;
}

}  // namespace Stm32
