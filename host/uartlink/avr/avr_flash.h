// uartlink -avr FILE: flashes an Arduino board through its bootloader. Finds the bootloader
// (the board has no reset line to the host: the user presses its reset button when asked),
// checks the signature against the part table and the image against the part's flash and
// boot section, writes the pages the image touches, reads each back, writes the EEPROM image
// where asked, and leaves programming mode, which starts the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/uartlink/line_io.h"
#include "host/uartlink/memory_image.h"

namespace Avr {

enum class Protocol { kV1, kV2, kFind };

struct Request {
    MemoryImage flash;
    std::optional<MemoryImage> eeprom;
    Protocol protocol = Protocol::kFind;
    std::optional<uint32_t> bootSize;  // bytes at the top of flash kept for the bootloader
    uint32_t waitSeconds = 10;         // for the bootloader to answer
    bool verifyOnly = false;           // writes nothing: compares what the board holds
    bool terminal = false;             // progress as a bar
};

// avr-gcc's ELF places the EEPROM's bytes from 0x810000 on.
constexpr uint32_t kElfEepromBase = 0x810000;
constexpr uint32_t kElfEepromEnd = 0x820000;

// Throws ToolFailure: target for a board that does not answer, another part, a bootloader that
// refuses or a page that reads back different; image for an image outside the application
// section; line when the port fails; cancelled when `interrupted` answers true (between two
// pages, never inside one).
void flash(LineIo& line, const Request& request, const std::function<bool()>& interrupted);

}  // namespace Avr
