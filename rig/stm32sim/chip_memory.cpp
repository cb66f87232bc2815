#include "rig/stm32sim/chip_memory.h"

#include <algorithm>
#include <cstdio>

#include "host/uartlink/stm32/stm32_codec.h"

using namespace Stm32;

namespace {

// Where system memory (the bootloader's ROM) and the option bytes lie on the two families.
constexpr uint32_t kF1SystemBase = 0x1FFFF000;
constexpr uint32_t kF1SystemSize = 0x800;
constexpr uint32_t kF1OptionBase = 0x1FFFF800;
constexpr uint32_t kF4SystemBase = 0x1FFF0000;
constexpr uint32_t kF4SystemSize = 0x7800;
constexpr uint32_t kF4OptionBase = 0x1FFFC000;
constexpr uint32_t kOptionSize = 16;

}  // namespace

ChipMemory::ChipMemory(const Part& part, const MemoryFaults& faults)
    : part_(part),
      faults_(faults),
      flash_(part.flashSize(), 0xFF),
      sram_(part.sramSize, 0x00),
      flashRegion_{kFlashBase, part.flashSize()},
      sramRegion_{kSramBase, part.sramSize} {
    const bool f1 = part.eraseCommand == kErase;
    systemRegion_ = {f1 ? kF1SystemBase : kF4SystemBase, f1 ? kF1SystemSize : kF4SystemSize};
    optionRegion_ = {f1 ? kF1OptionBase : kF4OptionBase, kOptionSize};
    systemMemory_.assign(systemRegion_.size, 0x00);
    // Read protection off (RDP 0xA5 or 0xAA), nothing else set, each byte with its complement.
    optionBytes_ = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    if (!f1) {
        optionBytes_[0] = 0xAA;
        optionBytes_[1] = 0x55;
    }
}

bool ChipMemory::within(const Region& region, uint32_t address, uint32_t size) const {
    return address >= region.base && size <= region.size &&
           address - region.base <= region.size - size;
}

bool ChipMemory::readable(uint32_t address, uint32_t size) const {
    return within(flashRegion_, address, size) || within(sramRegion_, address, size) ||
           within(systemRegion_, address, size) || within(optionRegion_, address, size);
}

const uint8_t* ChipMemory::at(uint32_t address) const {
    if (within(flashRegion_, address, 1)) {
        return flash_.data() + (address - kFlashBase);
    }
    if (within(sramRegion_, address, 1)) {
        return sram_.data() + (address - kSramBase);
    }
    if (within(systemRegion_, address, 1)) {
        return systemMemory_.data() + (address - systemRegion_.base);
    }
    return optionBytes_.data() + (address - optionRegion_.base);
}

std::vector<uint8_t> ChipMemory::read(uint32_t address, uint32_t size) const {
    const uint8_t* first = at(address);
    return {first, first + size};
}

bool ChipMemory::executable(uint32_t address) const {
    return within(flashRegion_, address, 1) || within(sramRegion_, address, 1);
}

bool ChipMemory::isProtected(uint32_t address, uint32_t size) const {
    return address < faults_.protectedEnd && faults_.protectedBegin < address + size;
}

std::string ChipMemory::write(uint32_t address, const std::vector<uint8_t>& data) {
    const auto size = static_cast<uint32_t>(data.size());
    if (within(flashRegion_, address, size)) {
        return writeFlash(address - kFlashBase, data);
    }
    const Region usable{kSramBase + part_.sramReserved, part_.sramSize - part_.sramReserved};
    if (within(usable, address, size)) {
        std::copy(data.begin(), data.end(), sram_.begin() + (address - kSramBase));
        return "";
    }
    return "the range " + hexText(address, 8) + " + " + std::to_string(size) +
           " is not writable memory";
}

std::string ChipMemory::writeFlash(uint32_t offset, const std::vector<uint8_t>& data) {
    const uint32_t address = kFlashBase + offset;
    const auto size = static_cast<uint32_t>(data.size());
    if (isProtected(address, size)) {
        return "the range " + hexText(address, 8) + " + " + std::to_string(size) +
               " is write-protected";
    }
    for (uint32_t i = 0; i < size && !faults_.andIntoWritten; ++i) {
        if (data[i] != 0xFF && flash_[offset + i] != 0xFF) {
            return "the cell at " + hexText(address + i, 8) + " is not erased";
        }
    }
    for (uint32_t i = 0; i < size; ++i) {
        flash_[offset + i] &= data[i];
    }
    applyStuckBit();
    return "";
}

bool ChipMemory::erase(uint16_t page) {
    const uint32_t start = part_.sectorStart(page);
    const uint32_t size = part_.sectorSizes[page];
    if (isProtected(kFlashBase + start, size)) {
        return false;
    }
    std::fill(flash_.begin() + start, flash_.begin() + start + size, 0xFF);
    return true;
}

void ChipMemory::applyStuckBit() {
    if (faults_.stuckMask != 0 && within(flashRegion_, faults_.stuckAddress, 1)) {
        flash_[faults_.stuckAddress - kFlashBase] |= faults_.stuckMask;
    }
}
