// A bounded first-in first-out byte queue: the cable's buffer for one direction, as a UART's
// FIFO and driver buffer hold bytes between the sender and the line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteQueue {
  public:
    explicit ByteQueue(size_t capacity) : bytes_(capacity) {}

    size_t size() const { return size_; }
    size_t room() const { return bytes_.size() - size_; }
    bool empty() const { return size_ == 0; }

    // Appends one byte; the caller keeps within room().
    void push(uint8_t byte) {
        bytes_[(head_ + size_) % bytes_.size()] = byte;
        ++size_;
    }
    // The oldest bytes that lie one after another in memory: at most size(), at least one
    // when not empty.
    const uint8_t* front(size_t& count) const {
        count = std::min(size_, bytes_.size() - head_);
        return bytes_.data() + head_;
    }
    void pop(size_t count) {
        head_ = (head_ + count) % bytes_.size();
        size_ -= count;
    }
    void clear() { head_ = size_ = 0; }

  private:
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
    size_t size_ = 0;
};
