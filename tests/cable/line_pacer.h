// The timing of one direction of the line: a character leaves the cable only once the line
// has had the time to carry it (its start, data, parity and stop bits at the sender's rate).
#pragma once

#include <chrono>
#include <cstddef>

class LinePacer {
  public:
    using Clock = std::chrono::steady_clock;
    using Nanos = std::chrono::duration<double, std::nano>;

    static Nanos charTime(unsigned bitsPerChar, unsigned baud) {
        return Nanos(1e9 * bitsPerChar / baud);
    }

    // The line has carried nothing up to `now`: the next character starts no earlier than
    // that, so idle time never turns into a burst.
    void idleUntil(Clock::time_point now) {
        if (free_ < since(now)) {
            free_ = since(now);
        }
    }
    // How many whole characters the line has carried by `now`.
    size_t carried(Clock::time_point now, Nanos perChar) const {
        const double elapsed = (since(now) - free_) / perChar;
        return elapsed < 1 ? 0 : static_cast<size_t>(elapsed);
    }
    void spend(size_t count, Nanos perChar) { free_ += perChar * static_cast<double>(count); }
    // When the next character will have been carried.
    Clock::time_point nextDelivery(Nanos perChar) const {
        return Clock::time_point(std::chrono::ceil<Clock::duration>(free_ + perChar));
    }

  private:
    static Nanos since(Clock::time_point now) { return now.time_since_epoch(); }

    Nanos free_{0};  // since the clock's epoch: when the line finishes what it carries
};
