#include "rig/cable/pty_end.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The longest the kernel takes to move written bytes into the line discipline; after it the
// count shows them whatever the program read meanwhile.
constexpr std::chrono::milliseconds kArrivalAtMost(200);

// Points `link` at `target` in one step, so the link path never goes missing on a replug.
bool relink(const std::string& target, const std::string& link) {
    const std::string temporary = link + ".new";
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
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (!relink(slaveName, link_)) {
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
    unsettled_.clear();
}

bool PtyEnd::refresh() {
    termios current = {};
    if (master_ < 0 || tcgetattr(slave_, &current) != 0) {
        return false;
    }
    const LineSettings now = decodeSettings(current);
    const bool changed = now != settings_;
    settings_ = now;
    if (now.speed > 0) {
        live_ = now;
    }
    return changed;
}

void PtyEnd::flush() {
    if (master_ >= 0) {
        tcflush(slave_, TCIOFLUSH);
    }
    unsettled_.clear();
}

ssize_t PtyEnd::write(const uint8_t* data, size_t size) {
    const ssize_t written = ::write(master_, data, size);
    if (written > 0) {
        shownOnArrival_ = unread() + arriving() + static_cast<size_t>(written);
        unsettled_.push_back({std::chrono::steady_clock::now(), static_cast<size_t>(written)});
    }
    return written;
}

// The count alone cannot tell bytes still on their way from bytes the program read, so the end
// settles its writes: all of them once the count reaches what it would be with nothing read,
// or is zero after the kernel was made to finish moving them (a poll does that while nothing is
// readable); each once the arrival time has passed since it was written.
size_t PtyEnd::unread() {
    shown_ = lineDisciplineCount();
    if (unsettled_.empty()) {
        return shown_;
    }
    if (shown_ == 0) {
        pollfd slave = {slave_, POLLIN, 0};
        poll(&slave, 1, 0);
        shown_ = lineDisciplineCount();
    }
    if (shown_ == 0 || shown_ >= shownOnArrival_) {
        unsettled_.clear();
    }
    const auto settled = std::chrono::steady_clock::now() - kArrivalAtMost;
    while (!unsettled_.empty() && unsettled_.front().at <= settled) {
        unsettled_.pop_front();
    }
    return shown_;
}

size_t PtyEnd::arriving() const {
    size_t bytes = 0;
    for (const Write& write : unsettled_) {
        bytes += write.bytes;
    }
    return std::min(bytes, shownOnArrival_ > shown_ ? shownOnArrival_ - shown_ : 0);
}

size_t PtyEnd::lineDisciplineCount() const {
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
    refresh();
    return true;
}
