// The settings one end of the cable has applied to its pty, decoded from its termios: what the
// cable paces that end's bytes by and what it reports in its status.
#pragma once

#include <termios.h>

#include <string>

enum class Parity { kNone, kEven, kOdd, kMark, kSpace };

struct LineSettings {
    unsigned speed = 0;  // baud; 0 when the line is hung up (B0) or the rate is unknown
    unsigned stopBits = 1;
    Parity parity = Parity::kNone;
    bool raw = true;
    bool crtscts = false;
    bool ixon = false;
    bool ixoff = false;
    bool ignoreParityErrors = false;  // IGNPAR: a character received in error is left out
    bool ignoreBreak = false;         // IGNBRK: a break is left out

    // Start bit, 8 data bits (Linux forces CS8 on a pty), a parity bit when parity is on,
    // and the stop bits.
    unsigned bitsPerChar() const { return 1 + 8 + (parity != Parity::kNone) + stopBits; }

    bool operator==(const LineSettings& other) const;
    bool operator!=(const LineSettings& other) const { return !(*this == other); }
};

// A pty clears PARENB, so parity shows as INPCK (checking on) with PARODD (and CMSPAR for
// mark and space); raw means no line editing, echo, signals, or input and output translation.
LineSettings decodeSettings(const termios& settings);

const char* parityName(Parity parity);

// The baud rate of a termios speed code; 0 for B0 and codes it does not know.
unsigned baudOf(speed_t code);
// The termios speed code of a baud rate; B0 when there is none.
speed_t speedCodeOf(unsigned baud);

// Raw as `stty raw -echo` leaves a line (the speed kept); cooked as a terminal line with line
// editing, echo, output translation and both kinds of flow control on.
void makeRaw(termios& settings);
void makeCooked(termios& settings);
