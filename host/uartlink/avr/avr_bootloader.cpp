#include "host/uartlink/avr/avr_bootloader.h"

namespace Avr {

namespace {

constexpr uint32_t kMarginMs = 500;

}  // namespace

LineIo::Clock::time_point answerDeadline(LineIo& line, size_t requestBytes, size_t answerBytes) {
    return LineIo::after(line.lineMs(requestBytes + answerBytes) + kMarginMs);
}

}  // namespace Avr
