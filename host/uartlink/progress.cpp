/*
 * Turns a running byte count into progress text, either one console line redrawn in place or
 * separate plain lines. The first show() starts the clock that the rate is taken over, and later
 * calls store the count and decide whether it is worth showing. Both drawing methods flush and
 * record what they showed, and finish() uses that record to tell whether a last line is still
 * owed. The destructor only ends a console line that finish() never closed.
 */
#include "host/uartlink/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <string>
#include <utility>

namespace {

// How often the console's line is drawn at most: each drawing costs a console write, which
// under Wine takes tens of milliseconds.
constexpr std::chrono::milliseconds kRedrawInterval{200};

// The unit is chosen before rounding, so 1023.7 still counts as bytes and reads "1024 B/s".
std::string rateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1024) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else if (bytesPerSecond < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    }
    return text;
}

// M:SS, or H:MM:SS from an hour on.
std::string durationText(uint64_t seconds) {
    char text[32];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
    } else {
        // 3725 seconds give 1, then 62 % 60 = 2, then 5: "1:02:05".
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(std::FILE* out, uint64_t total, bool console, std::string label, Clock clock)
    : out_(out),
      total_(total),
      console_(console),
      label_(std::move(label)),
      clock_(std::move(clock)) {}

void Progress::show(uint64_t done) {
    const auto now = clock_();
    const bool first = !started_;
    if (first) {
        start_ = now;
        started_ = true;
    }
    // The clamp also keeps total_ - done_ from wrapping below zero when the time left is worked
    // out.
    done_ = total_ == 0 ? done : std::min(done, total_);
    if (console_) {
        if (first || dueOnConsole(now)) {
            drawConsoleLine(now);
        }
    } else if (total_ == 0 ? first : static_cast<int>(percent() / 10) != shown_) {
        // With a total, a line is due when the tenth changes: a jump from 10% to 45% prints one
        // line, not three. shown_ starts at -1, so the first call prints even at 0%.
        printPlainLine();
    }
}

Progress::~Progress() {
    // A job that fails leaves its line unfinished: end it, so that the failure starts a line.
    if (console_ && started_ && !finished_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void Progress::finish() {
    if (!started_ || finished_) {
        return;
    }
    finished_ = true;
    if (console_) {
        // The redraw interval may have held back the latest count, so it is drawn now unless the
        // line already shows it.
        if (done_ != shownBytes_) {
            drawConsoleLine(clock_());
        }
        std::fputc('\n', out_);
        std::fflush(out_);
    } else if (total_ == 0 && done_ != shownBytes_) {
        printPlainLine();
    }
}

bool Progress::dueOnConsole(std::chrono::steady_clock::time_point now) const {
    // An unchanged count is not redrawn, so the rate and time left stand still during a stall.
    return done_ != shownBytes_ && now - drawn_ >= kRedrawInterval;
}

void Progress::drawConsoleLine(std::chrono::steady_clock::time_point now) {
    char counts[64];
    if (total_ > 0) {
        std::snprintf(counts, sizeof counts, "%3u%% %" PRIu64 " of %" PRIu64 " bytes", percent(),
                      done_, total_);
    } else {
        std::snprintf(counts, sizeof counts, "%" PRIu64 " bytes", done_);
    }
    std::string line = label_ + " " + counts;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (done_ > 0 && seconds > 0) {
        const double rate = static_cast<double>(done_) / seconds;
        line += ", " + rateText(rate);
        if (total_ > 0) {
            // 400 of 1000 bytes after 2 seconds is 200 B/s, so the remaining 600 take 3 seconds:
            // "0:03 left". Rounding up keeps a last fraction of a second from reading as 0:00.
            const double left = std::ceil(static_cast<double>(total_ - done_) / rate);
            line += ", " + durationText(static_cast<uint64_t>(left)) + " left";
        }
    }
    const size_t width = line.size();
    // "\r" erases nothing, so a line of 37 characters after one of 40 gets three blanks. width_
    // then keeps the 37, without the padding.
    line.append(width_ > width ? width_ - width : 0, ' ');
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    width_ = width;
    shownBytes_ = done_;
    drawn_ = now;
}

void Progress::printPlainLine() {
    if (total_ > 0) {
        std::fprintf(out_, "%s: %3u%% (%" PRIu64 " of %" PRIu64 " bytes)\n", label_.c_str(),
                     percent(), done_, total_);
    } else {
        std::fprintf(out_, "%s: %" PRIu64 " bytes\n", label_.c_str(), done_);
    }
    std::fflush(out_);
    shown_ = static_cast<int>(percent() / 10);
    shownBytes_ = done_;
}

unsigned Progress::percent() const {
    if (total_ == 0) {
        // Also spares the divisions below a zero divisor.
        return 0;
    }
    // done_ * 100 could overflow near 2^64: where the total is that large, divide it first.
    const uint64_t share =
        total_ > UINT64_MAX / 100 ? done_ / (total_ / 100) : done_ * 100 / total_;
    return static_cast<unsigned>(std::min<uint64_t>(share, 100));
}
