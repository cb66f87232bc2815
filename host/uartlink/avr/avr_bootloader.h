// What uartlink asks of an Arduino bootloader, whichever protocol it speaks (STK500 v1 or v2):
// its sync, its signature, page writes and reads of flash or EEPROM, and the end of programming
// that starts the program. Every call that does not get its answer throws BootloaderSilent or
// BootloaderRefused (target), naming what was asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/avr/avr_parts.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/line_io.h"

namespace Avr {

enum class Memory { kFlash, kEeprom };

// No answer, or not all of it, by the deadline.
class BootloaderSilent : public ToolFailure {
  public:
    explicit BootloaderSilent(const std::string& message) : ToolFailure(kExitTarget, message) {}
};

// An answer that is not the one the protocol gives when the command succeeds.
class BootloaderRefused : public ToolFailure {
  public:
    explicit BootloaderRefused(const std::string& message) : ToolFailure(kExitTarget, message) {}
};

class Bootloader {
  public:
    virtual ~Bootloader() = default;

    virtual const char* protocol() const = 0;  // "STK500 v1"
    // Sends the sync once and answers whether the bootloader answered it by `deadline`; what
    // else arrives by then is dropped.
    virtual bool sync(LineIo::Clock::time_point deadline) = 0;
    // What the bootloader tells of itself, e.g. "firmware 4.4" or "AVRISP_2".
    virtual std::string identity() = 0;
    // Why it cannot reach the EEPROM, or empty when it can.
    virtual std::string eepromRefusal() = 0;
    virtual Signature signature() = 0;
    virtual void enterProgramming(const Part& part) = 0;
    // One page (at most the part's page size) at the byte address `address`.
    virtual void writePage(Memory memory, uint32_t address, const std::vector<uint8_t>& bytes) = 0;
    virtual std::vector<uint8_t> readPage(Memory memory, uint32_t address, uint32_t size) = 0;
    // Ends programming: the bootloader starts the program.
    virtual void leaveProgramming() = 0;
};

// When an answer of `answerBytes` to a request of `requestBytes` is due at the latest: both
// on the line at its rate, and a margin for the bootloader's own work (a page erased and
// written takes a few milliseconds; Wine and the USB adapter add their latency).
LineIo::Clock::time_point answerDeadline(LineIo& line, size_t requestBytes, size_t answerBytes);

// Reads and drops what arrives until `deadline`, in one read as long as the line can fill by
// then.
void dropUntil(LineIo& line, LineIo::Clock::time_point deadline);

}  // namespace Avr
