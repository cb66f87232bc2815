// The messages of STK500 v2 (Atmel's AVR068): MESSAGE_START (0x1B), a sequence number, the
// body's size (two bytes, high first), TOKEN (0x0E), the body, and the XOR of all the bytes
// before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Avr {

constexpr uint8_t kMessageStart = 0x1B;
constexpr uint8_t kToken = 0x0E;
constexpr size_t kHeaderSize = 5;
// The longest body uartlink takes: a read of 256 bytes with its command and two statuses.
constexpr size_t kMaxBody = 300;

struct Message {
    uint8_t sequence = 0;
    std::vector<uint8_t> body;
};

std::vector<uint8_t> encodeMessage(const Message& message);

// The body's size a header announces: nullopt when the 5 bytes are no header (no MESSAGE_START
// or TOKEN where they belong) or announce an empty body or one longer than kMaxBody.
std::optional<size_t> bodySizeOf(const uint8_t* header);

// One whole message (header, body, checksum): nullopt when it is not one, or its checksum or
// size is wrong.
std::optional<Message> decodeMessage(const uint8_t* data, size_t size);

}  // namespace Avr
