// The line as both ends of an XMODEM or YMODEM transfer use it: bytes out, bytes in by a
// deadline (LineIo's, which holds whatever arrives) while watching for Ctrl-C, and the cancel
// sequence (CAN CAN).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/line_io.h"

// How long each end waits, and how often it tries.
struct ModemTiming {
    uint32_t startTimeoutMs = 60000;   // for the far end to start the transfer
    uint32_t answerTimeoutMs = 10000;  // for the answer to a block, or for the next block
    uint32_t giveUpMs = 30000;         // silence of the far end, sending again, before giving up
    uint32_t promptIntervalMs = 3000;  // a waiting receiver repeats its start byte this often
    uint32_t quietMs = 200;            // silence that ends a broken block
    unsigned maxAttempts = 10;         // sendings of one refused block, or refusals in a row

    // How long one wait for an answer or a block lasts before it is asked for again.
    uint32_t attemptMs() const { return answerTimeoutMs < giveUpMs ? answerTimeoutMs : giveUpMs; }
};

class ModemLine {
  public:
    using Clock = LineIo::Clock;

    // `interrupted` answers true once the user has asked to stop (Ctrl-C): every read then
    // cancels the transfer and throws ToolFailure (cancelled).
    ModemLine(LineIo& line, std::function<bool()> interrupted);

    void send(const std::vector<uint8_t>& bytes) { line_.send(bytes); }
    void sendByte(uint8_t byte) { line_.send(&byte, 1); }

    // The next byte, or nothing once `deadline` has passed, however much else came before.
    std::optional<uint8_t> readByte(Clock::time_point deadline) {
        return line_.receiveByte(deadline);
    }
    // Up to `size` bytes by `deadline`; answers how many came.
    uint32_t read(uint8_t* data, uint32_t size, Clock::time_point deadline) {
        return line_.receive(data, size, deadline);
    }
    // How long `bytes` take on the line.
    uint32_t lineMs(size_t bytes) const { return line_.lineMs(bytes); }
    // Reads and drops bytes until the line has been silent for `quietMs`, until `limit` at most.
    void drain(uint32_t quietMs, Clock::time_point limit);

    // True when a CAN just read is followed by another within a second: the far end cancels.
    bool secondCancel();
    // Tells the far end the transfer is over: CAN CAN.
    void cancel();

    // Runs `transfer`. When it fails on this side, whatever the failure (not when the line is
    // gone or the far end cancelled), the far end is told by CAN CAN before the failure goes on.
    void guard(const std::function<void()>& transfer);

    static Clock::time_point after(uint32_t ms) { return LineIo::after(ms); }

  private:
    void watchInterrupt();

    LineIo& line_;
    std::function<bool()> interrupted_;
    bool cancelled_ = false;
    LineIo::InterruptWatch watch_;
};

// Counts of what went wrong on the way and was repaired.
struct TransferCounts {
    unsigned resent = 0;    // blocks sent again (sender) or refused and received again (receiver)
    unsigned naks = 0;      // NAKs received (sender) or sent (receiver)
    unsigned silences = 0;  // answers or blocks that did not come in time
    unsigned unconfirmedEnds = 0;  // ends of file or batch the receiver left unanswered
};

// The progress of a transfer, file by file, for the user to see.
class TransferWatcher {
  public:
    virtual ~TransferWatcher() = default;
    virtual void fileBegins(const std::string& name, uint64_t size) = 0;
    virtual void progressed(uint64_t done) = 0;
    // The far end has accepted the file (sending), or it is stored under its name (receiving).
    virtual void fileEnds(const std::string& name, uint64_t size) = 0;
};
