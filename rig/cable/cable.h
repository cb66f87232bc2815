// The null-modem cable: two pty ends, bytes moved both ways at the line rate each sender has
// applied, its settings and counts in a status file, faults on command.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rig/cable/direction.h"
#include "rig/cable/pty_end.h"

struct CableConfig {
    std::string linkA;  // where the slave side of end a is linked (Wine's COM port)
    std::string linkB;  // the same for end b (the Linux peer's side)
    std::string statusPath;
    bool pace = false;     // the default `reset` returns to
    bool overrun = false;  // the same, for both directions: the line does not hold senders back
    // The end whose rate paces both directions ('a' or 'b'), or 0: each direction at its
    // sender's rate. For a far end whose termios do not follow its line rate (an emulator's
    // tty), the other end's rate stands for the line's.
    char paceBy = 0;
    size_t queueBytes = 4096;              // the line: the sender's transmit buffer
    size_t bufferBytes = 4096;             // each receiving end's driver buffer
    std::chrono::milliseconds latency{0};  // each receiving end's adapter
    uint64_t seed = 1;
};

// A control command's outcome: ok with answer lines (the status), or an error message.
struct Answer {
    bool ok = true;
    std::vector<std::string> lines;
};

class Cable {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Cable(CableConfig config);

    // Plugs both ends and writes the first status; false with `error` set when it cannot.
    bool start(std::string& error);

    // The poll set of one round of the loop, and how long it may wait at most.
    void pollSet(std::vector<struct pollfd>& fds, Clock::time_point now, Clock::time_point& wakeAt);
    // Moves what the poll found ready and what the line has carried by now; keeps the status
    // file current.
    void serve(const std::vector<struct pollfd>& fds, Clock::time_point now);

    Answer command(const std::vector<std::string>& words);
    std::vector<std::string> status() const;

  private:
    struct Link {
        PtyEnd& from;
        PtyEnd& to;
        Direction& direction;
    };

    Link links(int index);
    PtyEnd* end(const std::string& name);
    bool directions(const std::string& name, std::vector<Direction*>& chosen);

    void readFrom(Link link, Clock::time_point now);
    void deliver(Link link, Clock::time_point now);
    void carryLine(Link link, size_t inPty, Clock::time_point now);
    size_t lineCarries(Link link, const LineSettings& frame, size_t run, size_t inPty,
                       Clock::time_point now);
    size_t feed(Link link, size_t inPty);
    Clock::time_point nextMove(Link link, Clock::time_point now);
    bool paced(const LineSettings& frame) const;
    PtyEnd& framingEnd(const Link& link);
    const LineSettings& receiverFrame(const Link& link, const LineSettings& sent) const;
    void refreshSettings();
    void writeStatus(Clock::time_point now);
    void plugBack(PtyEnd& end);

    Answer reset();
    Answer setFault(const std::vector<std::string>& words);
    Answer setNoise(const std::vector<std::string>& words);
    Answer setSwitch(const std::vector<std::string>& words);
    Answer setReceiving(const std::vector<std::string>& words);
    Answer setPlug(const std::vector<std::string>& words);
    Answer setMode(const std::vector<std::string>& words);

    CableConfig config_;
    PtyEnd a_;
    PtyEnd b_;
    Direction aToB_;
    Direction bToA_;
    bool pace_;
    uint64_t unplugsA_ = 0;
    uint64_t unplugsB_ = 0;
    std::mt19937_64 random_;
    bool statusUrgent_ = true;
    std::string writtenStatus_;
    Clock::time_point statusWrittenAt_;
};
