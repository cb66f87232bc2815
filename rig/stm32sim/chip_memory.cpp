/*
 * Holds the simulated chip's memories as byte vectors, each tied to an address region, and
 * enforces what flash and SRAM accept. Reads and writes go through within() to find the one region
 * that contains the whole range. Writes to flash pass the write protection and the erased-cell
 * check before any byte changes, and then the stuck-bit fault is laid over the result. Refusals
 * come back as text, or as false from erase(), so the caller decides what the host is told.
 */
#include "rig/stm32sim/chip_memory.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kOptionSize = 16;
constexpr uint8_t kRdpLevel1 = 0x00;  // any value but the "off" one protects

std::string rangeText(uint32_t address, uint32_t size) {
    char text[48];
    std::snprintf(text, sizeof text, "the range 0x%08X + %u", address, size);
    return text;
}

// The register counts in units of 1024 bytes: 131072 bytes of flash give 128, stored low byte
// first as 80 00. A fault value of 0 or more replaces it without changing the real flash size.
uint32_t sizeRegisterOf(const ChipModel& model, const MemoryFaults& faults) {
    return faults.sizeRegister >= 0 ? static_cast<uint32_t>(faults.sizeRegister)
                                    : model.flashSize() / 1024;
}

}  // namespace

ChipMemory::ChipMemory(const ChipModel& model, const MemoryFaults& faults)
    : model_(model),
      faults_(faults),
      flash_(model.flashSize(), 0xFF),
      sram_(model.sramSize, 0x00),
      systemMemory_(model.systemSize, 0x00),
      optionBytes_(kOptionSize, 0xFF),
      flashSizeRegister_{static_cast<uint8_t>(sizeRegisterOf(model, faults)),
                         static_cast<uint8_t>(sizeRegisterOf(model, faults) >> 8)},
      flashRegion_{kFlashBase, model.flashSize()},
      sramRegion_{kSramBase, model.sramSize},
      systemRegion_{model.systemBase, model.systemSize},
      optionRegion_{model.optionBase, kOptionSize},
      sizeRegion_{model.flashSizeAddress, 2} {
    // The fill left 0xFF in the protection byte, which need not be the model's "off" value, so the
    // unprotected state is written explicitly.
    setReadProtection(false);
}

void ChipMemory::setReadProtection(bool on) {
    optionBytes_[model_.rdpOffset] = on ? kRdpLevel1 : model_.rdpOff;
    // Where the protection byte sits at an even offset, the byte after it holds its complement: on
    // gives 00 FF, and an "off" value of A5 gives A5 5A.
    if (model_.rdpOffset + 1u < optionBytes_.size() && model_.rdpOffset % 2 == 0) {
        optionBytes_[model_.rdpOffset + 1] = static_cast<uint8_t>(~optionBytes_[model_.rdpOffset]);
    }
}

// Written without address + size, which could wrap around at the top of the address space. The
// size test must come before the subtraction it protects. In a region of 0x100 bytes, 4 bytes at
// offset 0xFC fit (0xFC <= 0xFC), 8 do not (0xFC > 0xF8).
bool ChipMemory::within(const Region& region, uint32_t address, uint32_t size) {
    return address >= region.base && size <= region.size &&
           address - region.base <= region.size - size;
}

// The range must lie in a single region; one that spans two is refused even if they touch.
bool ChipMemory::readable(uint32_t address, uint32_t size) const {
    return within(flashRegion_, address, size) || within(sramRegion_, address, size) ||
           within(systemRegion_, address, size) || within(optionRegion_, address, size) ||
           within(sizeRegion_, address, size);
}

std::vector<uint8_t> ChipMemory::read(uint32_t address, uint32_t size) const {
    // The first match wins. The size register leads, so that its bytes are the ones read where a
    // model places it inside another region.
    const std::pair<Region, const std::vector<uint8_t>*> regions[] = {
        {sizeRegion_, &flashSizeRegister_},
        {flashRegion_, &flash_},
        {sramRegion_, &sram_},
        {systemRegion_, &systemMemory_},
        {optionRegion_, &optionBytes_}};
    for (const auto& [region, bytes] : regions) {
        if (within(region, address, size)) {
            const auto first = bytes->begin() + (address - region.base);
            return {first, first + size};
        }
    }
    // Reached only for a range that readable() would refuse.
    return {};
}

