// The S-record writer (what U-Boot's loads takes): the narrowest address width that reaches every
// byte and the entry, records of at most 32 bytes, and natively srec_cat, the peer, reading our
// S-records of each fixture into the same binary as the fixture's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/uartlink/image/srecord.h"
#include "tests/image/image_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

MemoryImage imageAt(uint32_t address, size_t size, std::optional<uint32_t> entry) {
    MemoryImage image;
    image.ranges.push_back({address, std::vector<uint8_t>(size, 0x5A)});
    image.entry = entry;
    return image;
}

// The record types of each line, e.g. "0119".
std::string typesOf(const std::string& text) {
    std::string types;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        EXPECT_EQ(text[at], 'S');
        types += text[at + 1];
    }
    return types;
}

}  // namespace

TEST(SRecordWriter, NarrowestWidthThatReachesDataAndEntry) {
    struct Case {
        MemoryImage image;
        const char* types;
    } cases[] = {
        {imageAt(0x0000, 32, std::nullopt), "019"},
        {imageAt(0xFFE0, 32, 0xFFFF), "019"},
        {imageAt(0xFFE0, 33, std::nullopt), "0228"},
        {imageAt(0x0100, 16, 0x10000), "028"},
        {imageAt(0xFFFFC0, 64, std::nullopt), "0228"},
        {imageAt(0xFFFFC0, 65, std::nullopt), "03337"},
        {imageAt(0x0100, 1, 0x08000000), "037"},
        {imageAt(0xFFFFFFE0, 32, 0xFFFFFFFF), "037"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        const std::string text = writeSRecords(c.image);
        EXPECT_EQ(typesOf(text), c.types) << text;
        const MemoryImage back = readSRecords(bytesOf(text), "written.srec");
        ASSERT_EQ(back.ranges.size(), 1u);
        EXPECT_EQ(back.ranges[0].address, c.image.ranges[0].address);
        EXPECT_EQ(back.ranges[0].bytes, c.image.ranges[0].bytes);
        EXPECT_EQ(back.entry, c.image.entry.value_or(0));
    }
}

TEST(SRecordWriter, RecordsHoldAtMost32BytesAndGapsStayApart) {
    MemoryImage image = imageAt(0x1000, 70, 0x1000);
    image.ranges.push_back({0x2000, std::vector<uint8_t>(3, 0x11)});
    const std::vector<uint8_t> block(32, 0x5A);
    EXPECT_EQ(writeSRecords(image), sRecord('0', 2, 0, {}) + sRecord('1', 2, 0x1000, block) +
                                        sRecord('1', 2, 0x1020, block) +
                                        sRecord('1', 2, 0x1040, std::vector<uint8_t>(6, 0x5A)) +
                                        sRecord('1', 2, 0x2000, {0x11, 0x11, 0x11}) +
                                        sRecord('9', 2, 0x1000, {}));
}

#if !defined(_WIN32)

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// srec_cat runs natively only: a Windows program cannot start the Linux peer.
TEST(SRecordWriter, SrecCatReadsOurRecordsIntoThePeersBinary) {
    // The peer's binary fills gaps as srec_cat (0xFF) or llvm-objcopy (0x00) does.
    const char* fixtures[][3] = {
        {"linear.hex", "linear.bin", "0xFF"},
        {"segmented.hex", "segmented.bin", "0xFF"},
        {"unordered.hex", "unordered.bin", "0xFF"},
        {"s1.srec", "s1.bin", "0xFF"},
        {"s2_unordered.srec", "s2_unordered.bin", "0xFF"},
        {"s3.srec", "s3.bin", "0xFF"},
        {"elf32.elf", "elf32.bin", "0x00"},
        {"elf64.elf", "elf64.bin", "0x00"},
    };
    TempDir dir;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture[0]);
        const MemoryImage image = imageOfFixture(fixture[0]);
        const std::string ours = dir.Write("ours.srec", writeSRecords(image));
        const std::string filled = (dir.path() / "filled.srec").string();
        const std::string binary = (dir.path() / "ours.bin").string();
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", image.ranges.front().address);
        // As make_fixtures.sh converts: gaps filled, from the lowest address.
        const std::string fill = "srec_cat " + ours + " -motorola -fill " + fixture[2] + " -over " +
                                 ours + " -motorola -o " + filled + " -motorola -address-length=4";
        const std::string cut =
            "srec_cat " + filled + " -motorola -offset -" + offset + " -o " + binary + " -binary";
        ASSERT_EQ(std::system(fill.c_str()), 0) << fill;
        ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
        EXPECT_EQ(fileBytes(binary), fixtureBytes(fixture[1]));
    }
}

#endif
