#include "rig/support/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

speed_t speedCode(uint32_t speed) {
    switch (speed) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// A pty carries no parity bit: Linux drops PARENB, and refuses with EINVAL a request in which
// nothing else changes. INPCK alone still shows the cable that the line is even.
bool apply(int fd, termios& settings) {
    if (tcsetattr(fd, TCSANOW, &settings) == 0) {
        return true;
    }
    if (errno != EINVAL || (settings.c_cflag & PARENB) == 0) {
        return false;
    }
    settings.c_cflag &= ~PARENB;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

SerialLine::SerialLine(const std::string& path, const LineSettings& line)
    : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios settings = {};
    if (fd_ < 0 || tcgetattr(fd_, &settings) != 0) {
        return;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // A program that gives its rate sets its whole frame: no parity unless asked, whatever the
    // last program on the line left. Without a rate the device's frame is kept.
    if (speedCode(line.speed) != B0) {
        cfsetspeed(&settings, speedCode(line.speed));
        settings.c_iflag &= ~INPCK;
        settings.c_cflag &= ~(PARODD | CMSPAR);
    }
    if (line.evenParity) {
        settings.c_cflag |= PARENB;
        settings.c_iflag |= INPCK;
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (!apply(fd_, settings)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    tcflush(fd_, TCIOFLUSH);
}

SerialLine::~SerialLine() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SerialLine::evenParity() const {
    termios settings = {};
    if (tcgetattr(fd_, &settings) != 0) {
        return false;
    }
    return (settings.c_cflag & PARENB) != 0 || (settings.c_iflag & INPCK) != 0;
}

long SerialLine::readSome(uint8_t* buffer, size_t size, int timeoutMs) {
    pollfd waiting = {fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return ready;
    }
    const ssize_t count = read(fd_, buffer, size);
    return count > 0 ? count : -1;
}

bool SerialLine::readExact(uint8_t* buffer, size_t size, int gapMs) {
    size_t done = 0;
    while (done < size) {
        const long count = readSome(buffer + done, size - done, gapMs);
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

bool SerialLine::writeAll(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t count = write(fd_, data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}