bool ChipMemory::executable(uint32_t address) const {
    return within(flashRegion_, address, 1) || within(sramRegion_, address, 1);
}

// The protected range excludes its end, and touching one byte of it is enough. An end of 0
// protects nothing.
bool ChipMemory::isProtected(uint32_t address, uint32_t size) const {
    return address < faults_.protectedEnd && faults_.protectedBegin < address + size;
}

// Answers an empty string on success, otherwise the reason for the refusal, with nothing written.
std::string ChipMemory::write(uint32_t address, const std::vector<uint8_t>& data) {
    const auto size = static_cast<uint32_t>(data.size());
    if (within(flashRegion_, address, size)) {
        return writeFlash(address - kFlashBase, data);
    }
    // The first sramReserved bytes of SRAM can be read but not written.
    const Region usable{kSramBase + model_.sramReserved, model_.sramSize - model_.sramReserved};
    if (within(usable, address, size)) {
        std::copy(data.begin(), data.end(), sram_.begin() + (address - kSramBase));
        return "";
    }
    return rangeText(address, size) + " is not writable memory";
}

// A cell that is not erased takes no second write, not even of the value it holds: the flash
// controller refuses to program a unit that is not all ones (unless --dirty-writes and).
std::string ChipMemory::writeFlash(uint32_t offset, const std::vector<uint8_t>& data) {
    const uint32_t address = kFlashBase + offset;
    const auto size = static_cast<uint32_t>(data.size());
    if (isProtected(address, size)) {
        return rangeText(address, size) + " is write-protected";
    }
    // Checks all the data before the first byte is stored, so a refused write leaves the flash as
    // it was. A data byte of 0xFF would change nothing and passes over a written cell.
    for (uint32_t i = 0; i < size && !faults_.andIntoWritten; ++i) {
        if (data[i] != 0xFF && flash_[offset + i] != 0xFF) {
            char why[48];
            std::snprintf(why, sizeof why, "the cell at 0x%08X is not erased", address + i);
            return why;
        }
    }
    for (uint32_t i = 0; i < size; ++i) {
        // Programming only clears bits. An erased cell takes the value as it is; with
        // andIntoWritten, 3C over F0 leaves 30.
        flash_[offset + i] &= data[i];
    }
    const uint32_t stuck = faults_.stuckAddress;
    // Counts the writes whose range covers the faulty cell, before the fault is applied: with
    // stuckWrites 2, the first two come out wrong and the third holds.
    if (stuck >= address && stuck - address < size) {
        ++stuckCellWrites_;
    }
    applyStuckBit();
    return "";
}

// The page must be below pageCount(), as it indexes the model's table. Protection of any part of
// the page keeps all of it.
bool ChipMemory::erase(uint32_t page) {
    const uint32_t start = model_.pageStart(page);
    const uint32_t size = model_.pageSizes[page];
    if (isProtected(kFlashBase + start, size)) {
        return false;
    }
    std::fill(flash_.begin() + start, flash_.begin() + start + size, 0xFF);
    return true;
}

// Forces the masked bits to 1, so 30 with mask 01 reads back as 31. An erased cell has them at 1
// anyway, so erase() need not call this. With stuckWrites 0 the fault never heals.
void ChipMemory::applyStuckBit() {
    const bool stillStuck = faults_.stuckWrites == 0 || stuckCellWrites_ <= faults_.stuckWrites;
    if (faults_.stuckMask != 0 && stillStuck && within(flashRegion_, faults_.stuckAddress, 1)) {
        flash_[faults_.stuckAddress - kFlashBase] |= faults_.stuckMask;
    }
}
