// Byte moves over the plug-in's serial port for uartlink's transfer and bootloader protocols:
// whole writes, reads bounded by a deadline, and one way out when the line itself fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "link/icomport.h"

class LineIo {
  public:
    using Clock = std::chrono::steady_clock;

    // The port must be open, with a short read time-out (uartlink sets 100 ms), so that no
    // read call outlasts a deadline by more than that.
    explicit LineIo(IComPort& port) : port_(port) {}

    // Sends every byte; throws ToolFailure (line gone) when the port fails or takes nothing.
    void send(const uint8_t* data, uint32_t size);
    void send(const std::vector<uint8_t>& bytes) {
        send(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Reads up to `size` bytes, waiting until `deadline` at most (give or take one read
    // time-out); answers how many arrived. Throws ToolFailure (line gone) when the port fails.
    uint32_t receive(uint8_t* data, uint32_t size, Clock::time_point deadline);
    // The same, waiting `timeoutMs` from now.
    uint32_t receive(uint8_t* data, uint32_t size, uint32_t timeoutMs);
    // One byte within `timeoutMs`; false when none came.
    bool receiveByte(uint8_t& byte, uint32_t timeoutMs) {
        return receive(&byte, 1, timeoutMs) == 1;
    }

    // Drops whatever the line has delivered and not yet been read.
    void discardInput() { port_.Purge(); }

    IComPort& port() { return port_; }

  private:
    [[noreturn]] void lineGone(const char* what) const;

    IComPort& port_;
};
