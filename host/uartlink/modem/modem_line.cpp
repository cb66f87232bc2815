/*
 * Gives a line the modem protocols' way of cancelling: a watch registered on it polls for the
 * user's interrupt, and guard() announces this side's failures before passing them on. Both rely
 * on cancel(), which sends its bytes once per object.
 */
#include "host/uartlink/modem/modem_line.h"

#include <algorithm>
#include <utility>

#include "host/uartlink/failure.h"
#include "host/uartlink/modem/modem_block.h"

ModemLine::ModemLine(LineIo& line, std::function<bool()> interrupted)
    : line_(line),
      interrupted_(std::move(interrupted)),
      watch_(line, [this] { watchInterrupt(); }) {}

void ModemLine::watchInterrupt() {
    if (interrupted_()) {
        cancel();
        throw ToolFailure(kExitCancelled, "interrupted: the transfer is cancelled (CAN CAN sent)");
    }
}

void ModemLine::drain(uint32_t quietMs, Clock::time_point limit) {
    Clock::time_point quietUntil = after(quietMs);
    while (Clock::now() < std::min(limit, quietUntil)) {
        if (readByte(std::min(limit, quietUntil))) {
            quietUntil = after(quietMs);
        }
    }
}

bool ModemLine::secondCancel() {
    // The byte is consumed even when it is no CAN.
    const std::optional<uint8_t> next = readByte(after(1000));
    return next == Modem::kCan;
}

void ModemLine::cancel() {
    if (!cancelled_) {
        // Set before sending, so that a call during the send, or after it failed, sends nothing
        // more.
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
