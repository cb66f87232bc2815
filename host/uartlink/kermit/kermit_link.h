// Kermit packets over the line: written whole, read by their length with a bound on the silence
// inside one, the next MARK taken as the start of a packet wherever it comes. Ctrl-C and
// failures on this side end the transfer with an Error packet, so the far end stops too.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "host/uartlink/kermit/kermit_packet.h"
#include "host/uartlink/line_io.h"

class KermitLink {
  public:
    using Clock = LineIo::Clock;
    enum class Arrival { kPacket, kBroken, kSilent };

    // `interrupted` answers true once the user has asked to stop, which every read on the line
    // asks; `quietMs` is the longest silence inside one packet, besides its line time.
    KermitLink(LineIo& line, std::function<bool()> interrupted, uint32_t quietMs);

    void send(const Kermit::Packet& packet, int checkType);

    // The next packet that starts before `deadline`, checked with `checkType`. A packet that
    // fails it but passes a type-1 check as a Send-Init is taken too when `sendInitAgain`: the
    // sender repeats its Send-Init when it missed the answer. When the user interrupts, sends
    // an Error packet and throws ToolFailure (cancelled).
    Arrival receive(Kermit::Packet& packet, int checkType, Clock::time_point deadline,
                    bool sendInitAgain = false);

    // Tells the far end why the transfer ends (once).
    void sendError(const std::string& message);

    // Runs `transfer`. When it fails on this side (not when the line is gone or the far end
    // ended it), the far end gets an Error packet with the failure's words first.
    void guard(const std::function<void()>& transfer);

    // The longest packet received whole so far, MARK to check.
    size_t longestReceived() const { return longest_; }

    // The check type of the packets sent since the Send-Init exchange (type 1 before it).
    void useCheck(int checkType) { checkType_ = checkType; }

    static Clock::time_point after(uint32_t ms) { return LineIo::after(ms); }

  private:
    bool nextByte(uint8_t& byte, Clock::time_point deadline);
    bool awaitMark(Clock::time_point deadline);
    bool readFrame(std::vector<uint8_t>& frame, int checkType);
    void keepFrom(const std::vector<uint8_t>& frame, size_t from);
    void watchInterrupt();

    LineIo& line_;
    std::function<bool()> interrupted_;
    uint32_t quietMs_;
    std::deque<uint8_t> pending_;  // bytes read past a broken packet, from its next MARK on
    int checkType_ = 1;
    unsigned lastSeq_ = 0;  // an Error packet goes with the sequence number last sent
    bool errorSent_ = false;
    size_t longest_ = 0;
    LineIo::InterruptWatch watch_;
};

// Counts of what went wrong on the way and was repaired.
struct KermitCounts {
    unsigned resent = 0;    // packets sent again (sender), or answers sent again (receiver)
    unsigned naks = 0;      // NAKs received (sender) or sent (receiver)
    unsigned broken = 0;    // packets that failed their check or came cut
    unsigned silences = 0;  // answers or packets that did not come in time
};

// The progress of a transfer, file by file.
struct KermitWatch {
    std::function<void(const std::string& name, uint64_t size)> begins = [](auto&, auto) {};
    std::function<void(uint64_t done)> progressed = [](auto) {};
    std::function<void()> ends = [] {};
};

// The longest extended packet offered: below the most the fields can say, since C-Kermit
// sends a little more than it was offered.
constexpr unsigned kOfferedLongLength = 9000;
// Window slots offered: enough to keep the line busy while the answers come back.
constexpr unsigned kWindowSlots = 8;

// How long each end waits, and how often it tries.
struct KermitTiming {
    uint32_t startTimeoutMs = 60000;  // for the far end to start
    uint32_t quietMs = 2000;          // the longest silence inside one packet
    unsigned maxAttempts = 10;        // sendings of one packet, or failures in a row
};
