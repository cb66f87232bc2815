#include "host/uartlink/line_io.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/uartlink/failure.h"

namespace {

constexpr uint64_t kBitsPerByte = 12;  // start, 8 data, parity, two stop bits at most

}  // namespace

void LineIo::send(const uint8_t* data, uint32_t size) {
    unsigned int sent = 0;
    if (!port_.Write(data, size, &sent) || sent != size) {
        lineGone("write to");
    }
}

// As many bytes as the plug-in's read can bring within the time left, each of its waits
// lasting one read time-out at most.
uint32_t LineIo::chunkFor(Clock::time_point deadline, uint32_t missing) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const uint32_t readTimeoutMs = std::max<uint32_t>(port_.GetTimeout(), 1);
    const uint64_t allowed = std::max<uint64_t>(static_cast<uint64_t>(left) / readTimeoutMs, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(missing, allowed));
}

uint32_t LineIo::receive(uint8_t* data, uint32_t size, Clock::time_point deadline) {
    uint32_t got = 0;
    while (got < size && Clock::now() < deadline) {
        if (interruptCheck_) {
            interruptCheck_();
        }
        unsigned int received = 0;
        if (!port_.Read(data + got, chunkFor(deadline, size - got), &received)) {
            lineGone("read from");
        }
        got += received;
    }
    return got;
}

std::optional<uint8_t> LineIo::receiveByte(Clock::time_point deadline) {
    uint8_t byte = 0;
    if (receive(&byte, 1, deadline) == 1) {
        return byte;
    }
    return std::nullopt;
}

bool LineIo::receiveByte(uint8_t& byte, uint32_t timeoutMs) {
    return receive(&byte, 1, timeoutMs) == 1;
}

uint32_t LineIo::lineMs(size_t bytes) const {
    const uint64_t baud = std::max<uint32_t>(port_.GetUserBaudrate(), 1);
    return static_cast<uint32_t>((bytes * kBitsPerByte * 1000 + baud - 1) / baud);
}

LineIo::InterruptWatch::InterruptWatch(LineIo& line, std::function<void()> check)
    : line_(line), before_(std::exchange(line.interruptCheck_, std::move(check))) {}

LineIo::InterruptWatch::~InterruptWatch() {
    line_.interruptCheck_ = std::move(before_);
}

void LineIo::lineGone(const char* what) const {
    throw ToolFailure(kExitLine,
                      std::string("the line is gone: cannot ") + what + " port " + port_.GetName());
}
