// The XMODEM and YMODEM block codec: control bytes, block framing with its checksum or CRC-16,
// and the YMODEM file header carried in block 0. Portable: no port, no clock, no Win32.
//
// A block: SOH (128 data bytes) or STX (1024), the block number, 255 minus the number, the
// data, then either one checksum byte (the data's sum modulo 256) or the CRC-16 (poly 0x1021,
// initial value 0, not reflected), high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/crc16.h"

namespace Modem {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;      // refused; at the start: the receiver wants checksums
constexpr uint8_t kCan = 0x18;      // two in a row cancel the transfer
constexpr uint8_t kCrcStart = 'C';  // at the start: the receiver wants CRC-16
constexpr uint8_t kSub = 0x1A;      // pads the last XMODEM block

constexpr size_t kShortData = 128;
constexpr size_t kLongData = 1024;
constexpr size_t kMaxFrameSize = 3 + kLongData + 2;

enum class Check { kSum, kCrc16 };

uint8_t checksum(const uint8_t* data, size_t size);

// The bytes after the data: 1 for a checksum, 2 for a CRC-16.
size_t checkSize(Check check);
// The data bytes that follow a start byte: 128 after SOH, 1024 after STX, 0 after any other.
size_t dataSize(uint8_t startByte);
// The whole block begun by `startByte`, or 0 when it begins none.
size_t frameSize(uint8_t startByte, Check check);

// A block of `size` data bytes, at most 1024: SOH when they fit 128, else STX; the room left
// is filled with `pad`.
std::vector<uint8_t> encodeBlock(uint8_t number, const uint8_t* data, size_t size, Check check,
                                 uint8_t pad = kSub);
// The same, always of 1024 data bytes (STX).
std::vector<uint8_t> encodeLongBlock(uint8_t number, const uint8_t* data, size_t size, Check check,
                                     uint8_t pad = kSub);

struct Block {
    uint8_t number = 0;
    const uint8_t* data = nullptr;  // inside the decoded bytes
    size_t size = 0;
};

enum class BlockFault {
    kNone,
    kNoStart,      // the first byte is neither SOH nor STX
    kWrongLength,  // fewer or more bytes than the start byte announces
    kBadNumber,    // the number and its complement disagree
    kBadCheck,     // the checksum or CRC-16 does not match the data
};

// Reads one whole block of `size` bytes; `block` is set only when the answer is kNone.
BlockFault decodeBlock(const uint8_t* bytes, size_t size, Check check, Block& block);

// The YMODEM header: the file name, NUL, then the length in decimal, optionally a blank and the
// modification time (octal seconds since 1970) and a blank and the mode (octal), NUL padding.
struct FileHeader {
    std::string name;
    std::optional<uint64_t> length;
    std::optional<uint64_t> modified;
    std::optional<uint32_t> mode;
};

// The data of block 0 for `header`: 128 bytes when its fields fit, else 1024. Answers nothing
// when they do not fit 1024 either. An empty name gives the header that ends a batch.
std::optional<std::vector<uint8_t>> encodeHeader(const FileHeader& header);

enum class HeaderResult {
    kFile,         // `header` holds a safe name and the fields given
    kEndOfBatch,   // the name is empty
    kMalformed,    // no NUL after the name, or a field that is not a number
    kRefusedName,  // the name is one this machine must not write (see received_name.h)
};

struct HeaderDecoding {
    HeaderResult result = HeaderResult::kMalformed;
    FileHeader header;      // for kFile: the name stripped to its last folder part
    std::string announced;  // the name as it came
    std::string why;        // for kRefusedName and kMalformed
};

// Reads the data of block 0. Fields after the mode are passed over.
HeaderDecoding decodeHeader(const uint8_t* data, size_t size);

}  // namespace Modem
