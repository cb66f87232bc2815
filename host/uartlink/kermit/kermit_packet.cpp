/*
 * Builds and checks single packets in memory. encodePacket lays out the header, picks short or
 * extended length and appends the block check. For a reader, packetSize tells from the first bytes
 * how long the packet will be, and decodePacket then checks the complete packet before it fills in
 * the result. Both directions use the same checkSize and blockCheck, so the two ends must use one
 * check type.
 */
#include "host/uartlink/kermit/kermit_packet.h"

#include <cstdint>

namespace Kermit {

namespace {

unsigned sum(const uint8_t* data, size_t size) {
    unsigned total = 0;
    for (size_t i = 0; i < size; ++i) {
        total += data[i];
    }
    return total;
}

uint8_t type1(const uint8_t* data, size_t size) {
    const unsigned total = sum(data, size);
    // Adds bits 6 and 7 of the sum to its low six bits. A sum of 0x1C5 has 3 in those two bits;
    // 0x1C5 + 3 = 0x1C8, whose low six bits are 8, sent as '('.
    return toChar((total + ((total & 0xC0) >> 6)) & 0x3F);
}

size_t checkSize(int checkType) {
    return checkType == 2 ? 2 : checkType == 3 ? 3 : 1;
}

bool extended(const uint8_t* bytes) {
    return unChar(bytes[1]) == 0;
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t size) {
    unsigned crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The low bit goes first, so the polynomial stands with its bits reversed: 0x8408 is
            // 0x1021 mirrored.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
    }
    return static_cast<uint16_t>(crc);
}

std::vector<uint8_t> blockCheck(const uint8_t* data, size_t size, int type) {
    if (type == 2) {
        const unsigned total = sum(data, size) & 0xFFF;
        return {toChar(total >> 6), toChar(total & 0x3F)};
    }
    if (type == 3) {
        const unsigned crc = crc16(data, size);
        // The 16 bits split into 4, 6 and 6, so the values stay below 64 and toChar keeps them
        // printable.
        return {toChar(crc >> 12), toChar((crc >> 6) & 0x3F), toChar(crc & 0x3F)};
    }
    return {type1(data, size)};
}

std::vector<uint8_t> encodePacket(const Packet& packet, int checkType) {
    const size_t body = packet.data.size() + checkSize(checkType);
    std::vector<uint8_t> bytes = {kMark};
    // The 2 stands for SEQ and TYPE. With a type-3 check, 89 data characters give LEN 94 and still
    // fit; 90 would give 95 and go out extended.
    if (body + 2 <= kMaxShortLength) {
        bytes.insert(bytes.end(), {toChar(static_cast<unsigned>(body + 2)), toChar(packet.seq),
                                   static_cast<uint8_t>(packet.type)});
    } else {
        // A body of 1000 goes as 10 and 50, since 10 * 95 + 50 = 1000; packetSize reverses this.
        bytes.insert(bytes.end(), {toChar(0), toChar(packet.seq), static_cast<uint8_t>(packet.type),
                                   toChar(static_cast<unsigned>(body / 95)),
                                   toChar(static_cast<unsigned>(body % 95))});
        // Must follow the five characters it covers, LEN to LENX2, and precede the block check,
        // which covers it in turn.
        bytes.push_back(type1(bytes.data() + 1, 5));
    }
    bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    const std::vector<uint8_t> check = blockCheck(bytes.data() + 1, bytes.size() - 1, checkType);
    bytes.insert(bytes.end(), check.begin(), check.end());
    bytes.push_back(kEol);
    return bytes;
}

size_t packetSize(const uint8_t* bytes, size_t size, int checkType) {
    if (size < 2) {
        return 0;
    }
    if (!extended(bytes)) {
        const unsigned length = unChar(bytes[1]);
        // LEN must leave room for SEQ, TYPE and the check. A character below a blank wraps in
        // unChar (0x0D becomes 237) and so fails the upper limit. The 2 added are MARK and LEN,
        // which LEN does not count.
        return length < 2 + checkSize(checkType) || length > kMaxShortLength ? SIZE_MAX
                                                                             : 2 + length;
    }
    if (size < kLongHeader) {
        return 0;
    }
    const unsigned high = unChar(bytes[4]);
    const unsigned low = unChar(bytes[5]);
    const size_t body = high * 95 + low;
    // LENX1 may be DEL (95): C-Kermit 10.0 sends 9025 bytes and more that way to a receiver
    // that offered 9024.
    if (high > 95 || low > 94 || bytes[6] != type1(bytes + 1, 5) || body < checkSize(checkType)) {
        return SIZE_MAX;
    }
    return kLongHeader + body;
}

PacketFault decodePacket(const uint8_t* bytes, size_t size, int checkType, Packet& packet) {
    if (size == 0 || bytes[0] != kMark) {
        return PacketFault::kNoMark;
    }
    const size_t whole = packetSize(bytes, size, checkType);
    if (whole == SIZE_MAX) {
        return PacketFault::kBadHeader;
    }
    if (whole != size || size < kShortHeader) {
        return PacketFault::kWrongLength;
    }
    const size_t check = checkSize(checkType);
    // Leaves out the MARK in front and the check characters behind, the same span that
    // encodePacket used.
    const std::vector<uint8_t> expected = blockCheck(bytes + 1, size - 1 - check, checkType);
    for (size_t i = 0; i < check; ++i) {
        if (bytes[size - check + i] != expected[i]) {
            return PacketFault::kBadCheck;
        }
    }
    if (unChar(bytes[2]) > 63) {
        return PacketFault::kBadSeq;
    }
    const size_t header = extended(bytes) ? kLongHeader : kShortHeader;
    packet.seq = unChar(bytes[2]);
    packet.type = static_cast<char>(bytes[3]);
    // packetSize has made sure that the body holds at least the check, so this range is never
    // negative; without data it is empty.
    packet.data.assign(bytes + header, bytes + size - check);
    return PacketFault::kNone;
}

std::string describe(const Packet& packet) {
    return std::string("packet ") + packet.type + " " + std::to_string(packet.seq);
}

}  // namespace Kermit
