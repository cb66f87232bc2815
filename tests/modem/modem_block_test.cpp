/*
 * Tests the blocks of XMODEM and YMODEM and the file header that opens each file of a YMODEM
 * batch. Data goes through encodeBlock into a frame of start byte, number, complement, padded data
 * and check, and decodeBlock takes it apart or names the first fault. A header is first made into
 * a data field of 128 or 1024 bytes by encodeHeader, which a block can then carry, and
 * decodeHeader reads that field without the frame around it. The tests share no state; broken
 * input is made by changing good frames or by writing header text by hand.
 */
#include "host/uartlink/modem/modem_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Modem;

namespace {

// Keeps NUL bytes inside the text, which the header tests rely on, provided the caller built the
// string with an explicit length.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Starts 3, 10, 17 and wraps at 256. As 7 is odd, no value comes back within 256 bytes, so data
// that is shifted by a few bytes shows up in a comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

// Passes the whole field, padding included, as decodeHeader gets it from a block.
HeaderDecoding decode(const std::vector<uint8_t>& data) {
    return decodeHeader(data.data(), data.size());
}

}  // namespace

// The CRC starts from 0, so no data gives 0, and a null pointer is accepted when the size is 0.
TEST(ModemChecks, Crc16CheckValueAndKnownValues) {
    const std::vector<uint8_t> digits = bytesOf("123456789");
    EXPECT_EQ(crc16(digits.data(), digits.size()), 0x31C3);
    EXPECT_EQ(crc16(nullptr, 0), 0x0000);
    const uint8_t a = 'A';
    EXPECT_EQ(crc16(&a, 1), 0x58E5);
}

TEST(ModemChecks, ChecksumIsTheSumModulo256) {
    const std::vector<uint8_t> digits = bytesOf("123456789");
    EXPECT_EQ(checksum(digits.data(), digits.size()), 0xDD);  // 477 mod 256
    const std::vector<uint8_t> high(128, 0xFF);
    EXPECT_EQ(checksum(high.data(), high.size()), 0x80);  // 128 * 255 mod 256
}

// A frame is 3 bytes, then 128 or 1024 of data, then 1 of checksum or 2 of CRC: 3 + 128 + 2 = 133.
// Up to 128 bytes go into a kSoh block, and 129 already take a kStx one.
TEST(ModemBlocks, EncodedLayoutForEachSizeAndCheck) {
    struct Case {
        size_t size;
        Check check;
        uint8_t start;
        size_t frame;
    } cases[] = {
        {0, Check::kCrc16, kSoh, 133},   {1, Check::kSum, kSoh, 132},
        {128, Check::kCrc16, kSoh, 133}, {129, Check::kCrc16, kStx, 1029},
        {1024, Check::kSum, kStx, 1028},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> data = pattern(c.size);
        // Block number 0xFE has the complement 0x01, which makes the two easy to tell apart when
        // swapped.
        const std::vector<uint8_t> block = encodeBlock(0xFE, data.data(), data.size(), c.check);
        ASSERT_EQ(block.size(), c.frame);
        EXPECT_EQ(block[0], c.start);
        EXPECT_EQ(block[1], 0xFE);
        EXPECT_EQ(block[2], 0x01);
        const size_t room = dataSize(c.start);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 3));
        // What the data leaves free is filled with kSub. With size 0 that is the whole field.
        EXPECT_TRUE(std::all_of(block.begin() + 3 + c.size, block.begin() + 3 + room,
                                [](uint8_t b) { return b == kSub; }));
        if (c.check == Check::kCrc16) {
            // The CRC covers the data field with its padding, but not the three bytes before it,
            // and goes out high byte first.
            const uint16_t crc = crc16(block.data() + 3, room);
            EXPECT_EQ(block[3 + room], crc >> 8);
            EXPECT_EQ(block[4 + room], crc & 0xFF);
        } else {
            EXPECT_EQ(block[3 + room], checksum(block.data() + 3, room));
        }
    }
}

// encodeBlock would put five bytes into a short block; encodeLongBlock keeps to 1024 whatever the
// size. The two bytes looked at are the first and the last of the padding, which is 0 here and not
// kSub.
TEST(ModemBlocks, LongBlockOfAShortPieceAndOtherPadding) {
    const std::vector<uint8_t> data = pattern(5);
    const std::vector<uint8_t> block =
        encodeLongBlock(1, data.data(), data.size(), Check::kCrc16, 0);
    ASSERT_EQ(block.size(), 1029u);
    EXPECT_EQ(block[0], kStx);
    EXPECT_EQ(block[3 + 5], 0);
    EXPECT_EQ(block[3 + 1023], 0);
}

