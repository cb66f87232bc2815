#include "host/uartlink/stm32/stm32_codec.h"

#include <algorithm>
#include <cstdio>

namespace Stm32 {

namespace {

void putU16(Bytes& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

void appendChecksum(Bytes& bytes) {
    bytes.push_back(xorOf(bytes.data(), bytes.size()));
}

bool endsWithAck(const uint8_t* bytes, size_t size, size_t expected) {
    // The size is compared first, so an empty answer never reaches bytes[size - 1].
    return size == expected && bytes[size - 1] == kAck;
}

}  // namespace

uint8_t xorOf(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum ^= data[i];
    }
    return sum;
}

Bytes commandBytes(uint8_t code) {
    // The XOR yields an int, which the braces would refuse to narrow without the cast. 0x31 gives
    // 31 CE.
    return {code, static_cast<uint8_t>(code ^ 0xFF)};
}

// 0x08000000 becomes 08 00 00 00 08.
Bytes addressBytes(uint32_t address) {
    Bytes bytes;
    putU16(bytes, static_cast<uint16_t>(address >> 16));
    putU16(bytes, static_cast<uint16_t>(address));
    appendChecksum(bytes);
    return bytes;
}

bool parseAddress(const uint8_t* bytes, uint32_t& address) {
    // Reads five bytes without a size to check, so the caller must have them all.
    if (xorOf(bytes, 4) != bytes[4]) {
        return false;
    }
    address =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return true;
}

Bytes dataBlock(const uint8_t* data, size_t size) {
    Bytes bytes;
    bytes.reserve(size + 2);
    // 256 bytes become 0xFF, the largest count one byte can carry; size must be 1 to 256.
    bytes.push_back(static_cast<uint8_t>(size - 1));
    bytes.insert(bytes.end(), data, data + size);
    appendChecksum(bytes);
    return bytes;
}

Bytes readLengthBytes(uint32_t size) {
    return commandBytes(static_cast<uint8_t>(size - 1));
}

Bytes massEraseBytes() {
    return {0xFF, 0x00};
}

Bytes eraseBytes(const std::vector<uint16_t>& pages) {
    Bytes bytes{static_cast<uint8_t>(pages.size() - 1)};
    for (const uint16_t page : pages) {
        // Only the low byte is sent, so page numbers must be below 256. Page 5 alone gives 00 05
        // 05.
        bytes.push_back(static_cast<uint8_t>(page));
    }
    appendChecksum(bytes);
    return bytes;
}

Bytes extendedMassEraseBytes() {
    return {0xFF, 0xFF, 0x00};
}

Bytes extendedEraseBytes(const std::vector<uint16_t>& pages) {
    Bytes bytes;
    // Pages 2 and 0x103 give 00 01, 00 02, 01 03 and the checksum 01.
    putU16(bytes, static_cast<uint16_t>(pages.size() - 1));
    for (const uint16_t page : pages) {
        putU16(bytes, page);
    }
    appendChecksum(bytes);
    return bytes;
}

Bytes encodeGet(const GetAnswer& answer) {
    Bytes bytes;
    bytes.reserve(answer.commands.size() + 3);
    // The version and the codes make size + 1 bytes, and the protocol sends one less, which is the
    // number of codes.
    bytes.push_back(static_cast<uint8_t>(answer.commands.size()));
    bytes.push_back(answer.version);
    bytes.insert(bytes.end(), answer.commands.begin(), answer.commands.end());
    bytes.push_back(kAck);
    return bytes;
}

size_t getAnswerSize(uint8_t count) {
    return size_t{count} + 3;  // the count, count + 1 bytes, the ACK
}

bool parseGet(const uint8_t* bytes, size_t size, GetAnswer& answer) {
    // The first byte determines the expected size, so an empty answer must be ruled out before it
    // is read.
    if (size == 0 || !endsWithAck(bytes, size, getAnswerSize(bytes[0]))) {
        return false;
    }
    answer.version = bytes[1];
    // Skips the count and version and stops before the ACK: a count of 11 means 14 bytes, with the
    // codes at 2 to 12.
    answer.commands.assign(bytes + 2, bytes + size - 1);
    return true;
}

Bytes encodeVersion(const VersionAnswer& answer) {
    return {answer.version, answer.option1, answer.option2, kAck};
}

bool parseVersion(const uint8_t* bytes, size_t size, VersionAnswer& answer) {
    if (!endsWithAck(bytes, size, kVersionAnswerSize)) {
        return false;
    }
    answer = {bytes[0], bytes[1], bytes[2]};
    return true;
}

Bytes encodeId(uint16_t productId) {
    Bytes bytes{1};
    putU16(bytes, productId);
    bytes.push_back(kAck);
    return bytes;
}

bool parseId(const uint8_t* bytes, size_t size, uint16_t& productId) {
    if (!endsWithAck(bytes, size, kIdAnswerSize) || bytes[0] != 1) {
        return false;
    }
    // 01 04 10 79 gives the product ID 0x0410.
    productId = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    return true;
}

bool supports(const GetAnswer& answer, uint8_t code) {
    return std::find(answer.commands.begin(), answer.commands.end(), code) != answer.commands.end();
}

EraseKind eraseKindOf(const GetAnswer& answer) {
    const bool plain = supports(answer, kErase);
    const bool extended = supports(answer, kExtendedErase);
    if (plain && extended) {
        return EraseKind::kBoth;
    }
    // Having both was settled above, so at most one of the two is true here.
    return plain ? EraseKind::kErase : extended ? EraseKind::kExtended : EraseKind::kNone;
}

}  // namespace Stm32
