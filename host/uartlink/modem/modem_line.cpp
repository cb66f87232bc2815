/*
 * Waits for single bytes while watching for an interrupt, and sees to it that a transfer failing
 * on this side cancels the far end once at most.
 */
#include "host/uartlink/modem/modem_line.h"

#include <algorithm>

#include "host/uartlink/failure.h"
#include "host/uartlink/modem/modem_block.h"

// Tries at least once even when `deadline` has passed, so a byte already waiting is still taken.
std::optional<uint8_t> ModemLine::readByte(Clock::time_point deadline) {
    do {
        if (interrupted_()) {
            cancel();
            throw ToolFailure(kExitCancelled,
                              "interrupted: the transfer is cancelled (CAN CAN sent)");
        }
        uint8_t byte = 0;
        if (line_.receive(&byte, 1, Clock::now()) == 1) {  // one read call: its time-out at most
            return byte;
        }
    } while (Clock::now() < deadline);
    return std::nullopt;
}

void ModemLine::drain(uint32_t quietMs, uint32_t limitMs) {
    const Clock::time_point limit = after(limitMs);
    Clock::time_point quietUntil = after(quietMs);
    while (Clock::now() < std::min(limit, quietUntil)) {
        if (readByte(std::min(limit, quietUntil))) {
            // Each byte renews the quiet time but not the limit, so steady noise cannot hold the
            // loop.
            quietUntil = after(quietMs);
        }
    }
}

bool ModemLine::secondCancel() {
    const std::optional<uint8_t> next = readByte(after(1000));
    // Silence compares unequal to CAN; any other byte read here is consumed.
    return next == Modem::kCan;
}

void ModemLine::cancel() {
    if (!cancelled_) {
        // Set before sending, so that a send that throws is not tried again by guard.
        cancelled_ = true;
        send({Modem::kCan, Modem::kCan});
    }
}

void ModemLine::guard(const std::function<void()>& transfer) {
    try {
        transfer();
    } catch (const ToolFailure& failure) {
        if (failure.code() != kExitLine && failure.code() != kExitCancelled) {
            cancel();
        }
        throw;
    } catch (...) {
        cancel();
        throw;
    }
}
