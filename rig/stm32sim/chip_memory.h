// The memory of a simulated STM32 as its bootloader sees it: flash at 0x08000000 in pages or
// sectors (erased cells read 0xFF, a cell takes one write between two erases), SRAM above the
// bootloader's own part, read-only system memory with the flash-size register, and the option
// bytes with the read protection level. A write-protected range and a stuck bit can be set, so
// that a host's verification has something to find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig/stm32sim/chip_model.h"

struct MemoryFaults {
    bool andIntoWritten = false;  // a write over programmed cells ANDs the bits instead of
                                  // being refused
    uint32_t protectedBegin = 0;  // write protection of [begin, end)
    uint32_t protectedEnd = 0;
    uint32_t stuckAddress = 0;  // a bit that stays 1 whatever is written there...
    uint8_t stuckMask = 0;
    unsigned stuckWrites = 0;   // ...for this many writes of its cell (0: for ever)
    int32_t sizeRegister = -1;  // what the flash-size register holds; -1: the flash's KiB
};

class ChipMemory {
  public:
    ChipMemory(const ChipModel& model, const MemoryFaults& faults);

    // The flash image: its content and size, as stored in a file.
    std::vector<uint8_t>& flash() { return flash_; }

    bool readable(uint32_t address, uint32_t size) const;
    std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
    // Answers an empty text when written, else why it was refused (nothing is then written).
    std::string write(uint32_t address, const std::vector<uint8_t>& data);
    bool executable(uint32_t address) const;

    uint32_t pageCount() const { return static_cast<uint32_t>(model_.pageSizes.size()); }
    // Erases one page or sector; a write-protected one is left as it is, as the flash
    // controller does. Answers whether it was erased.
    bool erase(uint32_t page);

    bool readProtected() const { return optionBytes_[model_.rdpOffset] != model_.rdpOff; }
    void setReadProtection(bool on);
    void removeWriteProtection() { faults_.protectedBegin = faults_.protectedEnd = 0; }

  private:
    struct Region {
        uint32_t base;
        uint32_t size;
    };
    static bool within(const Region& region, uint32_t address, uint32_t size);
    bool isProtected(uint32_t address, uint32_t size) const;
    std::string writeFlash(uint32_t offset, const std::vector<uint8_t>& data);
    void applyStuckBit();

    const ChipModel& model_;
    MemoryFaults faults_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> sram_;
    std::vector<uint8_t> systemMemory_;
    std::vector<uint8_t> optionBytes_;
    std::vector<uint8_t> flashSizeRegister_;
    Region flashRegion_, sramRegion_, systemRegion_, optionRegion_, sizeRegion_;
    unsigned stuckCellWrites_ = 0;
};
