// The bytes on one direction of the line, each with the frame (rate, parity, stop bits) its
// sender had applied when it wrote it: a UART sends what it was given with the settings it had
// then, whatever the program sets afterwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "rig/cable/byte_queue.h"
#include "rig/cable/line_settings.h"

class LineQueue {
  public:
    explicit LineQueue(size_t capacity) : bytes_(capacity) {}

    size_t size() const { return bytes_.size(); }
    size_t room() const { return bytes_.room(); }
    bool empty() const { return bytes_.empty(); }

    // The bytes pushed from now on were sent with `frame`.
    void sentWith(const LineSettings& frame) {
        if (!runs_.empty() && runs_.back().count == 0) {
            runs_.back().frame = frame;  // none of the last frame's bytes came: it ends unused
        } else if (runs_.empty() || runs_.back().frame != frame) {
            runs_.push_back({0, frame});
        }
    }
    // Appends one byte, sent with the frame last given; the caller keeps within room().
    void push(uint8_t byte) {
        bytes_.push(byte);
        ++runs_.back().count;
    }

    // The frame of the oldest byte, and how many bytes from it on were sent with it. Not
    // empty().
    const LineSettings& frontFrame(size_t& count) const {
        count = runs_.front().count;
        return runs_.front().frame;
    }

    // Takes the oldest `count` bytes, all of the front frame, handing each stretch that lies
    // in one piece of memory to `each(data, size)`.
    template <class Each>
    void pop(size_t count, Each&& each) {
        count = std::min(count, runs_.front().count);
        runs_.front().count -= count;
        if (runs_.front().count == 0) {
            runs_.pop_front();
        }
        while (count > 0) {
            size_t run = 0;
            const uint8_t* data = bytes_.front(run);
            run = std::min(run, count);
            each(data, run);
            bytes_.pop(run);
            count -= run;
        }
    }

    void clear() {
        bytes_.clear();
        runs_.clear();
    }

  private:
    struct Run {
        size_t count;
        LineSettings frame;
    };
    ByteQueue bytes_;
    std::deque<Run> runs_;
};
