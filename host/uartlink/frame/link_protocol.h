// The frame protocol between uartlink and a target: stop-and-wait frames, each answered by the
// target with an ACK or a NAK frame of the same form.
//
// A frame: start byte 0xA5, type, sequence number, data length (2 bytes, little-endian, at most
// 256), the data, then the CRC-8 (Crc of common/utils.h) over type, sequence, length and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LinkProtocol {

constexpr uint8_t kStartByte = 0xA5;
constexpr size_t kHeaderSize = 5;  // start byte, type, sequence, length low, length high
constexpr size_t kMaxData = 256;
constexpr size_t kMaxFrameSize = kHeaderSize + kMaxData + 1;

// Frame types, host to target: Ping, Start (data: the image length, 4 bytes little-endian),
// Data (a piece of the image), End (no data). Target to host: Ack, Nak.
enum FrameType : uint8_t {
    kPing = 'P',
    kStart = 'S',
    kData = 'D',
    kEnd = 'E',
    kAck = 'A',
    kNak = 'N',
};

struct Frame {
    uint8_t type = 0;
    uint8_t sequence = 0;
    std::vector<uint8_t> data;
};

// The frame's bytes on the line. The data must not exceed kMaxData bytes.
std::vector<uint8_t> encode(const Frame& frame);

struct Header {
    uint8_t type = 0;
    uint8_t sequence = 0;
    uint16_t length = 0;  // data bytes that follow the header
};

// Reads kHeaderSize bytes; false when they do not start a frame (wrong start byte, or a length
// above kMaxData).
bool parseHeader(const uint8_t* bytes, Header& header);

// Whether a whole frame of kHeaderSize + length + 1 bytes carries the CRC of its contents.
// When it does, `frame` receives its type, sequence and data.
bool decode(const std::vector<uint8_t>& bytes, Frame& frame);

// The 4-byte little-endian form of a 32-bit number, and back.
void putU32(std::vector<uint8_t>& out, uint32_t value);
uint32_t getU32(const uint8_t* bytes);

}  // namespace LinkProtocol
