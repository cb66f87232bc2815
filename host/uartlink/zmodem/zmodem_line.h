// ZMODEM over the line: headers and subpackets written whole, read through the codec's readers
// with a deadline, each read asking for no more bytes than the frame under way must still
// bring (so that a read ends as soon as they are in, and never waits for bytes the far end
// will not send before it hears from us). Ctrl-C and failures on this side end the transfer
// with the abort sequence (CANs), so the far end stops too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/line_io.h"
#include "host/uartlink/zmodem/zmodem_codec.h"

class ZmodemLine {
  public:
    using Clock = LineIo::Clock;
    enum class Arrival { kFrame, kBroken, kSilent };

    // `interrupted` answers true once the user has asked to stop: every read then sends the
    // abort sequence and throws ToolFailure (cancelled).
    ZmodemLine(LineIo& line, std::function<bool()> interrupted);

    void send(const std::vector<uint8_t>& bytes);
    void sendHex(const Zmodem::Header& header) { send(Zmodem::hexHeader(header)); }

    // The next header by `deadline`: its bytes are passed over until one begins. Throws
    // ToolFailure (cancelled) when the far end aborts (five CANs) or the user interrupts.
    Arrival readHeader(Zmodem::Header& header, Clock::time_point deadline);
    // The next data subpacket by `deadline` into `reader`. `expected` is how many data bytes
    // this subpacket carries at least (0 when unknown): a read asks for them at once.
    Arrival readSubpacket(Zmodem::SubpacketReader& reader, uint64_t expected,
                          Clock::time_point deadline);
    // The form of the last header read: the subpackets after it take its CRC.
    Zmodem::Form lastForm() const { return headers_.form(); }
    // Passes over the "OO" a sender may send after the last ZFIN, waiting for it until
    // `deadline`; bytes of another kind (lrzsz's sz sends none, and a shell's prompt follows)
    // stay for rest().
    void passOverAndOut(Clock::time_point deadline);
    // The bytes received and not yet decoded: once a transfer is over, what the far end sent
    // after it.
    std::string rest() const;

    // How long `bytes` take on the line, in milliseconds.
    uint32_t lineMs(uint64_t bytes) const {
        return line_.lineMs(static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX)));
    }

    // Drops what the line holds both ways: bytes written that have not left yet, and bytes
    // received and not yet decoded.
    void discard();

    // Tells the far end the transfer is over: CANs, then backspaces that erase them on a
    // terminal. Sent once.
    void abort();
    // Runs `transfer`. When it fails on this side (not when the line is gone or the far end
    // ended it), the far end gets the abort sequence before the failure goes on.
    void guard(const std::function<void()>& transfer);

    static Clock::time_point after(uint32_t ms) {
        return Clock::now() + std::chrono::milliseconds(ms);
    }

  private:
    bool fill(size_t wanted, Clock::time_point deadline);
    [[noreturn]] void cancelled(const char* why);
    void watchInterrupt();

    LineIo& line_;
    std::function<bool()> interrupted_;
    LineIo::InterruptWatch watch_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;  // the first byte of buffer_ not yet decoded
    Zmodem::HeaderReader headers_;
    bool aborted_ = false;
};

// Counts of what went wrong on the way and was repaired.
struct ZmodemCounts {
    unsigned positions = 0;  // ZRPOS received (sender) or sent (receiver)
    uint64_t resent = 0;     // bytes sent again (sender)
    unsigned broken = 0;     // headers and subpackets that failed their CRC
    unsigned silences = 0;   // answers or frames that did not come in time
};

// The progress of a transfer, file by file.
struct ZmodemWatch {
    std::function<void(const std::string& name, uint64_t size, uint64_t from)> begins =
        [](auto&, auto, auto) {};
    std::function<void(uint64_t done)> progressed = [](auto) {};
    std::function<void()> ends = [] {};                                   // the file is through
    std::function<void(const std::string& name)> skipped = [](auto&) {};  // not sent or kept
};

// How long each end waits.
struct ZmodemTiming {
    uint32_t startTimeoutMs = 60000;  // for the far end to start
    uint32_t answerMs = 5000;         // one wait for an answer or a frame, then ask again
    uint32_t giveUpMs = 30000;        // no progress this long: the far end is gone
    uint32_t promptMs = 3000;         // a waiting end repeats its ZRQINIT or ZRINIT this often
};
