// The STM32 bootloader's bytes: complements, the XOR checksums of addresses, data blocks and
// erase lists, the chip's answers, and the flash maps that erasing relies on. The expected bytes
// are worked out by hand from the protocol's rules.
#include <gtest/gtest.h>

#include <vector>

#include "host/uartlink/stm32/stm32_codec.h"
#include "host/uartlink/stm32/stm32_parts.h"

using namespace Stm32;

namespace {

// Compares what the bootloader codec produces and accepts with fixed byte sequences, and checks
// the sector arithmetic of the part table. The encoders run while the table of rows is
// initialised, before main, and the parameterised test then compares the finished bytes. Parsers
// get a good answer first, then damaged or shortened ones. The part tests look up a map by chip id
// and ask it for sizes, sector numbers and erase times; the one that shortens maps works on
// copies, as the lookup gives a pointer into the shared table.
struct Encoding {
    const char* name;
    Bytes encoded;
    Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type; without it a failure would show the row as raw bytes.
void PrintTo(const Encoding& row, std::ostream* out) {
    *out << row.name;
}

class EncodingTest : public testing::TestWithParam<Encoding> {};

TEST_P(EncodingTest, GivesTheBytesOfTheProtocol) {
    EXPECT_EQ(GetParam().encoded, GetParam().expected);
}

const uint8_t kWord[] = {0x01, 0x02, 0x04, 0x08};

// Counts go out as one less than the number of items, so that 256 fits in a byte: the four-byte
// block starts with 0x03, three pages with 0x02. Addresses, blocks and erase lists end with the
// XOR of the bytes before it: pages 0, 1 and 2 give 0x02 ^ 0x00 ^ 0x01 ^ 0x02 = 0x01. A lone
// command or length byte is followed by its complement instead. The extended erase sends its count
// and page numbers as two bytes each, high byte first.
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

// The row's name becomes part of the test's name, so a new row needs a unique one made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Bytes, EncodingTest, testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stm32Codec, FullBlockEndsWithTheXorOfCountAndData) {
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const Bytes block = dataBlock(data.data(), data.size());
    // The count byte 0xFF, 256 data bytes and the checksum make 258.
    ASSERT_EQ(block.size(), 258u);
    EXPECT_EQ(block.back(), xorOf(block.data(), 257));
    // A value XORed with itself is zero, so a run that takes in the checksum too must cancel out.
    EXPECT_EQ(xorOf(block.data(), block.size()), 0);
}

TEST(Stm32Codec, AddressParsesOnlyWithItsChecksum) {
    Bytes bytes = addressBytes(0x0801FFFC);
    uint32_t address = 0;
    ASSERT_TRUE(parseAddress(bytes.data(), address));
    EXPECT_EQ(address, 0x0801FFFCu);
    // Turns the third byte from 0xFF to 0xFE: the address bytes now XOR to 0x0B, while the
    // checksum still says 0x0A.
    bytes[2] ^= 0x01;
    EXPECT_FALSE(parseAddress(bytes.data(), address));
}

TEST(Stm32Codec, GetAnswerParsesWhenCountAndClosingAckFit) {
    const Bytes bytes = encodeGet({0x31, {0x00, 0x11, 0x44}});
    // The first byte alone gives the whole length: 3 stands for the version and three commands,
    // and the count itself and the closing acknowledge bring it to 6.
    EXPECT_EQ(getAnswerSize(bytes[0]), bytes.size());
    GetAnswer answer;
    ASSERT_TRUE(parseGet(bytes.data(), bytes.size(), answer));
    EXPECT_EQ(answer.version, 0x31);
    EXPECT_EQ(answer.commands, (Bytes{0x00, 0x11, 0x44}));
    EXPECT_EQ(eraseKindOf(answer), EraseKind::kExtended);

    const Bytes noAck = {0x03, 0x31, 0x00, 0x11, 0x44, kNack};
    EXPECT_FALSE(parseGet(noAck.data(), noAck.size(), answer));
    // The bytes are still good here and only the length passed is short, so the parser has to
    // respect that length as well as the count byte.
    EXPECT_FALSE(parseGet(bytes.data(), bytes.size() - 1, answer));
    EXPECT_FALSE(parseGet(bytes.data(), 0, answer));
}

TEST(Stm32Codec, IdAnswerNeedsCountOneAndAck) {
    uint16_t id = 0;
    // The id travels high byte first, and count 1 stands for its two bytes.
    const Bytes good = {0x01, 0x04, 0x13, kAck};
    ASSERT_TRUE(parseId(good.data(), good.size(), id));
    EXPECT_EQ(id, 0x413);
    const Bytes longer = {0x02, 0x04, 0x13, kAck};
    EXPECT_FALSE(parseId(longer.data(), longer.size(), id));
    const Bytes unclosed = {0x01, 0x04, 0x13, 0x00};
    EXPECT_FALSE(parseId(unclosed.data(), unclosed.size(), id));
}

// A chip that lists both commands gets a result of its own, not a preference for one; the case of
// 0x44 alone is covered by the Get answer test.
TEST(Stm32Codec, EraseKindIsOneOfTheTwoCommands) {
    EXPECT_EQ(eraseKindOf({0x22, {0x00, 0x43}}), EraseKind::kErase);
    EXPECT_EQ(eraseKindOf({0x22, {0x00, 0x11}}), EraseKind::kNone);
    EXPECT_EQ(eraseKindOf({0x22, {0x43, 0x44}}), EraseKind::kBoth);
}

TEST(Stm32Parts, F1MediumDensityHas128PagesOf1KiB) {
    const Part* part = findPart(0x410);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flashSize(), 128u * 1024);
    // Ranges are offsets from the start of flash with the end left out: 0 to 1024 touches page 0
    // only, one byte more brings in page 1, and an empty range covers nothing.
    EXPECT_EQ(sectorsCovering(*part, 0, 0), std::vector<uint16_t>{});
    EXPECT_EQ(sectorsCovering(*part, 0, 1), std::vector<uint16_t>{0});
    EXPECT_EQ(sectorsCovering(*part, 0, 1024), std::vector<uint16_t>{0});
    EXPECT_EQ(sectorsCovering(*part, 0, 1025), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(sectorsCovering(*part, 1023, 1025), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(sectorsCovering(*part, 1024, 2048), (std::vector<uint16_t>{1}));
    EXPECT_EQ(sectorsCovering(*part, 0, part->flashSize()).size(), 128u);
}

TEST(Stm32Parts, F4SectorsOfMixedSize) {
    const Part* part = findPart(0x413);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flashSize(), 1024u * 1024);
    // Four sectors of 16 KiB reach 64 KiB, one of 64 KiB reaches 128 KiB, and seven of 128 KiB
    // fill up the 1024 KiB.
    EXPECT_EQ(part->sectorStart(4), 64u * 1024);
    EXPECT_EQ(part->sectorStart(5), 128u * 1024);
    EXPECT_EQ(part->sectorOf(64 * 1024 - 1), 3);
    EXPECT_EQ(part->sectorOf(64 * 1024), 4);
    EXPECT_EQ(part->sectorOf(128 * 1024), 5);
    EXPECT_EQ(part->sectorOf(part->flashSize() - 1), 11);
    // 81921 is 80 KiB and one byte, which ends inside sector 4, so sectors 0 to 4 are needed.
    EXPECT_EQ(sectorsCovering(*part, 0, 81921).size(), 5u);
}

// The datasheets' worst cases, which the erase budgets grow from: F103 40 ms a page, F4 at x8
// parallelism 800 ms for 16 KiB, 2.4 s for 64 KiB, 4 s for 128 KiB.
TEST(Stm32Parts, EraseTimesAreTheDatasheetMaxima) {
    const Part& f1 = *findPart(0x410);
    EXPECT_EQ(f1.eraseMs(0), 40u);
    EXPECT_EQ(f1.massEraseMs(), 128u * 40);
    const Part& f4 = *findPart(0x413);
    EXPECT_EQ(f4.eraseMs(0), 800u);
    EXPECT_EQ(f4.eraseMs(4), 2400u);
    EXPECT_EQ(f4.eraseMs(5), 4000u);
    // The mass erase is the sum over all sectors: 3200 + 2400 + 28000 = 33600 ms.
    EXPECT_EQ(f4.massEraseMs(), 4u * 800 + 2400 + 7 * 4000);
}

// The flash size is in KiB but the two sector sizes are in bytes, so a new row must mix the units
// the same way.
struct PartMap {
    uint16_t id;
    uint32_t flashKiB;
    uint32_t firstSector;
    uint32_t lastSector;
    size_t sectors;
};

void PrintTo(const PartMap& row, std::ostream* out) {
    *out << std::hex << row.id;
}

class PartMapTest : public testing::TestWithParam<PartMap> {};

// A few maps from each kind of flash, as the reference manuals give them.
TEST_P(PartMapTest, MatchesTheReferenceManual) {
    const Part* part = findPart(GetParam().id);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->flashSize(), GetParam().flashKiB * 1024);
    EXPECT_EQ(part->sectorSizes.front(), GetParam().firstSector);
    EXPECT_EQ(part->sectorSizes.back(), GetParam().lastSector);
    EXPECT_EQ(part->sectorSizes.size(), GetParam().sectors);
}

