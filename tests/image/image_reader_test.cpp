// The readers of the firmware file formats: files the peers wrote (srec_cat's Intel HEX and
// S-records, ld.lld's ELF programs) read into the ranges and bytes of the binary the peers make
// of them; detection by content; and the bad files, each refused with its file, its line or
// offset, and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/image/elf_image.h"
#include "host/uartlink/image/image_format.h"
#include "host/uartlink/image/intel_hex.h"
#include "host/uartlink/image/srecord.h"
#include "tests/image/image_test_support.h"

namespace {

// One range a reader must produce. Unlike the reader's own ranges it holds only a length: the
// bytes are checked against the peer's binary.
struct Span {
    uint32_t address;
    size_t size;
};

// One row of the table below. Both names go to fixtureBytes, which throws for a name that is not a
// fixture, so a misspelt row fails its test.
struct ValidFile {
    const char* input;
    const char* peerBinary;  // from the lowest address, as srec_cat or llvm-objcopy makes it
    ImageFormat format;
    // At least one, in ascending order of address whatever the order in the file: the test takes
    // the first as the origin of the peer's binary and compares by index.
    std::vector<Span> ranges;
    std::optional<uint32_t> entry;
};

// What make_fixtures.sh placed where (slices a, b, c, d of 300, 100, 77 and 40 bytes).
const ValidFile kValidFiles[] = {
    // Linear addresses (04), a range across a 64 KiB block, start linear address (05).
    {"linear.hex",
     "linear.bin",
     ImageFormat::kIntelHex,
     {{0x0800FF80, 300}, {0x08010200, 100}},
     0x08000101},
    // Segmented addresses (02), a range across two segments; srec_cat's start record (03)
    // holds CS 0x0001 and IP 0x2345, which is 0x00010 + 0x2345.
    {"segmented.hex",
     "segmented.bin",
     ImageFormat::kIntelHex,
     {{0x1FF80, 300}, {0x20200, 77}},
     0x2355},
    // Data records in reverse order; two ranges 4 bytes apart stay apart; no start address.
    {"unordered.hex",
     "unordered.bin",
     ImageFormat::kIntelHex,
     {{0x0100, 300}, {0x0400, 40}, {0x042C, 77}},
     std::nullopt},
    {"s1.srec", "s1.bin", ImageFormat::kSRecord, {{0x0040, 300}, {0x1000, 40}}, 0x0041},
    {"s2_unordered.srec",
     "s2_unordered.bin",
     ImageFormat::kSRecord,
     {{0x123300, 100}, {0x123456, 77}},
     0x123300},
    // srec_cat's default: a count record (S5) that proves the file whole, and no end record.
    {"counted.srec", "counted.bin", ImageFormat::kSRecord, {{0x08000000, 300}}, std::nullopt},
    {"s3.srec",
     "s3.bin",
     ImageFormat::kSRecord,
     {{0x40200000, 300}, {0x40200200, 100}},
     0x40200000},
    // Text in flash; initialised data stored after it (physical address 0x100 on) but run from
    // RAM; zeroed data in RAM only, no bytes in the file. Thumb code: the entry's bit 0 is set.
    {"elf32.elf",
     "elf32.bin",
     ImageFormat::kElf,
     {{0x08000000, 0x78}, {0x08000100, 0x14}},
     0x0800002F},
    {"elf64.elf",
     "elf64.bin",
     ImageFormat::kElf,
     {{0x40080000, 0x64}, {0x40080100, 0x14}},
     0x40080030},
};

// Each line of `text`, with LF.
std::vector<std::string> linesOf(const std::string& text) {
    // Lines keep their LF so that joined() can put an edited file back together without adding
    // anything, and so that index i here is line i + 1 in a reader's message.
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        // The + 1 takes in the LF: in "ab\ncd\n" the first LF is at 2, so three characters are
        // taken and the next line begins at 3. After the last LF begin equals text.size(), so no
        // empty line is added at the end.
        lines.push_back(text.substr(begin, end - begin + 1));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The reverse of linesOf(). No separator is put in, so a line that a test has cut short of its LF
// runs straight on into the next one unless it is the last.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// Reads an unsigned little-endian field of up to 8 bytes, from its highest byte down: 34 12 gives
// 0x12, then 0x1234. There is no bounds check, so at + size must lie within the bytes.
uint64_t littleAt(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    uint64_t value = 0;
    // The test comes before the decrement, so the unsigned index runs from size - 1 to 0 and stops
    // without wrapping.
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// The reverse of littleAt(), overwriting in place: 0x08000070 in 4 bytes is stored as 70 00 00 08.
// It never grows the vector, so the field must already exist, and bits of the value above the
// field's size are dropped.
void putLittle(std::vector<uint8_t>& bytes, size_t at, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Where program header `index` of the fixture lies, and the offsets of its fields.
struct ProgramHeader {
    // All but word are offsets from the start of the file, not of the header, so they can be
    // handed to putLittle() as they are. The type has the same offset as the header because it is
    // the first field in both ELF classes.
    size_t at, type, paddr, filesz, memsz, word;
};

// Finds the header through the file's own fields, so the tests need not hold the fixture's layout.
// It checks nothing: use it on an intact fixture, before any bytes are changed.
ProgramHeader programHeader(const std::vector<uint8_t>& elf, size_t index) {
    // Byte 4 of the identification is the class, 2 for 64-bit. It decides both where the ELF
    // header's later fields lie and how wide they are.
    const bool wide = elf[4] == 2;
    // This is e_phoff, and the next line reads e_phentsize. In the 64-bit fixture the table begins
    // at 0x40, so header 0 has its physical address at 64 + 24 = 88.
    const size_t phoff = littleAt(elf, wide ? 32 : 28, wide ? 8 : 4);
    const size_t size = littleAt(elf, wide ? 54 : 42, 2);
    const size_t at = phoff + index * size;
    // The 64-bit offsets are not simply double the 32-bit ones: the 64-bit header keeps its flags
    // right after the type, ahead of the addresses, while the 32-bit one has them after the sizes.
    return wide ? ProgramHeader{at, at, at + 24, at + 32, at + 40, 8}
                : ProgramHeader{at, at, at + 12, at + 16, at + 20, 4};
}

struct BadFile {
    // Serves as the test's trace and as the file name given to the reader, so each expected
    // message has to begin with it.
    const char* name;
    std::string content;
    std::string message;  // the whole message, or its start where it goes on with numbers
};

// Pads to at least eight upper-case digits, the form offsets take in the readers' messages. A
// larger value simply prints longer, up to 16 digits, which the buffer holds. The cast is needed
// because uint64_t may be unsigned long, which does not match %llX.
std::string hex8(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Another hex digit in place of the one at `at`: the record's bytes change, its form does not.
void changeDigit(std::string& line, size_t at) {
    // A '0' becomes '1' and anything else becomes '0', so the digit is sure to differ and is still
    // a hex digit. The line fails on its checksum rather than on its form.
    line[at] = line[at] == '0' ? '1' : '0';
}

// Takes the format from the caller instead of detecting it, so content too broken to be recognised
// still reaches the reader under test.
void expectRefused(const BadFile& bad, ImageFormat format) {
    SCOPED_TRACE(bad.name);
    const std::vector<uint8_t> bytes = bytesOf(bad.content);
    const Failure failure = failureOf([&] { decodeImage(bytes, format, 0, bad.name); });
    // An ASSERT leaves only the function it stands in, so the caller's loop goes on to the next
    // bad file after a failure here.
    ASSERT_TRUE(failure.thrown) << "read without complaint";
    EXPECT_EQ(failure.code, kExitImage);
    // rfind() with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(failure.message.rfind(bad.message, 0), 0u) << failure.message;
}

}  // namespace

TEST(FirmwareFiles, PeersFilesReadIntoTheRangesAndBytesOfThePeersBinary) {
    for (const ValidFile& file : kValidFiles) {
        SCOPED_TRACE(file.input);
        const std::vector<uint8_t> input = fixtureBytes(file.input);
        const std::vector<uint8_t> binary = fixtureBytes(file.peerBinary);
        // Detection is checked on its own, and decoding below uses the table's format, so a wrong
        // guess here does not also fail the decoding checks.
        EXPECT_EQ(detectFormat(input), file.format);
        const MemoryImage image = decodeImage(input, file.format, 0, file.input);
        // Must stop the test on a mismatch, as the loop indexes the image by the table's count.
        ASSERT_EQ(image.ranges.size(), file.ranges.size());
        // The peer's binary begins at this address, so the byte for address A is at A - lowest.
        // For linear.hex the second range is at 0x08010200 - 0x0800FF80 = 640, and its 100 bytes
        // end the binary at 740.
        const uint32_t lowest = file.ranges.front().address;
        for (size_t i = 0; i < file.ranges.size(); ++i) {
            const MemoryRange& range = image.ranges[i];
            EXPECT_EQ(range.address, file.ranges[i].address) << "range " << i;
            ASSERT_EQ(range.bytes.size(), file.ranges[i].size) << "range " << i;
            // Together with the size check this keeps std::equal within the binary, so both are
            // ASSERTs and come before it.
            ASSERT_LE(range.end() - lowest, binary.size()) << "range " << i;
            EXPECT_TRUE(std::equal(range.bytes.begin(), range.bytes.end(),
                                   binary.begin() + (range.address - lowest)))
                << "range " << i << " differs from the peer's binary";
        }
        // The loop compares only bytes inside ranges, not the filling between them. This adds that
        // the image ends exactly where the peer's does, so nothing is missing at the top.
        EXPECT_EQ(image.ranges.back().end() - lowest, binary.size());
        EXPECT_EQ(image.entry, file.entry);
    }
}

TEST(FirmwareFiles, FormatIsToldByContentNotByName) {
    // The cases require blanks and line ends to be skipped before ':' or 'S' but not before the
    // ELF mark, which must be at byte 0. A NUL is no blank; its string needs an explicit length,
    // or it would end at the NUL. The ELF literals are split because E is a hex digit and would be
    // read as part of \x7F.
    struct Case {
        std::string content;
        ImageFormat format;
    } cases[] = {
        {":00000001FF\n", ImageFormat::kIntelHex},
        {"\r\n \t:00000001FF\n", ImageFormat::kIntelHex},
        {"S9030000FC\n", ImageFormat::kSRecord},
        {"\nS0030000FC\n", ImageFormat::kSRecord},
        {"\x7F"
         "ELF",
         ImageFormat::kElf},
        {"SX", ImageFormat::kBinary},
        {"S", ImageFormat::kBinary},
        {" \x7F"
         "ELF",
         ImageFormat::kBinary},
        {std::string("\0:", 2), ImageFormat::kBinary},
        {"", ImageFormat::kBinary},
        {"\x7F"
         "EL",
         ImageFormat::kBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(detectFormat(bytesOf(c.content)), c.format);
    }
    // The name says nothing: the Intel HEX fixture is Intel HEX under any name.
    const std::vector<uint8_t> hex = fixtureBytes("linear.hex");
    // Two ranges prove that the Intel HEX reader ran: taken as a raw binary, the same bytes would
    // give a single range.
    EXPECT_EQ(decodeImage(hex, detectFormat(hex), 0, "app.bin").ranges.size(), 2u);
}

TEST(FirmwareFiles, RawBinaryGoesWholeAtItsAddress) {
    const std::vector<uint8_t> bytes = fixtureBytes("s1.srec");  // any bytes
    // The bytes are the text of S-records, yet the format passed in decides: they must come back
    // unparsed, in one range at the address given, and with no entry point.
    const MemoryImage image = decodeImage(bytes, ImageFormat::kBinary, 0x08004000, "app.bin");
    ASSERT_EQ(image.ranges.size(), 1u);
    EXPECT_EQ(image.ranges[0].address, 0x08004000u);
    EXPECT_EQ(image.ranges[0].bytes, bytes);
    EXPECT_FALSE(image.entry);
    // Up to the top of the address space, and not one byte beyond it.
    const std::vector<uint8_t> sixteen(16, 0xA5);
    // end() is one past the last byte: 0xFFFFFFF0 + 16 is 0x100000000, which does not fit in 32
    // bits, hence the 64-bit comparison.
    EXPECT_EQ(decodeImage(sixteen, ImageFormat::kBinary, 0xFFFFFFF0, "top.bin").ranges[0].end(),
              uint64_t{1} << 32);
    // One address higher, the last of the 16 bytes would lie at 0x100000000.
    const Failure beyond =
        failureOf([&] { decodeImage(sixteen, ImageFormat::kBinary, 0xFFFFFFF1, "top.bin"); });
    EXPECT_EQ(beyond.message,
              "top.bin: its 16 bytes at 0xFFFFFFF1 reach beyond the 32-bit address space");
    // An empty raw binary is an empty image, left to the job.
    EXPECT_TRUE(decodeImage({}, ImageFormat::kBinary, 0, "empty.bin").ranges.empty());
}

TEST(FirmwareFiles, IntelHexAddressingByHand) {
    // In segmented addressing a record's offset wraps within its segment; in linear
    // addressing the same record runs on into the next 64 KiB.
    const std::string wrapping = hexRecord(0x00, 0xFFFE, {1, 2, 3, 4}) + hexRecord(0x01, 0, {});
    // Segment 0x1000 stands for 0x10000. Bytes 1 and 2 go to offsets 0xFFFE and 0xFFFF, then the
    // offset wraps and 3 and 4 go to 0x0000 and 0x0001. Ranges come in order of address, so the
    // bytes written last are in the first range.
    const MemoryImage segmented =
        readIntelHex(bytesOf(hexRecord(0x02, 0, {0x10, 0x00}) + wrapping), "wrap.hex");
    ASSERT_EQ(segmented.ranges.size(), 2u);
    EXPECT_EQ(segmented.ranges[0].address, 0x10000u);
    EXPECT_EQ(segmented.ranges[0].bytes, (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(segmented.ranges[1].address, 0x1FFFEu);
    EXPECT_EQ(segmented.ranges[1].bytes, (std::vector<uint8_t>{1, 2}));
    // Upper half 0x0001 also gives 0x10000, but here the four bytes run from 0x1FFFE to 0x20001
    // without a break and form one range.
    const MemoryImage linear =
        readIntelHex(bytesOf(hexRecord(0x04, 0, {0x00, 0x01}) + wrapping), "run.hex");
    ASSERT_EQ(linear.ranges.size(), 1u);
    EXPECT_EQ(linear.ranges[0].address, 0x1FFFEu);
    EXPECT_EQ(linear.ranges[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Lower-case digits, CR LF line ends and blank lines are taken; adjacent records merge.
    std::string text = hexRecord(0x00, 0x0010, {0xAB}) + "\r\n" + hexRecord(0x00, 0x0011, {0xCD});
    for (char& c : text) {
        // std::tolower is undefined for negative values, which a plain char may hold, so the
        // character passes through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const MemoryImage mixed =
        readIntelHex(bytesOf(text + hexRecord(0x01, 0, {}) + "\r\n\r\n"), "mixed.hex");
    ASSERT_EQ(mixed.ranges.size(), 1u);
    EXPECT_EQ(mixed.ranges[0].bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(FirmwareFiles, BadIntelHexRefusedWithItsLine) {
    const std::vector<std::string> lines = linesOf(textOf(fixtureBytes("linear.hex")));
    std::vector<std::string> badChecksum = lines;
    // The LF is at size() - 1, so the last digit is one before it. Index 2 is the file's third
    // line, as the expected message says.
    changeDigit(badChecksum[2], badChecksum[2].size() - 2);  // the checksum's last digit
    std::vector<std::string> badDigit = lines;
    // Position 9 is the first data digit, after the colon, two digits of count, four of address
    // and two of type.
    badDigit[1][9] = 'G';
    std::vector<std::string> noEnd = lines;
    // The end-of-file record is the fixture's last line; every record left is still valid by
    // itself, so only the missing end can be at fault.
    noEnd.pop_back();
    std::vector<std::string> cut(lines.begin(), lines.begin() + 3);
    // A colon and 20 digits make 10 bytes. Less the count, two address bytes, type and checksum, 5
    // are left for data, the number in the message. The LF goes too, which is harmless because
    // this is the last line kept.
    cut[2].resize(21);  // a data record of 32 bytes, cut after its first 10
    // Fills 0x0100 to 0x0103. The overlap case adds three bytes at 0x0102, and its message gives
    // the whole extent of both records, 0x0102-0x0104 and 0x0100-0x0103, not just the two bytes
    // they share.
    const std::string data = hexRecord(0x00, 0x0100, {1, 2, 3, 4});
    const std::string end = hexRecord(0x01, 0, {});
    // Ctrl-Z is refused where a record follows it (dosmid.hex). At the end it is passed over, so
    // dosnoend.hex must fail on its missing end record instead. In top.hex, 0xFFFF0000 + 0xFFF8
    // leaves room for eight bytes and the record has nine.
    const BadFile cases[] = {
        {"checksum.hex", joined(badChecksum), "checksum.hex line 3: bad checksum 0x"},
        {"digit.hex", joined(badDigit), "digit.hex line 2: bad record: 'G' where a hex digit"},
        {"stray.hex", data + "hello\n" + end, "stray.hex line 2: bad record: it begins with 'h'"},
        {"odd.hex", ":0\n", "odd.hex line 1: bad record: an odd number of hex digits"},
        {"short.hex", ":0000\n", "short.hex line 1: bad record: 2 bytes, fewer than"},
        {"cut.hex", joined(cut),
         "cut.hex line 3: record cut short: its count says 32 data bytes, the line holds 5"},
        {"long.hex", ":00000001FF00\n", "long.hex line 1: bad record: its count says 0 data"},
        {"type.hex", data + hexRecord(0x06, 0, {}) + end,
         "type.hex line 2: bad record: unknown record type 0x06"},
        {"eofdata.hex", hexRecord(0x01, 0, {0}), "eofdata.hex line 1: bad record: type 0x01"},
        {"extended.hex", hexRecord(0x04, 0, {8}) + end,
         "extended.hex line 1: bad record: type 0x04"},
        {"after.hex", data + end + data, "after.hex line 3: bad record: a record after the end"},
        {"entries.hex",
         data + hexRecord(0x05, 0, {0, 0, 1, 0}) + hexRecord(0x05, 0, {0, 0, 2, 0}) + end,
         "entries.hex line 3: bad record: a second start address, 0x00000200, after 0x00000100"},
        {"overlap.hex", data + hexRecord(0x00, 0x0102, {9, 9, 9}) + end,
         "overlap.hex line 2: its data at 0x00000102-0x00000104 overlaps the data at "
         "0x00000100-0x00000103 of line 1"},
        {"top.hex",
         hexRecord(0x04, 0, {0xFF, 0xFF}) + hexRecord(0x00, 0xFFF8, std::vector<uint8_t>(9)) + end,
         "top.hex line 2: its 9 bytes at 0xFFFFFFF8 reach beyond the 32-bit address space"},
        {"noend.hex", joined(noEnd), "noend.hex: truncated: no end-of-file record (type 01)"},
        {"empty.hex", end, "empty.hex: the image is empty: the file places no data"},
        {"blank.hex", "\n\n", "blank.hex: truncated: no end-of-file record"},
        {"dosmid.hex", data + "\x1A\r\n" + end,
         "dosmid.hex line 2: bad record: it begins with 0x1A"},
        {"dosnoend.hex", data + "\x1A", "dosnoend.hex: truncated: no end-of-file record"},
    };
    for (const BadFile& bad : cases) {
        expectRefused(bad, ImageFormat::kIntelHex);
    }
}

TEST(FirmwareFiles, BadSRecordsRefusedWithTheirLine) {
    const std::vector<std::string> lines = linesOf(textOf(fixtureBytes("s3.srec")));
    std::vector<std::string> badChecksum = lines;
    // Still one of the checksum's digits, so the sum no longer matches while the record keeps its
    // length.
    changeDigit(badChecksum[1], badChecksum[1].size() - 3);
    std::vector<std::string> noEnd = lines;  // without its count (S5) and end (S7) records
    // Both have to go: a count record after the last data is enough to prove the file whole, so
    // with the S5 left in, the file would be accepted.
    noEnd.resize(noEnd.size() - 2);
    // The second argument is the number of address bytes, which goes with the type: 2 for S1 and
    // S9, 3 for S2 and S8, 4 for S3 and S7. Count records carry their count in the address field.
    const std::string header = sRecord('0', 2, 0, {'h', 'i'});
    const std::string data = sRecord('1', 2, 0x0100, {1, 2, 3, 4});
    const std::string end = sRecord('9', 2, 0x0100, {});
    // In cut.srec the count 7 covers two address bytes, four of data and the checksum; dropping
    // five characters takes the LF and two bytes, leaving 5. In early.srec the count is right when
    // it comes, but data after it means it no longer proves the end. In overlap.srec an S2 meets
    // an S1: addresses of any width share one space.
    const BadFile cases[] = {
        {"checksum.srec", joined(badChecksum), "checksum.srec line 2: bad checksum 0x"},
        {"reserved.srec", data + sRecord('4', 2, 0, {}) + end,
         "reserved.srec line 2: bad record: S4 is reserved"},
        {"notype.srec", data + "SZ00\n" + end, "notype.srec line 2: bad record: no type digit"},
        {"stray.srec", "#comment\n" + data + end, "stray.srec line 1: bad record: it begins with"},
        {"count.srec", header + data + data.substr(0, 4) + "\n" + end,
         "count.srec line 3: bad record: S1 needs 4 bytes or more"},
        {"cut.srec", header + data.substr(0, data.size() - 5) + "\n" + end,
         "cut.srec line 2: record cut short: its count says 7 bytes follow, the line holds 5"},
        {"tally.srec", data + sRecord('1', 2, 0x0200, {5}) + sRecord('5', 2, 1, {}) + end,
         "tally.srec line 3: bad record: the count record says 1 data records, the file has 2"},
        {"enddata.srec", data + sRecord('9', 2, 0, {7}) + end,
         "enddata.srec line 2: bad record: S9 carries no data"},
        {"after.srec", data + end + data, "after.srec line 3: bad record: a record after the end"},
        {"overlap.srec", header + data + sRecord('2', 3, 0x0103, {5}) + end,
         "overlap.srec line 3: its data at 0x00000103-0x00000103 overlaps the data at "
         "0x00000100-0x00000103 of line 2"},
        {"top.srec", sRecord('3', 4, 0xFFFFFFF0, std::vector<uint8_t>(17)) + sRecord('7', 4, 0, {}),
         "top.srec line 1: its 17 bytes at 0xFFFFFFF0 reach beyond the 32-bit address space"},
        {"noend.srec", joined(noEnd),
         "noend.srec: truncated: no end record (S7, S8 or S9), and no count record (S5 or S6) "
         "after the last data record"},
        {"early.srec", data + sRecord('5', 2, 1, {}) + sRecord('1', 2, 0x0200, {5}),
         "early.srec: truncated: no end record"},
        {"empty.srec", header + end, "empty.srec: the image is empty: the file places no data"},
    };
    for (const BadFile& bad : cases) {
        expectRefused(bad, ImageFormat::kSRecord);
    }
}

TEST(FirmwareFiles, DosEndMarksAndBlankLinesAfterTheLastRecordPassedOver) {
    // The same fixture without the DOS marks, so the test compares two readings and needs no
    // addresses of its own.
    const MemoryImage expected = imageOfFixture("linear.hex");
    std::string dos;  // the fixture as a DOS tool leaves it: CR LF, then Ctrl-Z
    for (const std::string& line : linesOf(textOf(fixtureBytes("linear.hex")))) {
        // Drops the LF before adding CR LF; otherwise each record would be followed by a blank
        // line.
        dos += line.substr(0, line.size() - 1) + "\r\n";
    }
    const std::string endings[] = {"\x1A", "\r\n\r\n\x1A", "\x1A\r\n\n", "\n\n  \n"};
    for (const std::string& ending : endings) {
        // Prints the control characters as escapes, so that a failure shows which ending was in
        // use.
        SCOPED_TRACE(testing::PrintToString(ending));
        const MemoryImage image = readIntelHex(bytesOf(dos + ending), "dos.hex");
        ASSERT_EQ(image.ranges.size(), expected.ranges.size());
        for (size_t i = 0; i < image.ranges.size(); ++i) {
            EXPECT_EQ(image.ranges[i].address, expected.ranges[i].address);
            EXPECT_EQ(image.ranges[i].bytes, expected.ranges[i].bytes);
        }
        EXPECT_EQ(image.entry, expected.entry);
    }
    // The same after the last S-record; the end record still ends the file ("\x1A" then data).
    const std::string srec = textOf(fixtureBytes("s1.srec"));
    EXPECT_EQ(readSRecords(bytesOf(srec + "\x1A"), "dos.srec").entry, 0x0041u);
}

TEST(FirmwareFiles, SRecordCountAndHeaderRecordsAccepted) {
    // The fixture's S5 matches its data records; a 24-bit count (S6) counts the same way.
    const std::string data = sRecord('1', 2, 0x0100, {1, 2}) + sRecord('1', 2, 0x0102, {3});
    // The S6 says 2, for the two S1 records: the S0 header is not counted. The S8 gives the entry
    // although the data came in S1 records, so the type of the end record need not match that of
    // the data.
    const MemoryImage image =
        readSRecords(bytesOf(sRecord('0', 2, 0, {'x'}) + data + sRecord('6', 3, 2, {}) +
                             sRecord('8', 3, 0x0101, {})),
                     "counted.srec");
    ASSERT_EQ(image.ranges.size(), 1u);
    // The second record starts at 0x0102, right where the first ends, so the two merge.
    EXPECT_EQ(image.ranges[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(image.entry, 0x0101u);
}

TEST(FirmwareFiles, BadElfRefusedWithItsOffset) {
    const std::vector<uint8_t> elf32 = fixtureBytes("elf32.elf");
    const std::vector<uint8_t> elf64 = fixtureBytes("elf64.elf");
    const ProgramHeader text32 = programHeader(elf32, 0);
    const ProgramHeader data32 = programHeader(elf32, 1);
    const ProgramHeader text64 = programHeader(elf64, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Takes the bytes by value and returns the changed copy, so the fixtures stay intact for later
    // cases and calls can be nested to change two fields.
    auto changed = [](std::vector<uint8_t> bytes, size_t at, size_t size, uint64_t value) {
        putLittle(bytes, at, size, value);
        return bytes;
    };
    cases.push_back({"ident.elf",
                     {0x7F, 'E', 'L', 'F', 1, 1},
                     "ident.elf offset 0x00000000: truncated: the ELF identification (16 bytes)"});
    // 40 bytes hold the whole 16-byte identification but not the 52-byte header, so this passes
    // the check that the case before fails.
    cases.push_back({"header.elf", std::vector<uint8_t>(elf32.begin(), elf32.begin() + 40),
                     "header.elf offset 0x00000000: truncated: the ELF header (52 bytes) run "
                     "past the end of the file (40 bytes)"});
    cases.push_back(
        {"big.elf", changed(elf32, 5, 1, 2), "big.elf offset 0x00000005: a big-endian ELF file"});
    cases.push_back({"class.elf", changed(elf32, 4, 1, 3),
                     "class.elf offset 0x00000004: bad ELF header: unknown class"});
    cases.push_back({"phentsize.elf", changed(elf32, 42, 2, 16),
                     "phentsize.elf offset 0x0000002A: bad ELF header: program headers of 16"});
    // Puts the table 8 bytes before the end of the file, where its four headers of 32 bytes cannot
    // fit.
    cases.push_back({"phoff.elf", changed(elf32, 28, 4, elf32.size() - 8),
                     "phoff.elf offset " + hex8(elf32.size() - 8) +
                         ": truncated: the program headers (128 bytes)"});
    const std::string data32At = "program header 1 (offset " + hex8(data32.at) + ")";
    // In a 32-bit program header the segment's file offset is 4 bytes in. The file is cut 4 bytes
    // after that offset, so the headers are whole and only the segment's 20 bytes fall short.
    cases.push_back(
        {"cut.elf",
         std::vector<uint8_t>(elf32.begin(), elf32.begin() + littleAt(elf32, data32.at + 4, 4) + 4),
         "cut.elf offset 0x00000200: truncated: the segment's bytes (20 bytes)"});
    cases.push_back({"memsz.elf", changed(elf32, data32.memsz, 4, 4),
                     "memsz.elf " + data32At +
                         ": bad segment: 20 bytes in the file, more than "
                         "its 4 in memory"});
    // Moves 20 bytes to 0x08000070, so they end at 0x08000083, while the text runs to 0x08000077:
    // eight bytes are shared. The later header is named as the one at fault.
    cases.push_back({"overlap.elf", changed(elf32, data32.paddr, 4, 0x08000070),
                     "overlap.elf " + data32At +
                         ": its data at 0x08000070-0x08000083 overlaps "
                         "the data at 0x08000000-0x08000077 of program header 0"});
    // Type 0 marks a header as unused. With both segments that have bytes in the file switched
    // off, the ELF is well formed but has nothing to place.
    cases.push_back({"empty.elf", changed(changed(elf32, text32.type, 4, 0), data32.type, 4, 0),
                     "empty.elf: the image is empty: the file places no data"});
    // The low 32 bits of this address are zero, so a reader that narrowed it before checking would
    // place the segment at 0 without complaint. The entry case below sets a trap of the same kind,
    // as an entry of 0 means none.
    cases.push_back({"top.elf", changed(elf64, text64.paddr, 8, uint64_t{1} << 32),
                     "top.elf program header 0 (offset 0x00000040): its 100 bytes at "
                     "0x100000000 reach beyond the 32-bit address space"});
    cases.push_back({"entry.elf", changed(elf64, 24, 8, uint64_t{1} << 40),
                     "entry.elf offset 0x00000018: the entry point 0x10000000000 lies beyond "
                     "32 bits"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure failure = failureOf([&] { readElf(c.bytes, c.name); });
        // Here the ASSERT stands in the test itself, so a file that is accepted ends the whole
        // test and not just its own case.
        ASSERT_TRUE(failure.thrown) << "read without complaint";
        EXPECT_EQ(failure.code, kExitImage);
        EXPECT_EQ(failure.message.rfind(c.message, 0), 0u) << failure.message;
    }
    // Forced on a file that is no ELF.
    EXPECT_EQ(failureOf([&] { readElf(fixtureBytes("s1.srec"), "s1.srec"); }).message,
              "s1.srec offset 0x00000000: not an ELF file: it does not begin with 0x7F 'ELF'");
}

TEST(FirmwareFiles, ElfSegmentsOnTheSameBytesFailOnTheirOverlapNotOnMemory) {
    // 2000 segments all placing the same 1 MiB: the second is refused before the rest are
    // copied (2000 copies would not fit a 32-bit process).
    constexpr size_t kCount = 2000;
    constexpr uint32_t kSize = 1 << 20;
    const std::vector<uint8_t> fixture = fixtureBytes("elf32.elf");
    // Keeps the fixture's 52-byte ELF32 header, so identification and machine stay valid, and
    // replaces only the fields that describe the program headers.
    std::vector<uint8_t> elf(fixture.begin(), fixture.begin() + 52);
    // The shared bytes follow the table, at 52 + 2000 * 32 = 64052. The file is little more than 1
    // MiB long, though its headers describe 2000 MiB.
    const size_t data = 52 + kCount * 32;
    putLittle(elf, 28, 4, 52);      // e_phoff
    putLittle(elf, 42, 2, 32);      // e_phentsize
    putLittle(elf, 44, 2, kCount);  // e_phnum
    // Has to come before the loop, since putLittle() does not extend the vector. It fills the
    // table with 0x5A as well, so header fields the loop leaves alone hold that value.
    elf.resize(data + kSize, 0x5A);
    for (size_t i = 0; i < kCount; ++i) {
        const size_t at = 52 + i * 32;
        putLittle(elf, at, 4, 1);  // PT_LOAD
        putLittle(elf, at + 4, 4, data);
        putLittle(elf, at + 12, 4, 0x20000000);
        putLittle(elf, at + 16, 4, kSize);
        putLittle(elf, at + 20, 4, kSize);
    }
    // Header 1 is at 52 + 32 = 84, or 0x54, and 1 MiB from 0x20000000 ends at 0x200FFFFF. The
    // whole message is compared, so the refusal must name headers 1 and 0 and no later pair.
    EXPECT_EQ(failureOf([&] { readElf(elf, "many.elf"); }).message,
              "many.elf program header 1 (offset 0x00000054): its data at 0x20000000-0x200FFFFF "
              "overlaps the data at 0x20000000-0x200FFFFF of program header 0 (offset "
              "0x00000034)");
}

TEST(FirmwareFiles, ElfEntryZeroMeansNone) {
    std::vector<uint8_t> elf = fixtureBytes("elf32.elf");
    // Offset 24 is e_entry, 4 bytes wide in a 32-bit file. The reader must leave the entry unset
    // rather than report address 0.
    putLittle(elf, 24, 4, 0);
    EXPECT_FALSE(readElf(elf, "noentry.elf").entry);
}
