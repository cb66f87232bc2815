/*
 * Turns the bytes of a LineIo into ZMODEM headers and subpackets and ends a transfer that fails.
 * Both read loops share buffer_: fill() appends to it, the decoders consume it from at_, and what
 * one leaves over serves the next, so data that came in with a header are not lost. An interrupt,
 * or a failure passing through guard(), goes to abort(), which acts once.
 */
#include "host/uartlink/zmodem/zmodem_line.h"

#include <algorithm>

#include "host/uartlink/failure.h"

using namespace Zmodem;

namespace {

// The most bytes one read asks for.
constexpr size_t kChunk = 2048;

}  // namespace

ZmodemLine::ZmodemLine(LineIo& line, std::function<bool()> interrupted)
    : line_(line),
      interrupted_(std::move(interrupted)),
      watch_(line, [this] { watchInterrupt(); }) {}

void ZmodemLine::send(const std::vector<uint8_t>& bytes) {
    line_.send(bytes);
}

void ZmodemLine::cancelled(const char* why) {
    throw ToolFailure(kExitCancelled, why);
}

void ZmodemLine::watchInterrupt() {
    if (interrupted_()) {
        abort();
        cancelled("interrupted: the transfer is cancelled (CANs sent)");
    }
}

// Reads `wanted` bytes more, or what of them comes by `deadline`; false when none came.
bool ZmodemLine::fill(size_t wanted, Clock::time_point deadline) {
    // Starts over only when everything is decoded; otherwise new bytes go behind those still
    // waiting.
    if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    }
    // A request for 0 still reads one byte, and one for 5000 is cut to 2048; the callers loop for
    // the rest.
    wanted = std::clamp<size_t>(wanted, 1, kChunk);
    const size_t before = buffer_.size();
    buffer_.resize(before + wanted);
    uint32_t got = 0;
    try {
        got = line_.receive(buffer_.data() + before, static_cast<uint32_t>(wanted), deadline);
    } catch (...) {
        // Takes off the zeros resize() added, which would otherwise pass for received bytes.
        buffer_.resize(before);
        throw;
    }
    buffer_.resize(before + got);
    return got > 0;
}

ZmodemLine::Arrival ZmodemLine::readHeader(Header& header, Clock::time_point deadline) {
    for (;;) {
        size_t used = 0;
        const HeaderReader::Result result =
            headers_.feed(buffer_.data() + at_, buffer_.size() - at_, used);
        at_ += used;
        switch (result) {
            case HeaderReader::Result::kHeader:
                header = headers_.header();
                return Arrival::kFrame;
            case HeaderReader::Result::kBroken:
                return Arrival::kBroken;
            case HeaderReader::Result::kCancel:
                // cancelled() does not return, so this case cannot fall into the next.
                cancelled("the far end cancelled the transfer (CANs)");
            case HeaderReader::Result::kMore:
                break;
        }
        // Checked after decoding, so a header already in the buffer is returned even when the
        // deadline has passed.
        if (Clock::now() >= deadline || !fill(headers_.wanted(), deadline)) {
            return Arrival::kSilent;
        }
    }
}

ZmodemLine::Arrival ZmodemLine::readSubpacket(SubpacketReader& reader, uint64_t expected,
                                              Clock::time_point deadline) {
    for (;;) {
        size_t used = 0;
        const SubpacketReader::Result result =
            reader.feed(buffer_.data() + at_, buffer_.size() - at_, used);
        at_ += used;
        switch (result) {
            case SubpacketReader::Result::kGood:
                return Arrival::kFrame;
            case SubpacketReader::Result::kBroken:
                return Arrival::kBroken;
            case SubpacketReader::Result::kCancel:
                cancelled("the far end cancelled the transfer (CANs)");
            case SubpacketReader::Result::kMore:
                break;
        }
        const uint64_t inFrame = reader.data().size();
        // With 1024 expected and 1000 decoded, 24 more are asked for on top of what the reader
        // wants; with 0 expected, only the latter.
        const uint64_t stillToCome = expected > inFrame ? expected - inFrame : 0;
        const size_t wanted =
            reader.wanted() + static_cast<size_t>(std::min<uint64_t>(stillToCome, kChunk));
        if (Clock::now() >= deadline || !fill(wanted, deadline)) {
            return Arrival::kSilent;
        }
    }
}

void ZmodemLine::passOverAndOut(Clock::time_point deadline) {
    const size_t size = 2;
    while (buffer_.size() - at_ < size && Clock::now() < deadline &&
           fill(size - (buffer_.size() - at_), deadline)) {
    }
    const auto begin = buffer_.begin() + static_cast<long>(at_);
    const auto end = begin + static_cast<long>(std::min(size, buffer_.size() - at_));
    // Both bytes go or neither: "OO" is passed over, "Ox" stays whole. A lone "O" goes too, and an
    // empty range moves nothing.
    if (std::all_of(begin, end, [](uint8_t byte) { return byte == 'O'; })) {
        at_ += static_cast<size_t>(end - begin);
    }
}

std::string ZmodemLine::rest() const {
    return std::string(buffer_.begin() + static_cast<long>(at_), buffer_.end());
}

void ZmodemLine::discard() {
    line_.discardInput();
    buffer_.clear();
    at_ = 0;
    // A half-read header would otherwise be continued with bytes that arrive after the drop.
    headers_.reset();
}

void ZmodemLine::abort() {
    if (aborted_) {
        return;
    }
    // Set before the send, so that if the send throws, guard() does not try again.
    aborted_ = true;
    std::vector<uint8_t> sequence(8, kDle);
    sequence.insert(sequence.end(), 8, 0x08);
    line_.send(sequence);
}

void ZmodemLine::guard(const std::function<void()>& transfer) {
    try {
        transfer();
    } catch (const ToolFailure& failure) {
        // An interrupt also carries kExitCancelled; watchInterrupt() has called abort() by then.
        if (failure.code() != kExitLine && failure.code() != kExitCancelled) {
            abort();
        }
        throw;
    } catch (...) {
        abort();
        throw;
    }
}
