/*
 * Opens, links and closes one pty pair and keeps a decoded copy of its slave side's termios. A
 * negative master_ means unplugged, which the other methods test before using either descriptor.
 * plug() and setMode() end in refresh(), so the cached settings follow what they applied.
 */
#include "rig/cable/pty_end.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Points `link` at `target` in one step, so the link path never goes missing on a replug.
bool relink(const std::string& target, const std::string& link) {
    const std::string temporary = link + ".new";
    // A temporary link left by an interrupted run would make symlink fail with EEXIST.
    unlink(temporary.c_str());
    return symlink(target.c_str(), temporary.c_str()) == 0 &&
           rename(temporary.c_str(), link.c_str()) == 0;
}

}  // namespace

bool PtyEnd::plug(std::string& error) {
    unplug();
    termios settings = {};
    makeRaw(settings);
    cfsetspeed(&settings, B38400);
    char slaveName[128] = {};
    if (openpty(&master_, &slave_, slaveName, &settings, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        master_ = slave_ = -1;
        return false;
    }
    // Reads and writes on the master then fail with EAGAIN rather than block the caller.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (!relink(slaveName, link_)) {
        // errno is read before unplug() makes calls that can overwrite it.
        error = "cannot link " + link_ + " to " + slaveName + ": " + std::strerror(errno);
        unplug();
        return false;
    }
    refresh();
    return true;
}

void PtyEnd::unplug() {
    if (master_ < 0) {
        return;
    }
    unlink(link_.c_str());
    close(slave_);
    close(master_);
    master_ = slave_ = -1;
}

bool PtyEnd::refresh() {
    termios current = {};
    if (master_ < 0 || tcgetattr(slave_, &current) != 0) {
        return false;
    }
    const LineSettings now = decodeSettings(current);
    const bool changed = now != settings_;
    settings_ = now;
    // After 9600 baud and then B0, settings_ has speed 0 while live_ keeps the 9600 frame.
    if (now.speed > 0) {
        live_ = now;
    }
    return changed;
}

void PtyEnd::flush() {
    if (master_ >= 0) {
        tcflush(slave_, TCIOFLUSH);
    }
}

size_t PtyEnd::unread() const {
    int count = 0;
    if (master_ < 0 || ioctl(slave_, TIOCINQ, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<size_t>(count);
}

bool PtyEnd::setMode(bool raw) {
    termios current = {};
    if (master_ < 0 || tcgetattr(slave_, &current) != 0) {
        return false;
    }
    raw ? makeRaw(current) : makeCooked(current);
    if (tcsetattr(slave_, TCSANOW, &current) != 0) {
        return false;
    }
    // The cache takes the new mode here, so a later refresh() does not report it as a change.
    refresh();
    return true;
}
