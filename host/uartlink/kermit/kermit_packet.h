// Kermit packets: framing, lengths and block checks. Portable: no port, no clock, no Win32.
//
// A packet: MARK (SOH), LEN, SEQ, TYPE, DATA, CHECK, then an end-of-line character that
// belongs to no packet. LEN, SEQ and the lengths travel as printable characters (the value
// plus 32). LEN counts SEQ, TYPE, DATA and CHECK, at most 94. An extended-length packet has
// LEN 0 (a blank) and after TYPE: LENX1, LENX2 (the length of DATA and CHECK, 95 x LENX1 +
// LENX2) and HCHECK, a type-1 check of LEN, SEQ, TYPE, LENX1 and LENX2. The block check covers
// everything from LEN to the end of DATA:
//   type 1: one character, the 8-bit sum folded into 6 bits;
//   type 2: two characters, the low 12 bits of the sum;
//   type 3: three characters, the CRC-16/KERMIT (poly 0x1021 reflected, initial value 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kermit {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
// The largest LEN of a packet without extended length, and the largest DATA and CHECK of one
// with it that the two length characters can say (a decoder takes LENX1 up to DEL, 95).
constexpr size_t kMaxShortLength = 94;
constexpr size_t kMaxLongLength = 95 * 95 - 1;
// The bytes before DATA: MARK, LEN, SEQ, TYPE (and LENX1, LENX2, HCHECK when extended).
constexpr size_t kShortHeader = 4;
constexpr size_t kLongHeader = 7;

inline uint8_t toChar(unsigned value) {
    return static_cast<uint8_t>(value + 32);
}
inline unsigned unChar(uint8_t character) {
    return static_cast<uint8_t>(character - 32);
}
// Makes a control character printable and back: flips bit 6.
inline uint8_t ctl(uint8_t character) {
    return character ^ 0x40;
}

// Packet types.
constexpr char kSendInit = 'S';
constexpr char kFileHeader = 'F';
constexpr char kAttributes = 'A';
constexpr char kData = 'D';
constexpr char kEndOfFile = 'Z';
constexpr char kBreak = 'B';
constexpr char kAck = 'Y';
constexpr char kNak = 'N';
constexpr char kError = 'E';

uint16_t crc16(const uint8_t* data, size_t size);
// The check characters of `type` (1, 2 or 3) over the bytes.
std::vector<uint8_t> blockCheck(const uint8_t* data, size_t size, int type);

struct Packet {
    unsigned seq = 0;  // 0 to 63
    char type = 0;
    std::vector<uint8_t> data;  // the data field as it travels, prefixes and all
};

// The whole packet, the end-of-line character included; extended length when the data does not
// fit a short packet.
std::vector<uint8_t> encodePacket(const Packet& packet, int checkType);

// How many bytes the packet whose first `size` bytes (MARK first) are given takes in all, or 0
// when more of its header must come first. Answers SIZE_MAX when the header is broken (a
// length out of range, a wrong HCHECK).
size_t packetSize(const uint8_t* bytes, size_t size, int checkType);

enum class PacketFault {
    kNone,
    kNoMark,       // the first byte is not the MARK
    kWrongLength,  // fewer or more bytes than the header announces
    kBadHeader,    // a length out of range or a wrong HCHECK
    kBadSeq,       // a sequence number out of 0 to 63
    kBadCheck,     // the block check does not match
};

// Reads one whole packet of exactly `size` bytes (without the end-of-line character); `packet` is
// set only when the answer is kNone.
PacketFault decodePacket(const uint8_t* bytes, size_t size, int checkType, Packet& packet);

// The packet as text for a message: its type, seq and length.
std::string describe(const Packet& packet);

}  // namespace Kermit
