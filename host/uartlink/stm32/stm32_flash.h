// uartlink -stm32 FILE: flashes an image into an STM32 through its system-memory bootloader.
// Finds the chip and names the part, checks the image's ranges against its flash, erases the
// pages or sectors they cover (or all flash), writes each range, reads it back to verify, and on
// request starts it with Go.
#pragma once

#include <cstdint>
#include <functional>

#include "host/uartlink/line_io.h"
#include "host/uartlink/memory_image.h"

struct Stm32Request {
    bool massErase = false;
    bool go = false;
    bool readoutUnprotect = false;  // removes read protection first: the chip erases all flash
    bool writeUnprotect = false;    // removes write protection first
    uint32_t pageSize = 0;          // for a part uartlink does not know: its page size
    bool terminal = false;          // progress as a bar
};

// Throws ToolFailure: target for a chip that does not answer, refuses, or holds other bytes
// after writing; image for a range outside the chip's flash; line when the port fails;
// cancelled when `interrupted` answers true (between two commands).
void flashStm32(LineIo& line, const MemoryImage& image, const Stm32Request& job,
                const std::function<bool()>& interrupted);
