/*
 * Translates between a pty's termios and the cable's own view of a line. One rate table serves the
 * speed lookups in both directions, and decoding gathers the flags into a LineSettings whose
 * comparison tells PtyEnd that a program changed its line. The two make functions go the other
 * way: they edit a termios in place and leave applying it to the caller.
 */
#include "rig/cable/line_settings.h"

namespace {

struct Rate {
    speed_t code;
    unsigned baud;
};

// Both lookups search this table. A speed missing from it decodes to 0, and receiveCharacter then
// delivers nothing if the other end's speed is known.
const Rate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

constexpr tcflag_t kEditing = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputTranslation = ICRNL | INLCR | IGNCR | ISTRIP;

Parity parityOf(const termios& settings) {
    if (!(settings.c_iflag & INPCK)) {
        return Parity::kNone;
    }
    const bool odd = settings.c_cflag & PARODD;
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: 1 for mark, 0 for
    // space.
    if (settings.c_cflag & CMSPAR) {
        return odd ? Parity::kMark : Parity::kSpace;
    }
    return odd ? Parity::kOdd : Parity::kEven;
}

}  // namespace

// A new field must be compared here too, or PtyEnd::refresh will not report a change in it.
bool LineSettings::operator==(const LineSettings& other) const {
    return speed == other.speed && stopBits == other.stopBits && parity == other.parity &&
           raw == other.raw && crtscts == other.crtscts && ixon == other.ixon &&
           ixoff == other.ixoff && ignoreParityErrors == other.ignoreParityErrors &&
           ignoreBreak == other.ignoreBreak;
}

LineSettings decodeSettings(const termios& settings) {
    LineSettings line;
    line.speed = baudOf(cfgetospeed(&settings));
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    line.parity = parityOf(settings);
    // One leftover bit is enough: a line with only ECHO on is not raw.
    line.raw = !(settings.c_lflag & kEditing) && !(settings.c_iflag & kInputTranslation) &&
               !(settings.c_oflag & OPOST);
    line.crtscts = settings.c_cflag & CRTSCTS;
    line.ixon = settings.c_iflag & IXON;
    line.ixoff = settings.c_iflag & IXOFF;
    line.ignoreParityErrors = settings.c_iflag & IGNPAR;
    line.ignoreBreak = settings.c_iflag & IGNBRK;
    return line;
}

const char* parityName(Parity parity) {
    switch (parity) {
        case Parity::kNone:
            return "none";
        case Parity::kEven:
            return "even";
        case Parity::kOdd:
            return "odd";
        case Parity::kMark:
            return "mark";
        case Parity::kSpace:
            return "space";
    }
    return "none";
}

unsigned baudOf(speed_t code) {
    for (const Rate& rate : kRates) {
        if (rate.code == code) {
            return rate.baud;
        }
    }
    return 0;
}

speed_t speedCodeOf(unsigned baud) {
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            return rate.code;
        }
    }
    return B0;
}

void makeRaw(termios& settings) {
    // This clears IXON but neither IXOFF nor CRTSCTS, so a line that was cooked before keeps those
    // two on.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

void makeCooked(termios& settings) {
    // Bits are only added, so speed, parity and stop bits stay as they were.
    settings.c_iflag |= BRKINT | ICRNL | IXON | IXOFF;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    settings.c_cflag |= CRTSCTS;
}
