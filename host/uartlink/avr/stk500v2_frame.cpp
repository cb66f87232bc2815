#include "host/uartlink/avr/stk500v2_frame.h"

#include <algorithm>

namespace Avr {

namespace {

uint8_t xorOf(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum ^= data[i];
    }
    return sum;
}

}  // namespace

std::vector<uint8_t> encodeMessage(const Message& message) {
    const size_t size = message.body.size();
    std::vector<uint8_t> bytes(kHeaderSize + size + 1);
    bytes[0] = kMessageStart;
    bytes[1] = message.sequence;
    bytes[2] = static_cast<uint8_t>(size >> 8);
    bytes[3] = static_cast<uint8_t>(size);
    bytes[4] = kToken;
    std::copy(message.body.begin(), message.body.end(), bytes.begin() + kHeaderSize);
    bytes.back() = xorOf(bytes.data(), bytes.size() - 1);
    return bytes;
}

std::optional<size_t> bodySizeOf(const uint8_t* header) {
    if (header[0] != kMessageStart || header[4] != kToken) {
        return std::nullopt;
    }
    const size_t size = size_t{header[2]} << 8 | header[3];
    if (size == 0 || size > kMaxBody) {
        return std::nullopt;
    }
    return size;
}

std::optional<Message> decodeMessage(const uint8_t* data, size_t size) {
    if (size < kHeaderSize + 2) {
        return std::nullopt;
    }
    const std::optional<size_t> body = bodySizeOf(data);
    if (!body || size != kHeaderSize + *body + 1 || xorOf(data, size) != 0) {
        return std::nullopt;
    }
    return Message{data[1], std::vector<uint8_t>(data + kHeaderSize, data + kHeaderSize + *body)};
}

}  // namespace Avr
