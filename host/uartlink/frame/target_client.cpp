#include "host/uartlink/frame/target_client.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/uartlink/failure.h"

using namespace LinkProtocol;

namespace {

std::string dataFrameName(uint32_t offset, uint32_t length) {
    return "the data frame of bytes " + std::to_string(offset) + " to " +
           std::to_string(offset + length - 1);
}

}  // namespace

TargetClient::TargetClient(IComPort& port, uint32_t replyTimeoutMs, unsigned maxAttempts)
    : line_(port), replyTimeoutMs_(replyTimeoutMs), maxAttempts_(maxAttempts) {}

std::string TargetClient::ping() {
    const Frame reply = exchange(Frame{kPing, 0, {}}, "the ping");
    return std::string(reply.data.begin(), reply.data.end());
}

ImageDigest TargetClient::load(const uint8_t* image, uint32_t size,
                               const std::function<void(uint32_t)>& progress,
                               const std::function<bool()>& interrupted) {
    uint8_t sequence = 0;
    Frame start{kStart, sequence, {}};
    putU32(start.data, size);
    exchange(start, "the start frame");
    for (uint32_t offset = 0; offset < size;) {
        if (interrupted()) {
            throw ToolFailure(kExitCancelled,
                              "interrupted: the load stopped between two frames "
                              "after " +
                                  std::to_string(offset) + " of " + std::to_string(size) +
                                  " bytes; the target holds no complete image");
        }
        const uint32_t length = std::min<uint32_t>(size - offset, kMaxData);
        exchange(Frame{kData, ++sequence, {image + offset, image + offset + length}},
                 dataFrameName(offset, length));
        offset += length;
        progress(offset);
    }
    const Frame report = exchange(Frame{kEnd, ++sequence, {}}, "the end frame");
    ImageDigest digest;
    if (!ImageDigest::decode(report.data, digest)) {
        throw ToolFailure(kExitTarget, "the target's report on the image is malformed");
    }
    return digest;
}

Frame TargetClient::exchange(const Frame& request, const std::string& what) {
    const std::vector<uint8_t> bytes = encode(request);
    unsigned refused = 0;
    Frame reply;
    for (unsigned attempt = 0; attempt < maxAttempts_; ++attempt) {
        line_.send(bytes);
        const Reply outcome = awaitReply(request.sequence, bytes.size(), reply);
        if (outcome == Reply::kAck) {
            return reply;
        }
        refused += outcome == Reply::kNak;
        if (attempt + 1 < maxAttempts_) {
            ++(outcome == Reply::kNak ? resends_.refused : resends_.unanswered);
        }
        line_.discardInput();  // drop what is left of a broken answer before sending again
    }
    throw ToolFailure(kExitTarget,
                      "the target did not accept " + what + " in " + std::to_string(maxAttempts_) +
                          " attempts: " + std::to_string(refused) + " refused (NAK), " +
                          std::to_string(maxAttempts_ - refused) + " without an answer within " +
                          std::to_string(replyTimeoutMs_) + " ms");
}

// Reads frames until the answer to `sequence` comes; answers of other frames are late ones
// of earlier attempts and are passed over. Gives up once the reply time-out, with the line time
// of the request and of the longest answer, has passed, whatever the line brought meanwhile.
TargetClient::Reply TargetClient::awaitReply(uint8_t sequence, size_t requestSize, Frame& reply) {
    const Clock::time_point deadline =
        LineIo::after(replyTimeoutMs_ + line_.lineMs(requestSize + kMaxFrameSize));
    while (Clock::now() < deadline) {
        if (!readFrame(reply, deadline)) {
            continue;
        }
        if (reply.sequence == sequence && (reply.type == kAck || reply.type == kNak)) {
            return reply.type == kAck ? Reply::kAck : Reply::kNak;
        }
    }
    return Reply::kSilent;
}

// One frame off the line by `deadline`, skipping bytes before its start byte; false when none
// came whole by then or it failed its CRC.
bool TargetClient::readFrame(Frame& frame, Clock::time_point deadline) {
    std::vector<uint8_t> bytes(kHeaderSize);
    do {
        if (!readExact(bytes.data(), 1, deadline)) {
            return false;
        }
    } while (bytes[0] != kStartByte);
    Header header;
    if (!readExact(bytes.data() + 1, kHeaderSize - 1, deadline) ||
        !parseHeader(bytes.data(), header)) {
        return false;
    }
    bytes.resize(kHeaderSize + header.length + 1);
    return readExact(bytes.data() + kHeaderSize, header.length + 1u, deadline) &&
           decode(bytes, frame);
}

bool TargetClient::readExact(uint8_t* data, uint32_t size, Clock::time_point deadline) {
    return line_.receive(data, size, deadline) == size;
}
