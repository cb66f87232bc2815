// uartlink -stm32 FILE: flashes an image into an STM32 through its system-memory bootloader.
// Finds the chip and names the part, erases the pages or sectors the image covers (or all
// flash), writes the image from the start of flash, reads it back to verify, and on request
// starts it with Go.
#pragma once

#include <cstdint>

#include "host/uartlink/line_io.h"

struct Stm32Request {
    bool massErase = false;
    bool go = false;
    bool terminal = false;  // progress as a bar
};

// Throws ToolFailure: target for a chip that does not answer, refuses, or holds other bytes
// after writing; image for an image larger than the chip's flash; line when the port fails.
void flashStm32(LineIo& line, const uint8_t* image, uint32_t size, const Stm32Request& job);
