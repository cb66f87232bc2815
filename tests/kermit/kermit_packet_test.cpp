// Packets: the three block checks, short and extended lengths, and what the decoder refuses.
// The fixtures are packets C-Kermit 10.0 sent on the rig's cable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_packet.h"

using namespace Kermit;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// C-Kermit's File-header for R20K.BIN, sequence 1, block check 3.
const std::vector<uint8_t> kFileHeaderFromCKermit = {0x01, 0x2d, 0x21, 0x46, 0x52, 0x32, 0x30, 0x4b,
                                                     0x2e, 0x42, 0x49, 0x4e, 0x2a, 0x4b, 0x38};
// C-Kermit's Send-Init, sequence 0, block check 1.
const std::vector<uint8_t> kSendInitFromCKermit = {
    0x01, 0x39, 0x20, 0x53, 0x7e, 0x2f, 0x20, 0x40, 0x2d, 0x23, 0x59, 0x33, 0x7e, 0x5e,
    0x3e, 0x4a, 0x29, 0x30, 0x5f, 0x5f, 0x5f, 0x46, 0x22, 0x55, 0x31, 0x40, 0x3f};

}  // namespace

// The modem protocols' CRC-16 takes its bits in the other order and gives 0x31C3 for the same
// digits, so the two functions cannot stand in for each other.
TEST(KermitPacket, Crc16HasTheKermitCheckValue) {
    const std::vector<uint8_t> digits = bytesOf("123456789");
    EXPECT_EQ(crc16(digits.data(), digits.size()), 0x2189);
}

// Type 1 adds bits 6 and 7 of the sum, here 3, to its low six bits: 0x1DD + 3 = 0x1E0, whose low
// six bits are 0x20. Type 2 sends 7 and 0x1D, the high six bits first.
TEST(KermitPacket, BlockChecksOfKnownText) {
    const std::vector<uint8_t> text = bytesOf("123456789");
    // The sum is 477 = 0x1DD: type 1 folds its top two bits in, type 2 keeps 12 bits.
    EXPECT_EQ(blockCheck(text.data(), text.size(), 1),
              std::vector<uint8_t>{toChar((0x1DD + 3) & 0x3F)});
    EXPECT_EQ(blockCheck(text.data(), text.size(), 2),
              (std::vector<uint8_t>{toChar(0x1DD >> 6), toChar(0x1DD & 0x3F)}));
    // The CRC 0x2189 goes out as its top 4 bits, then two groups of 6: 2, 6 and 9.
    EXPECT_EQ(blockCheck(text.data(), text.size(), 3),
              (std::vector<uint8_t>{toChar(0x2), toChar(0x06), toChar(0x09)}));
}

// A packet does not say which check it carries, so the caller passes the type. LEN counts all that
// follows it: 0x2D is 45 - 32 = 13, for SEQ, TYPE, eight bytes of name and three of check.
TEST(KermitPacket, DecodesPacketsCKermitSent) {
    Packet packet;
    ASSERT_EQ(decodePacket(kFileHeaderFromCKermit.data(), kFileHeaderFromCKermit.size(), 3, packet),
              PacketFault::kNone);
    EXPECT_EQ(packet.seq, 1u);
    EXPECT_EQ(packet.type, kFileHeader);
    EXPECT_EQ(packet.data, bytesOf("R20K.BIN"));
    // The same Packet is used again: its data must be replaced, not added to, or the size below
    // would be 30.
    ASSERT_EQ(decodePacket(kSendInitFromCKermit.data(), kSendInitFromCKermit.size(), 1, packet),
              PacketFault::kNone);
    EXPECT_EQ(packet.type, kSendInit);
    EXPECT_EQ(packet.data.size(), 22u);
}

// encodePacket ends its output with an end-of-line character that LEN does not count. The captured
// packets lack it and decodePacket does not take it, hence the byte added here and those dropped
// in the other tests.
TEST(KermitPacket, EncodesAsCKermitDoes) {
    const Packet header{1, kFileHeader, bytesOf("R20K.BIN")};
    std::vector<uint8_t> expected = kFileHeaderFromCKermit;
    expected.push_back(kEol);
    EXPECT_EQ(encodePacket(header, 3), expected);
}

// The flips reach the MARK, LEN and the check itself too, so different faults may come back; only
// kNone is wrong. Type 1 notices a flipped 8th bit through its fold alone: a change of 128 leaves
// the low six bits of the sum as they were.
TEST(KermitPacket, EveryFlippedBitIsRefused) {
    for (const int checkType : {1, 2, 3}) {
        const std::vector<uint8_t> good =
            encodePacket({42, kData, bytesOf("some data, #M#J and more")}, checkType);
        const size_t size = good.size() - 1;  // without the end-of-line character
        for (size_t at = 0; at < size; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                // Starts from a fresh copy each time, so that exactly one bit differs.
                std::vector<uint8_t> spoiled(good.begin(), good.begin() + static_cast<long>(size));
                spoiled[at] ^= static_cast<uint8_t>(1 << bit);
                Packet packet;
                EXPECT_NE(decodePacket(spoiled.data(), spoiled.size(), checkType, packet),
                          PacketFault::kNone)
                    << "check " << checkType << ", byte " << at << ", bit " << bit;
            }
        }
    }
}

