/*
 * Sends and receives whole Kermit packets on a LineIo and finds its way back to the next MARK
 * after a damaged one. receive waits for a MARK, readFrame collects the packet by its announced
 * length, and a broken frame goes through keepFrom into pending_, which is emptied before the line
 * is read again. When the transfer ends on this side, watchInterrupt or guard has sendError tell
 * the far end, once per link.
 */
#include "host/uartlink/kermit/kermit_link.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/uartlink/failure.h"
#include "host/uartlink/kermit/kermit_data.h"

using namespace Kermit;

// The callback holds `this`, so the link must stay where it was built. watch_ is the last member:
// it is made after everything the callback uses and destroyed before it.
KermitLink::KermitLink(LineIo& line, std::function<bool()> interrupted, uint32_t quietMs)
    : line_(line),
      interrupted_(std::move(interrupted)),
      quietMs_(quietMs),
      watch_(line, [this] { watchInterrupt(); }) {}

void KermitLink::send(const Packet& packet, int checkType) {
    lastSeq_ = packet.seq;
    line_.send(encodePacket(packet, checkType));
}

void KermitLink::watchInterrupt() {
    if (interrupted_()) {
        // The Error packet goes out before the throw; guard sees the cancelled code and adds no
        // other.
        sendError("interrupted by the user");
        throw ToolFailure(kExitCancelled,
                          "interrupted: the transfer is cancelled (Error packet sent)");
    }
}

bool KermitLink::nextByte(uint8_t& byte, Clock::time_point deadline) {
    // Kept bytes came before anything still on the line, so they go first, whatever the deadline.
    if (!pending_.empty()) {
        byte = pending_.front();
        pending_.pop_front();
        return true;
    }
    const std::optional<uint8_t> next = line_.receiveByte(deadline);
    byte = next.value_or(0);
    return next.has_value();
}

// A stream of other bytes (noise, a console's chatter) ends the wait at the deadline too.
bool KermitLink::awaitMark(Clock::time_point deadline) {
    uint8_t byte = 0;
    while (nextByte(byte, deadline)) {
        if (byte == kMark) {
            return true;
        }
    }
    return false;
}

// The rest of a packet whose MARK has come: false when the line fell quiet inside it or its
// header is broken.
bool KermitLink::readFrame(std::vector<uint8_t>& frame, int checkType) {
    frame.assign(1, kMark);
    for (;;) {
        const size_t whole = packetSize(frame.data(), frame.size(), checkType);
        if (whole == SIZE_MAX) {
            return false;
        }
        if (whole != 0 && frame.size() == whole) {
            return true;
        }
        // One byte at a time until packetSize can tell the total, then the rest at once: a total
        // of 7 with 2 held asks for 5. Nothing beyond the packet is read.
        const size_t wanted = whole == 0 ? 1 : whole - frame.size();
        const size_t before = frame.size();
        frame.resize(before + wanted);
        size_t got = 0;
        while (got < wanted && !pending_.empty()) {
            frame[before + got++] = pending_.front();
            pending_.pop_front();
        }
        const uint32_t missing = static_cast<uint32_t>(wanted - got);
        // The line time of the missing bytes is added, so that a long packet on a slow line is not
        // taken for silence.
        got += line_.receive(frame.data() + before + got, missing,
                             after(quietMs_ + line_.lineMs(missing)));
        if (got < wanted) {
            // Cuts off the places that were never filled, so keepFrom searches only bytes that
            // came.
            frame.resize(before + got);
            return false;
        }
    }
}

// After a broken packet: its bytes from the next MARK on are read again as the next packet.
void KermitLink::keepFrom(const std::vector<uint8_t>& frame, size_t from) {
    for (size_t i = from; i < frame.size(); ++i) {
        if (frame[i] == kMark) {
            // Put in front, since these bytes came before whatever is still pending. Without
            // another MARK the frame is dropped.
            pending_.insert(pending_.begin(), frame.begin() + static_cast<long>(i), frame.end());
            return;
        }
    }
}

KermitLink::Arrival KermitLink::receive(Packet& packet, int checkType, Clock::time_point deadline,
                                        bool sendInitAgain) {
    // The deadline bounds only the wait for the MARK; a packet that has begun may finish after it.
    if (!awaitMark(deadline)) {
        return Arrival::kSilent;
    }
    std::vector<uint8_t> frame;
    const bool whole = readFrame(frame, checkType);
    if (whole &&
        decodePacket(frame.data(), frame.size(), checkType, packet) == PacketFault::kNone) {
        longest_ = std::max(longest_, frame.size());
        return Arrival::kPacket;
    }
    // LEN counts the check characters too, so the same frame can be decoded again as type 1. The
    // packet may be overwritten here even when the answer is kBroken.
    if (whole && sendInitAgain && checkType != 1 &&
        decodePacket(frame.data(), frame.size(), 1, packet) == PacketFault::kNone &&
        packet.type == kSendInit) {
        return Arrival::kPacket;
    }
    // Starts behind the frame's own MARK; from 0 the same broken packet would be read again
    // without end.
    keepFrom(frame, 1);
    return Arrival::kBroken;
}

void KermitLink::sendError(const std::string& message) {
    if (errorSent_) {
        return;
    }
    // Set before sending, so that a second call during the send returns at once.
    errorSent_ = true;
    // The default prefixes need no agreement, so the message can go out even before the Send-Init
    // exchange.
    Prefixes prefixes;
    Packet error{lastSeq_, kError, {}};
    const std::string text = message.substr(0, 80);
    encodeData(reinterpret_cast<const uint8_t*>(text.data()), text.size(), prefixes, 90,
               error.data);
    send(error, checkType_);
}

void KermitLink::guard(const std::function<void()>& transfer) {
    try {
        transfer();
    } catch (const ToolFailure& failure) {
        // With the line gone there is nobody to tell, and a cancelled transfer was ended by an
        // interrupt or by the far end. Every ToolFailure is passed on unchanged.
        if (failure.code() != kExitLine && failure.code() != kExitCancelled) {
            sendError(failure.what());
        }
        throw;
    }
}
