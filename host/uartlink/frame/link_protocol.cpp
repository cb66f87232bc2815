/*
 * Converts between Frame values and their bytes on the line. A receiver first passes the
 * fixed-size header to parseHeader to learn how many bytes follow, then gives the complete frame
 * to decode, which checks the header again together with the CRC. encode and decode share
 * contentCrc, so both sides cover the same bytes.
 */
#include "host/uartlink/frame/link_protocol.h"

#include <algorithm>

#include "common/utils.h"

namespace LinkProtocol {

namespace {

// The CRC covers everything between the start byte and the CRC itself. Crc only reads its
// data, though its pointer is not const.
uint8_t contentCrc(const std::vector<uint8_t>& bytes) {
    // Leaves out the first and the last byte, so the result is the same whether the CRC slot is
    // still zero (encode) or filled (decode). Needs at least two bytes; the largest frame, 262
    // bytes, gives a count of 260.
    return Crc(const_cast<uint8_t*>(bytes.data()) + 1, static_cast<uint16_t>(bytes.size() - 2));
}

}  // namespace

std::vector<uint8_t> encode(const Frame& frame) {
    const size_t length = frame.data.size();
    std::vector<uint8_t> bytes(kHeaderSize + length + 1);
    bytes[0] = kStartByte;
    bytes[1] = frame.type;
    bytes[2] = frame.sequence;
    // Low byte first: a length of 256 is sent as 0x00, 0x01.
    bytes[3] = static_cast<uint8_t>(length & 0xFF);
    bytes[4] = static_cast<uint8_t>(length >> 8);
    std::copy(frame.data.begin(), frame.data.end(), bytes.begin() + kHeaderSize);
    bytes.back() = contentCrc(bytes);
    return bytes;
}

bool parseHeader(const uint8_t* bytes, Header& header) {
    const uint16_t length = static_cast<uint16_t>(bytes[3] | bytes[4] << 8);
    if (bytes[0] != kStartByte || length > kMaxData) {
        return false;
    }
    header = {bytes[1], bytes[2], length};
    return true;
}

bool decode(const std::vector<uint8_t>& bytes, Frame& frame) {
    Header header;
    // The order matters: the size test comes first because parseHeader reads five bytes unchecked,
    // and header.length is usable only after parseHeader succeeded.
    if (bytes.size() < kHeaderSize + 1 || !parseHeader(bytes.data(), header) ||
        bytes.size() != kHeaderSize + header.length + 1) {
        return false;
    }
    if (contentCrc(bytes) != bytes.back()) {
        return false;
    }
    // `frame` is written only from here on, so a rejected input leaves it as it was.
    frame.type = header.type;
    frame.sequence = header.sequence;
    frame.data.assign(bytes.begin() + kHeaderSize, bytes.end() - 1);
    return true;
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    // 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint32_t getU32(const uint8_t* bytes) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace LinkProtocol
