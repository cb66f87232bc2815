// Byte moves over the plug-in's serial port for uartlink's transfer and bootloader protocols:
// whole writes, reads held to a deadline whatever the far end sends, the line time of bytes at
// the applied rate, and one way out when the line itself fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "link/icomport.h"

class LineIo {
  public:
    using Clock = std::chrono::steady_clock;

    // The port must be open, with a short read time-out (uartlink sets 100 ms), and its user
    // rate the rate applied to the line (OpenPort sees to both). That time-out is the longest
    // wait of each of the plug-in's read calls from then on.
    explicit LineIo(IComPort& port) : port_(port), readTimeoutMs_(port.GetTimeout()) {}

    // Sends every byte; throws ToolFailure (line gone) when the port fails or takes nothing.
    void send(const uint8_t* data, uint32_t size);
    void send(const std::vector<uint8_t>& bytes) {
        send(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Reads up to `size` bytes and answers how many arrived by `deadline`; the deadline holds
    // however the far end talks. The plug-in's read goes on while each of its waits brings
    // something, so one call for n bytes may last n waits against a far end that trickles:
    // each call asks for all that is missing with waits short enough for the time left (at
    // most the read time-out, at least 1 ms, missing bytes × wait within the time left), or,
    // when even 1 ms waits cannot fit, for as many bytes as the time left allows (at least 1),
    // so that a far end trickling a byte a wait cannot hold it past the deadline. No call is made
    // once the deadline has passed (also when it had passed before this call); a call may so
    // end 1 ms past the deadline at most. Bytes not read by then stay in the driver for the
    // next read: nothing is lost.
    // Before every call the interrupt check in force runs (see InterruptWatch). Throws
    // ToolFailure (line gone) when the port fails.
    uint32_t receive(uint8_t* data, uint32_t size, Clock::time_point deadline);
    // The same, waiting `timeoutMs` from now.
    uint32_t receive(uint8_t* data, uint32_t size, uint32_t timeoutMs) {
        return receive(data, size, after(timeoutMs));
    }
    // The next byte by `deadline`, or nothing.
    std::optional<uint8_t> receiveByte(Clock::time_point deadline);
    // One byte within `timeoutMs`; false when none came.
    bool receiveByte(uint8_t& byte, uint32_t timeoutMs);

    // Drops whatever the line has delivered and not yet been read.
    void discardInput() { port_.Purge(); }

    // How long `bytes` take on the line at the applied rate, in milliseconds rounded up, with
    // the longest frame (start, 8 data, parity and two stop bits): what a wait for an answer
    // adds for the bytes the exchange moves.
    uint32_t lineMs(size_t bytes) const;

    IComPort& port() { return port_; }
    // The longest wait of one of the plug-in's read calls: the read time-out the port had.
    uint32_t readTimeoutMs() const { return readTimeoutMs_; }

    static Clock::time_point after(uint32_t ms) {
        return Clock::now() + std::chrono::milliseconds(ms);
    }

    // While an object of this class lives, its check runs before every read call on the line,
    // so that a wait notices Ctrl-C within one read time-out: the check tells the far end as
    // its protocol does and throws. The check in force before comes back when it ends.
    class InterruptWatch {
      public:
        InterruptWatch(LineIo& line, std::function<void()> check);
        ~InterruptWatch();
        InterruptWatch(const InterruptWatch&) = delete;
        InterruptWatch& operator=(const InterruptWatch&) = delete;

      private:
        LineIo& line_;
        std::function<void()> before_;
    };

  private:
    [[noreturn]] void lineGone(const char* what) const;
    struct ReadCall {
        uint32_t bytes;
        uint32_t waitMs;
    };
    ReadCall readCallFor(Clock::time_point deadline, uint32_t missing) const;
    void useWait(uint32_t waitMs);

    IComPort& port_;
    uint32_t readTimeoutMs_;
    std::function<void()> interruptCheck_;
};
