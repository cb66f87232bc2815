/*
 * Builds whole writes and deadline-bound reads out of the port's single calls; a call the port
 * reports as failed ends in one ToolFailure.
 */
#include "host/uartlink/line_io.h"

#include <string>

#include "host/uartlink/failure.h"

void LineIo::send(const uint8_t* data, uint32_t size) {
    unsigned int sent = 0;
    if (!port_.Write(data, size, &sent) || sent != size) {
        lineGone("write to");
    }
}

uint32_t LineIo::receive(uint8_t* data, uint32_t size, Clock::time_point deadline) {
    uint32_t got = 0;
    while (got < size) {
        unsigned int received = 0;
        if (!port_.Read(data + got, size - got, &received)) {
            lineGone("read from");
        }
        got += received;
        // The clock counts only after a read that brought nothing, so bytes already waiting are
        // still taken once the deadline has passed.
        if (received == 0 && Clock::now() >= deadline) {
            break;
        }
    }
    return got;
}

uint32_t LineIo::receive(uint8_t* data, uint32_t size, uint32_t timeoutMs) {
    return receive(data, size, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

void LineIo::lineGone(const char* what) const {
    throw ToolFailure(kExitLine,
                      std::string("the line is gone: cannot ") + what + " port " + port_.GetName());
}
