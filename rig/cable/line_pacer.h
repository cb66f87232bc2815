// The timing of one direction of the line: a character leaves the cable only once the line
// has had the time to carry it (its start, data, parity and stop bits at the sender's rate).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

class LinePacer {
  public:
    using Clock = std::chrono::steady_clock;
    using Nanos = std::chrono::duration<double, std::nano>;

    static Nanos charTime(unsigned bitsPerChar, unsigned baud) {
        return Nanos(1e9 * bitsPerChar / baud);
    }

    // The time the next characters take: those of another frame follow on from where the
    // last one ended.
    void setCharTime(Nanos perChar) { perChar_ = perChar; }
    // The line has carried nothing up to `now`: the next character starts no earlier than
    // that, so idle time never turns into a burst.
    void idleUntil(Clock::time_point now) {
        if (free_ < since(now)) {
            free_ = since(now);
        }
    }
    // How many whole characters the line has carried by `now`.
    size_t carried(Clock::time_point now) const {
        const double elapsed = (since(now) - free_) / perChar_;
        return elapsed < 1 ? 0 : static_cast<size_t>(elapsed);
    }
    void spend(size_t count) { free_ += perChar_ * static_cast<double>(count); }
    // When the cable next hands characters on, with `queued` waiting: as soon as the next one
    // has been carried when it is the only one, else once a millisecond's worth (or all that
    // wait) has been, as a UART's FIFO hands on a stream in chunks. The rate stays the same,
    // and the cable does not wake for every character of a fast line.
    Clock::time_point nextDelivery(size_t queued) const {
        const size_t chunk = std::max<size_t>(1, static_cast<size_t>(kChunkTime / perChar_));
        const double characters = static_cast<double>(std::min(queued, chunk));
        return Clock::time_point(std::chrono::ceil<Clock::duration>(free_ + perChar_ * characters));
    }

  private:
    static constexpr Nanos kChunkTime{1e6};

    static Nanos since(Clock::time_point now) { return now.time_since_epoch(); }

    Nanos perChar_{1};
    Nanos free_{0};  // since the clock's epoch: when the line finishes what it carries
};
