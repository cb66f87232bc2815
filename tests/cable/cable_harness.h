// uartcable from the outside, for its tests and its benchmark: the cable as a child process
// with its ends linked in a temporary folder, its control command, and a program's end of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rig/cable/line_settings.h"

using Bytes = std::vector<uint8_t>;
using CableStatus = std::map<std::string, std::string>;

// A frame as a port applies it: parity as PARENB (which a pty drops) with INPCK, PARODD for odd.
struct Frame {
    unsigned baud;
    bool twoStops;
    Parity parity;

    unsigned bitsPerChar() const;
    // How long `count` characters take on the line.
    double lineSeconds(size_t count) const { return double(count) * bitsPerChar() / baud; }
};

// A running uartcable, its ends at DIR/a and DIR/b, `options` added to its command line;
// stopped with SIGTERM by stop() or at the end of the object.
class CableProcess {
  public:
    CableProcess(std::string program, const char* pace,
                 const std::vector<std::string>& options = {});
    ~CableProcess();
    CableProcess(const CableProcess&) = delete;
    CableProcess& operator=(const CableProcess&) = delete;

    // Whether it came up: its control socket is there.
    bool running() const;
    // Stops it; answers whether it ended with status 0.
    bool stop();

    std::string a() const { return dir_ + "/a"; }
    std::string b() const { return dir_ + "/b"; }
    std::string socket() const { return dir_ + "/cable.sock"; }
    std::string statusPath() const { return dir_ + "/cable.status"; }
    std::string inbox() const { return dir_ + "/cable.cmd"; }

    // `uartcable ctl SOCKET COMMAND`: its output (standard error included) and exit status.
    std::string ctl(const std::string& command, int& exitStatus) const;
    // The status as ctl answers it; empty when it fails.
    CableStatus status() const;

    static CableStatus parse(const std::string& text);

  private:
    std::string program_;
    std::string dir_;
    pid_t pid_ = -1;
};

// A program's end of the cable: the slave side of one pty, raw.
class PtyLine {
  public:
    explicit PtyLine(const std::string& path);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool apply(const Frame& frame);
    bool send(const uint8_t* data, size_t size);
    bool send(const Bytes& data) { return send(data.data(), data.size()); }
    // Reads until `count` bytes came or the line stayed silent for `silenceMs`.
    Bytes receive(size_t count, int silenceMs = 2000);

  private:
    int fd_;
};

// Bytes that look random and differ with the seed, so a lost, repeated or moved byte shows.
Bytes pattern(size_t count, unsigned seed);
