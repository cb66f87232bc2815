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

// A read call for `bytes` with waits of `waitMs` lasts bytes × waitMs at most, whatever the far
// end sends: all that is missing goes in one call when that fits the time left, with the read
// time-out when it fits, else with the longest wait of a power of two milliseconds that does (a
// few values, so that the port's time-out is seldom set again). A whole count in one call is one
// system call where the bytes come at the line's pace.
LineIo::ReadCall LineIo::readCallFor(Clock::time_point deadline, uint32_t missing) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const uint64_t leftMs = static_cast<uint64_t>(std::max<decltype(left)>(left, 0));
    const uint64_t longest = std::max<uint32_t>(readTimeoutMs_, 1);
    uint64_t waitMs = longest;
    if (uint64_t{missing} * longest > leftMs) {
        for (waitMs = 1; waitMs * 2 * missing <= leftMs && waitMs * 2 < longest;) {
            waitMs *= 2;
        }
    }
    const uint64_t bytes = std::min<uint64_t>(missing, std::max<uint64_t>(leftMs / waitMs, 1));
    return {static_cast<uint32_t>(bytes), static_cast<uint32_t>(waitMs)};
}

void LineIo::useWait(uint32_t waitMs) {
    if (port_.GetTimeout() != waitMs && !port_.SetTimeout(waitMs)) {
        lineGone("set the read time-out of");
    }
}

uint32_t LineIo::receive(uint8_t* data, uint32_t size, Clock::time_point deadline) {
    uint32_t got = 0;
    while (got < size && Clock::now() < deadline) {
        if (interruptCheck_) {
            interruptCheck_();
        }
        const ReadCall call = readCallFor(deadline, size - got);
        useWait(call.waitMs);
        unsigned int received = 0;
        if (!port_.Read(data + got, call.bytes, &received)) {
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