const PartMap kMaps[] = {
    {0x414, 512, 2048, 2048, 256},     {0x412, 32, 1024, 1024, 32},
    {0x430, 1024, 2048, 2048, 512},    {0x440, 64, 1024, 1024, 64},
    {0x419, 2048, 16384, 131072, 24},  {0x423, 256, 16384, 131072, 6},
    {0x449, 1024, 32768, 262144, 8},   {0x447, 192, 128, 128, 1536},
    {0x435, 256, 2048, 2048, 128},     {0x460, 128, 2048, 2048, 64},
    {0x450, 2048, 131072, 131072, 16},
};

INSTANTIATE_TEST_SUITE_P(Parts, PartMapTest, testing::ValuesIn(kMaps));

// A smaller member of a line reports its flash in its flash-size register: the map is cut
// there, and only at a page or sector boundary.
TEST(Stm32Parts, FlashCutToTheSizeTheChipReports) {
    Part f4 = *findPart(0x413);
    // 4 x 16 + 64 + 3 x 128 KiB is exactly 512 KiB, which leaves eight sectors.
    ASSERT_TRUE(f4.cutTo(512 * 1024));
    EXPECT_EQ(f4.sectorSizes.size(), 8u);
    Part odd = *findPart(0x413);
    // 100 KiB lies inside sector 4, which runs from 64 to 128 KiB, so the cut is refused.
    EXPECT_FALSE(odd.cutTo(100 * 1024));
    Part f1 = *findPart(0x410);
    ASSERT_TRUE(f1.cutTo(64 * 1024));
    EXPECT_EQ(f1.sectorSizes.size(), 64u);
}

TEST(Stm32Parts, EveryIdOnce) {
    for (const Part& part : knownParts()) {
        // Comparing addresses finds duplicates: with two rows of one id, the lookup could return
        // only one of them, and the other row would fail.
        EXPECT_EQ(findPart(part.id), &part) << std::hex << part.id;
    }
}

TEST(Stm32Parts, UnknownIdHasNoPart) {
    EXPECT_EQ(findPart(0x999), nullptr);
}

}  // namespace