// With check type 1, 91 bytes of data give LEN 91 + 1 + 2 = 94, still short, and 92 give 95, which
// needs the extended form. The last size fills an extended packet, whose length counts data and
// check.
TEST(KermitPacket, LengthsAtTheEdgeOfShortAndExtended) {
    // LEN 94 is the longest short packet: SEQ, TYPE, data and check.
    for (const int checkType : {1, 2, 3}) {
        for (const size_t dataSize : {size_t{0}, 92 - size_t(checkType), 93 - size_t(checkType),
                                      size_t{1000}, kMaxLongLength - checkType}) {
            const Packet packet{7, kData, std::vector<uint8_t>(dataSize, 'x')};
            const std::vector<uint8_t> bytes = encodePacket(packet, checkType);
            const bool extended = dataSize + checkType + 2 > kMaxShortLength;
            // An extended packet has a blank, a length of 0, in the place of LEN.
            EXPECT_EQ(bytes[1] == ' ', extended) << dataSize;
            const size_t size = bytes.size() - 1;
            EXPECT_EQ(size, (extended ? kLongHeader : kShortHeader) + dataSize + checkType);
            // The size is known from the header alone: MARK and LEN are enough for a short packet,
            // while an extended one needs its whole header. With fewer bytes packetSize answers 0,
            // as the next line checks.
            EXPECT_EQ(packetSize(bytes.data(), extended ? kLongHeader : 2, checkType), size);
            EXPECT_EQ(packetSize(bytes.data(), 1, checkType), 0u);
            Packet decoded;
            ASSERT_EQ(decodePacket(bytes.data(), size, checkType, decoded), PacketFault::kNone);
            EXPECT_EQ(decoded.data, packet.data);
            // A packet cut by one byte is reported as a wrong length, not as a failed check.
            EXPECT_EQ(decodePacket(bytes.data(), size - 1, checkType, decoded),
                      PacketFault::kWrongLength);
        }
    }
}

// 500 bytes of data force the extended form, which has a header check of its own.
TEST(KermitPacket, BrokenHeadersAreRefused) {
    std::vector<uint8_t> bytes = encodePacket({3, kData, std::vector<uint8_t>(500, 'x')}, 3);
    bytes.pop_back();
    Packet packet;
    std::vector<uint8_t> wrongHeaderCheck = bytes;
    // Byte 6 is the header check, behind MARK, the blank, SEQ, TYPE and two length digits. The
    // fault must name the header, although the block check at the end no longer fits either.
    wrongHeaderCheck[6] ^= 1;
    EXPECT_EQ(decodePacket(wrongHeaderCheck.data(), wrongHeaderCheck.size(), 3, packet),
              PacketFault::kBadHeader);
    // All cases are read with check type 1, so the smallest valid LEN is 3: SEQ, TYPE and one
    // check character. A lone MARK is only too short, while no bytes at all count as a missing
    // MARK.
    struct Case {
        std::vector<uint8_t> bytes;
        PacketFault fault;
    };
    const std::vector<Case> cases = {
        {{}, PacketFault::kNoMark},
        {{'S', 0x23, 0x20, 'Y', 0x21}, PacketFault::kNoMark},
        {{kMark, toChar(2), 0x20, 'Y'}, PacketFault::kBadHeader},         // no room for the check
        {{kMark, toChar(95), 0x20, 'Y', 0x21}, PacketFault::kBadHeader},  // LEN past 94
        {{kMark, 0x05, 0x20, 'Y', 0x21}, PacketFault::kBadHeader},        // LEN not printable
        {{kMark}, PacketFault::kWrongLength},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodePacket(c.bytes.data(), c.bytes.size(), 1, packet), c.fault);
    }
}

// encodePacket neither wraps nor refuses 64: it writes the character 96 and a check that fits.
// Only the range test in the decoder can turn this packet away.
TEST(KermitPacket, SequenceNumbersOutOfRangeAreRefused) {
    // A packet whose check holds but whose SEQ is past 63.
    std::vector<uint8_t> bytes = encodePacket({64, kAck, {}}, 1);
    bytes.pop_back();
    Packet packet;
    EXPECT_EQ(decodePacket(bytes.data(), bytes.size(), 1, packet), PacketFault::kBadSeq);
}
