// The STM32 bootloader's bytes: complements, the XOR checksums of addresses, data blocks and
// erase lists, the chip's answers, and the flash maps that erasing relies on. The expected bytes
// are worked out by hand from the protocol's rules.
#include <gtest/gtest.h>

#include <vector>

#include "host/uartlink/stm32/stm32_codec.h"
#include "host/uartlink/stm32/stm32_parts.h"

using namespace Stm32;

namespace {

struct Encoding {
    const char* name;
    Bytes encoded;
    Bytes expected;
};

void PrintTo(const Encoding& row, std::ostream* out) {
    *out << row.name;
}

class EncodingTest : public testing::TestWithParam<Encoding> {};

TEST_P(EncodingTest, GivesTheBytesOfTheProtocol) {
    EXPECT_EQ(GetParam().encoded, GetParam().expected);
}

const uint8_t kWord[] = {0x01, 0x02, 0x04, 0x08};

const Encoding kEncodings[] = {
    {"GetWithComplement", commandBytes(kGet), {0x00, 0xFF}},
    {"WriteMemoryWithComplement", commandBytes(kWriteMemory), {0x31, 0xCE}},
    {"ExtendedEraseWithComplement", commandBytes(kExtendedErase), {0x44, 0xBB}},
    {"FlashBaseAddress", addressBytes(0x08000000), {0x08, 0x00, 0x00, 0x00, 0x08}},
    {"AddressXorOfAllFour", addressBytes(0x20001234), {0x20, 0x00, 0x12, 0x34, 0x06}},
    {"AddressBytesThatCancel", addressBytes(0x0F0F0F0F), {0x0F, 0x0F, 0x0F, 0x0F, 0x00}},
    {"OneWordBlock", dataBlock(kWord, 4), {0x03, 0x01, 0x02, 0x04, 0x08, 0x0F ^ 0x03}},
    {"ReadLengthOne", readLengthBytes(1), {0x00, 0xFF}},
    {"ReadLength256", readLengthBytes(256), {0xFF, 0x00}},
    {"MassErase", massEraseBytes(), {0xFF, 0x00}},
    {"ErasePages", eraseBytes({0, 1, 2}), {0x02, 0x00, 0x01, 0x02, 0x01}},
    {"ExtendedMassErase", extendedMassEraseBytes(), {0xFF, 0xFF, 0x00}},
    {"ExtendedErasePages",
     extendedEraseBytes({0x0004, 0x0102}),
     {0x00, 0x01, 0x00, 0x04, 0x01, 0x02, 0x01 ^ 0x04 ^ 0x01 ^ 0x02}},
    {"GetAnswer",
     encodeGet({0x22, {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43}}),
     {0x07, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, kAck}},
    {"IdAnswer", encodeId(0x410), {0x01, 0x04, 0x10, kAck}},
    {"VersionAnswer", encodeVersion({0x31, 0x00, 0x00}), {0x31, 0x00, 0x00, kAck}},
};

INSTANTIATE_TEST_SUITE_P(Bytes, EncodingTest, testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stm32Codec, FullBlockEndsWithTheXorOfCountAndData) {
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const Bytes block = dataBlock(data.data(), data.size());
    ASSERT_EQ(block.size(), 258u);
    EXPECT_EQ(block.back(), xorOf(block.data(), 257));
    EXPECT_EQ(xorOf(block.data(), block.size()), 0);
}

TEST(Stm32Codec, AddressParsesOnlyWithItsChecksum) {
    Bytes bytes = addressBytes(0x0801FFFC);
    uint32_t address = 0;
    ASSERT_TRUE(parseAddress(bytes.data(), address));
    EXPECT_EQ(address, 0x0801FFFCu);
    bytes[2] ^= 0x01;
    EXPECT_FALSE(parseAddress(bytes.data(), address));
}

TEST(Stm32Codec, GetAnswerParsesWhenCountAndClosingAckFit) {
    const Bytes bytes = encodeGet({0x31, {0x00, 0x11, 0x44}});
    EXPECT_EQ(getAnswerSize(bytes[0]), bytes.size());
    GetAnswer answer;
    ASSERT_TRUE(parseGet(bytes.data(), bytes.size(), answer));
    EXPECT_EQ(answer.version, 0x31);
    EXPECT_EQ(answer.commands, (Bytes{0x00, 0x11, 0x44}));
    EXPECT_EQ(eraseKindOf(answer), EraseKind::kExtended);

    const Bytes noAck = {0x03, 0x31, 0x00, 0x11, 0x44, kNack};
    EXPECT_FALSE(parseGet(noAck.data(), noAck.size(), answer));
    EXPECT_FALSE(parseGet(bytes.data(), bytes.size() - 1, answer));
    EXPECT_FALSE(parseGet(bytes.data(), 0, answer));
}

TEST(Stm32Codec, IdAnswerNeedsCountOneAndAck) {
    uint16_t id = 0;
    const Bytes good = {0x01, 0x04, 0x13, kAck};
    ASSERT_TRUE(parseId(good.data(), good.size(), id));
    EXPECT_EQ(id, 0x413);
    const Bytes longer = {0x02, 0x04, 0x13, kAck};
    EXPECT_FALSE(parseId(longer.data(), longer.size(), id));
    const Bytes unclosed = {0x01, 0x04, 0x13, 0x00};
    EXPECT_FALSE(parseId(unclosed.data(), unclosed.size(), id));
}

TEST(Stm32Codec, EraseKindIsOneOfTheTwoCommands) {
    EXPECT_EQ(eraseKindOf({0x22, {0x00, 0x43}}), EraseKind::kErase);
    EXPECT_EQ(eraseKindOf({0x22, {0x00, 0x11}}), EraseKind::kNone);
    EXPECT_EQ(eraseKindOf({0x22, {0x43, 0x44}}), EraseKind::kBoth);
}

TEST(Stm32Parts, F1MediumDensityHas128PagesOf1KiB) {
    const Part* part = findPart(0x410);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flashSize(), 128u * 1024);
    EXPECT_EQ(part->eraseCommand, kErase);
    EXPECT_EQ(sectorsCovering(*part, 0), std::vector<uint16_t>{});
    EXPECT_EQ(sectorsCovering(*part, 1), std::vector<uint16_t>{0});
    EXPECT_EQ(sectorsCovering(*part, 1024), std::vector<uint16_t>{0});
    EXPECT_EQ(sectorsCovering(*part, 1025), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(sectorsCovering(*part, part->flashSize()).size(), 128u);
}

TEST(Stm32Parts, F4SectorsOfMixedSize) {
    const Part* part = findPart(0x413);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flashSize(), 1024u * 1024);
    EXPECT_EQ(part->eraseCommand, kExtendedErase);
    EXPECT_EQ(part->sectorStart(4), 64u * 1024);
    EXPECT_EQ(part->sectorStart(5), 128u * 1024);
    EXPECT_EQ(part->sectorOf(64 * 1024 - 1), 3);
    EXPECT_EQ(part->sectorOf(64 * 1024), 4);
    EXPECT_EQ(part->sectorOf(128 * 1024), 5);
    EXPECT_EQ(part->sectorOf(part->flashSize() - 1), 11);
    EXPECT_EQ(sectorsCovering(*part, 81921).size(), 5u);
}

TEST(Stm32Parts, UnknownIdHasNoPart) {
    EXPECT_EQ(findPart(0x999), nullptr);
}

}  // namespace
