// The target's end of the null-modem cable: a Linux terminal device in raw mode, driven with
// termios and poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a program on the line may set beyond raw 8-bit mode: the rate (0 keeps the device's rate
// and parity) and even parity (a pty carries none, but the cable counts its bit and garbles
// what an end at another parity receives).
struct LineSettings {
    uint32_t speed = 0;
    bool evenParity = false;
};

class SerialLine {
  public:
    // Opens the device in raw 8-bit mode and discards whatever waits in its queues.
    explicit SerialLine(const std::string& path, const LineSettings& line = LineSettings());
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Whether the device now counts even parity (PARENB, or INPCK alone on a pty), as read back
    // from it.
    bool evenParity() const;

    // Waits up to `timeoutMs` (forever when negative) for bytes and reads what is there, at
    // most `size`; answers the count, 0 on time-out, -1 on a failing line.
    long readSome(uint8_t* buffer, size_t size, int timeoutMs);
    // Reads exactly `size` bytes, giving up when the line stays silent for `gapMs` between two
    // of them; answers whether all came.
    bool readExact(uint8_t* buffer, size_t size, int gapMs);
    bool writeAll(const uint8_t* data, size_t size);

  private:
    int fd_ = -1;
};