// Only full sizes are used: a block does not say how much of it is padding, so a shorter piece
// would not come back with its own length.
TEST(ModemBlocks, DecodeAcceptsWhatEncodeMade) {
    for (const Check check : {Check::kSum, Check::kCrc16}) {
        for (const size_t size : {size_t{128}, size_t{1024}}) {
            const std::vector<uint8_t> data = pattern(size);
            const std::vector<uint8_t> frame = encodeBlock(7, data.data(), size, check);
            Block block;
            ASSERT_EQ(decodeBlock(frame.data(), frame.size(), check, block), BlockFault::kNone);
            EXPECT_EQ(block.number, 7);
            EXPECT_EQ(block.size, size);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), block.data));
        }
    }
}

// Each case spoils one thing in the same good frame of 133 bytes. Data lies at 3 to 130 and the
// CRC at 131 and 132, so the offsets fall on the edges of each part.
TEST(ModemBlocks, DecodeRefusesBrokenBlocks) {
    const std::vector<uint8_t> data = pattern(128);
    const std::vector<uint8_t> good = encodeBlock(3, data.data(), data.size(), Check::kCrc16);
    struct Case {
        const char* what;
        size_t at;  // the byte changed, or the new length when `cut`
        bool cut;
        BlockFault fault;
    } cases[] = {
        {"start byte", 0, false, BlockFault::kNoStart},
        {"number", 1, false, BlockFault::kBadNumber},
        {"complement", 2, false, BlockFault::kBadNumber},
        {"first data byte", 3, false, BlockFault::kBadCheck},
        {"last data byte", 130, false, BlockFault::kBadCheck},
        {"CRC high byte", 131, false, BlockFault::kBadCheck},
        {"CRC low byte", 132, false, BlockFault::kBadCheck},
        {"one byte short", 132, true, BlockFault::kWrongLength},
        {"nothing", 0, true, BlockFault::kNoStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = good;
        if (c.cut) {
            frame.resize(c.at);
        } else {
            // For the number, 3 becomes 2 while the complement stays 0xFC, so the pair no longer
            // fits.
            frame[c.at] ^= c.at == 0 ? 0x08 : 0x01;  // SOH 0x01 becomes 0x09
        }
        Block block;
        EXPECT_EQ(decodeBlock(frame.data(), frame.size(), Check::kCrc16, block), c.fault);
    }
    Block block;
    // A frame with a CRC is 133 bytes, one more than a checksum frame, so reading it with the
    // wrong check fails on the length before any sum matters.
    EXPECT_EQ(decodeBlock(good.data(), good.size(), Check::kSum, block), BlockFault::kWrongLength);
}

namespace {

// Expects a header of 128 bytes that begins with `text` and is NUL from there on. `text` includes
// the NUL behind the name.
void expectHeaderText(const FileHeader& header, const std::string& text) {
    SCOPED_TRACE(text);
    const std::optional<std::vector<uint8_t>> data = encodeHeader(header);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 128u);
    EXPECT_EQ(std::string(data->begin(), data->begin() + text.size()), text);
    EXPECT_TRUE(
        std::all_of(data->begin() + text.size(), data->end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace

// The length is written in decimal, the time and mode in octal, which is why the values here are
// octal literals. The expected strings need an explicit size, as they hold a NUL, and are split
// behind it because "\01025" would be read as the escape \010. A length of 0 is written as "0",
// unlike a missing one, which leaves nothing behind the name.
TEST(ModemHeaders, EncodeWithAndWithoutTheOptionalFields) {
    expectHeaderText({"a.bin", 1025, 015313007563, 0100644}, std::string("a.bin\0"
                                                                         "1025 15313007563 100644",
                                                                         29));
    expectHeaderText({"a.bin", 1025, 015313007563, std::nullopt}, std::string("a.bin\0"
                                                                              "1025 15313007563",
                                                                              22));
    expectHeaderText({"a.bin", 0, std::nullopt, std::nullopt}, std::string("a.bin\0"
                                                                           "0",
                                                                           7));
    expectHeaderText({"a.bin", std::nullopt, std::nullopt, std::nullopt},
                     std::string("a.bin\0", 6));
    // With an empty name the length 5 is dropped too, and the field is all NUL.
    expectHeaderText({"", 5, std::nullopt, std::nullopt}, std::string("\0", 1));  // end of batch
}

// Dereferencing encodeHeader's result relies on the name fitting; it returns nothing when a header
// has no room.
TEST(ModemHeaders, DecodeReadsTheFieldsGiven) {
    const HeaderDecoding full = decode(*encodeHeader({"a.bin", 1025, 0123, 0644}));
    ASSERT_EQ(full.result, HeaderResult::kFile);
    EXPECT_EQ(full.header.name, "a.bin");
    EXPECT_EQ(full.header.length, 1025u);
    EXPECT_EQ(full.header.modified, 0123u);
    EXPECT_EQ(full.header.mode, 0644u);

    // Fields that were not sent stay empty and do not turn into 0, so a file of unknown length
    // differs from an empty one.
    const HeaderDecoding bare =
        decode(*encodeHeader({"a.bin", std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_EQ(bare.result, HeaderResult::kFile);
    EXPECT_FALSE(bare.header.length);
    EXPECT_FALSE(bare.header.modified);

    // What lrzsz's sb announces: three more numbers after the mode.
    std::vector<uint8_t> sb =
        bytesOf(std::string("big.bin\0"
                            "307200 15313007563 100644 0 3 308225",
                            44));
    // Padded with NUL to the size of a short block's data, which also ends the last number.
    sb.resize(128, 0);
    const HeaderDecoding more = decode(sb);
    ASSERT_EQ(more.result, HeaderResult::kFile);
    EXPECT_EQ(more.header.length, 307200u);
    EXPECT_EQ(more.header.mode, 0100644u);

    EXPECT_EQ(decode(std::vector<uint8_t>(128, 0)).result, HeaderResult::kEndOfBatch);
}

// A bad number spoils the whole header, even when the name before it is good. The twenty nines are
// above the largest 64-bit value, which is about 1.8 * 10^19.
TEST(ModemHeaders, DecodeRefusesMalformedHeaders) {
    const std::string cases[] = {
        std::string("a.bin\0"
                    "12x",
                    9),  // not a number
        std::string("a.bin\0"
                    "12 9",
                    10),  // 9 is not octal
        std::string("a.bin\0"
                    "99999999999999999999",
                    26),  // beyond 64 bits
        std::string("a.bin\0"
                    " 12",
                    9),  // no length before the blank
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::vector<uint8_t> data = bytesOf(text);
        data.resize(128, 0);
        EXPECT_EQ(decode(data).result, HeaderResult::kMalformed);
    }
    EXPECT_EQ(decode(std::vector<uint8_t>(128, 'a')).result, HeaderResult::kMalformed);  // no NUL
}

// 600 bytes of name do not fit into 128, so the header grows to 1024 and its block starts with
// kStx.
TEST(ModemHeaders, LongNameTakesA1024ByteHeader) {
    const std::string name(600, 'n');
    const std::optional<std::vector<uint8_t>> data =
        encodeHeader({name, 42, std::nullopt, std::nullopt});
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 1024u);
    const std::vector<uint8_t> block = encodeBlock(0, data->data(), data->size(), Check::kCrc16, 0);
    EXPECT_EQ(block[0], kStx);
    // A refused name does not stop the reading: the name as sent is kept in `announced` and the
    // length is still there.
    const HeaderDecoding decoding = decode(*data);
    EXPECT_EQ(decoding.announced, name);
    EXPECT_EQ(decoding.header.length, 42u);
    EXPECT_EQ(decoding.result, HeaderResult::kRefusedName);  // 600 bytes: more than a name holds

    // 1024 bytes of name leave no room for the NUL that ends it, so there is no header at all.
    EXPECT_FALSE(encodeHeader({std::string(1024, 'n'), 1, std::nullopt, std::nullopt}));
}

// encodeHeader writes such names as they are; the decoder decides. A plain relative path loses its
// directories, while a path from the root, one with "..", a drive letter or a Windows device name
// is refused whole, and the name stays empty. "sub\\NUL.txt" holds a backslash and the letters
// NUL, not a zero byte.
TEST(ModemHeaders, DecodedNamesAreStrippedOrRefused) {
    struct Case {
        std::string announced;
        HeaderResult result;
        std::string name;
    } cases[] = {
        {"docs/a.txt", HeaderResult::kFile, "a.txt"},
        {"/etc/passwd", HeaderResult::kRefusedName, ""},
        {"../a.txt", HeaderResult::kRefusedName, ""},
        {"C:a.txt", HeaderResult::kRefusedName, ""},
        {"sub\\NUL.txt", HeaderResult::kRefusedName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        const HeaderDecoding decoding =
            decode(*encodeHeader({c.announced, 1, std::nullopt, std::nullopt}));
        EXPECT_EQ(decoding.result, c.result);
        EXPECT_EQ(decoding.header.name, c.name);
    }
}
