/*
 * Turns byte counts and the line's rate into a deadline for an answer, and the time left until a
 * deadline into a byte count for one bounded read.
 */
#include "host/uartlink/avr/avr_bootloader.h"

#include <algorithm>
#include <vector>

namespace Avr {

namespace {

constexpr uint32_t kMarginMs = 500;
constexpr uint64_t kBitsPerCharacter = 10;
constexpr uint64_t kSlackBytes = 64;

}  // namespace

LineIo::Clock::time_point answerDeadline(LineIo& line, size_t requestBytes, size_t answerBytes) {
    return LineIo::after(line.lineMs(requestBytes + answerBytes) + kMarginMs);
}

void dropUntil(LineIo& line, LineIo::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LineIo::Clock::now())
            .count();
    // With 500 ms left at 115200 baud this is 500 * 115200 / 10000 + 64 = 5824 bytes. A deadline
    // already past counts as 0 ms, which leaves the slack alone and the buffer not empty.
    const uint64_t bytes = uint64_t(std::max<int64_t>(left, 0)) * line.port().GetUserBaudrate() /
                               (1000 * kBitsPerCharacter) +
                           kSlackBytes;
    std::vector<uint8_t> dropped(bytes);
    line.receive(dropped.data(), static_cast<uint32_t>(bytes), deadline);
}

}  // namespace Avr
