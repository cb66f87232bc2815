#include "host/uartlink/avr/avr_bootloader.h"

#include <algorithm>

namespace Avr {

namespace {

constexpr uint32_t kBitsPerCharacter = 10;  // 8N1, as the bootloaders run their UART
constexpr uint32_t kMarginMs = 500;

}  // namespace

LineIo::Clock::time_point answerDeadline(LineIo& line, size_t requestBytes, size_t answerBytes) {
    const uint64_t rate = std::max<uint32_t>(line.port().GetUserBaudrate(), 1);
    const uint64_t lineMs = (requestBytes + answerBytes) * kBitsPerCharacter * 1000 / rate + 1;
    return LineIo::Clock::now() + std::chrono::milliseconds(lineMs + kMarginMs);
}

}  // namespace Avr
