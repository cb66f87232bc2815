// The chips stm32sim can be, with what their bootloader and flash controller do, written from
// the bootloader's application note and each family's reference manual and datasheet (not
// shared with uartlink, so that a mistake common to both can show).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChipModel {
    std::string key;   // as --model names it
    std::string name;  // for the log
    uint16_t productId;
    uint8_t bootloaderVersion;
    uint8_t eraseCode;                // 0x43 Erase or 0x44 Extended Erase
    std::vector<uint32_t> pageSizes;  // flash from 0x08000000 on
    uint32_t sramSize;
    uint32_t sramReserved;  // the bootloader's own part at the start of SRAM
    uint32_t systemBase;    // system memory (the bootloader's ROM)
    uint32_t systemSize;
    uint32_t optionBase;        // option bytes
    uint8_t rdpOffset;          // where among them the read protection level lies
    uint8_t rdpOff;             // its value for "no protection"
    uint32_t flashSizeAddress;  // the 16-bit flash size in KiB
    // Datasheet maxima: erasing one page or sector (by its size), a mass erase, programming one
    // unit of `programUnit` bytes.
    std::vector<uint32_t> pageEraseMs;
    uint32_t massEraseMs;
    uint32_t programUnit;
    uint32_t programUs;

    uint32_t flashSize() const;
    uint32_t pageStart(uint32_t page) const;
};

// The model with this key, or nullptr.
const ChipModel* findModel(const std::string& key);
// "f1, f1hd, ..." for the usage text.
std::string modelKeys();
