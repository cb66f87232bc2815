// The frame protocol as the simulated target reads and writes it, written apart from uartlink's
// codec so that a mistake in one is caught by the other.
//
// A frame: start byte 0xA5, type, sequence number, data length (2 bytes, little-endian, at most
// 256), the data, then a CRC-8 (polynomial 0x1D, register preset to 0xFF, no reflection, no
// final XOR) over type, sequence, length and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace TargetFrames {

constexpr uint8_t kStartByte = 0xA5;
constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxData = 256;

// Host to target: Ping, Start (data: the image length, 4 bytes little-endian), Data, End.
// Target to host: Ack, Nak.
enum Type : uint8_t {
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

std::vector<uint8_t> encode(const Frame& frame);

// The data length a header of kHeaderSize bytes announces, or nothing when the bytes are no
// frame header.
std::optional<size_t> announcedLength(const uint8_t* header);

// The frame a whole run of bytes carries, or nothing when its length or CRC is wrong.
std::optional<Frame> decode(const std::vector<uint8_t>& bytes);

// The CRC-8 register after `size` bytes, starting from `crc` (0xFF for a new run).
uint8_t crc8(const uint8_t* data, size_t size, uint8_t crc = 0xFF);

// What the target reports of an image: its length (4 bytes), its CRC-8 and its CRC-32 (IEEE
// 802.3, 4 bytes), little-endian.
struct ImageReport {
    uint32_t length = 0;
    uint8_t crc8 = 0;
    uint32_t crc32 = 0;
};
ImageReport reportOf(const std::vector<uint8_t>& image);
std::vector<uint8_t> encode(const ImageReport& report);

uint32_t littleEndian32(const uint8_t* bytes);

}  // namespace TargetFrames
