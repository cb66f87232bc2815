// The U-Boot job's units that need no board: which flash sectors an image covers (from flinfo
// as the board prints it), the answers' scans on U-Boot's own words, and the uImage header.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/crc32.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/uboot/uboot_answers.h"
#include "host/uartlink/uboot/uboot_flash.h"
#include "host/uartlink/uboot/uboot_image.h"

using namespace UbootAnswers;

namespace {

// flinfo of a bank of `count` sectors of 128 KiB at `start`, as U-Boot 2023.01 prints it, the
// second sector protected.
std::string flinfoOf(uint32_t start, int count) {
    // The header gives eight 128 KiB sectors to the megabyte: a count of 16 prints "2 MB in 16
    // Sectors". Counts should be multiples of 8, or the integer division rounds the size down.
    std::string text =
        "\r\nBank # 1: CFI conformant flash (16 x 16)  Size: " + std::to_string(count / 8) +
        " MB in " + std::to_string(count) +
        " Sectors\r\n  Intel Extended command set, Manufacturer ID: 0x89\r\n\r\n"
        "  Sector Start Addresses:\r\n";
    for (int i = 0; i < count; ++i) {
        char sector[32];
        // "RO" and the two blanks are equally wide, so each entry takes 16 characters whether
        // protected or not.
        std::snprintf(sector, sizeof sector, "  %08X   %s ", start + i * 0x20000u,
                      i == 1 ? "RO" : "  ");
        text += sector;
        // Five entries make a row, so 16 sectors end in a row of one, which the final line break
        // closes.
        text += i % 5 == 4 ? "\r\n" : "";
    }
    return text + "\r\n";
}

// An empty string means that planFlash accepted the range. A search for expected words then finds
// nothing, so a range accepted by mistake fails the test that wanted a refusal.
std::string messageOf(const std::vector<FlashBank>& banks, uint64_t address, uint64_t size) {
    try {
        planFlash(banks, address, size);
    } catch (const ToolFailure& failure) {
        EXPECT_EQ(failure.code(), kExitImage);
        return failure.what();
    }
    return "";
}

}  // namespace

TEST(UbootFlinfo, SectorsFollowEachOtherAndTheProtectedOneIsMarked) {
    const std::vector<FlashBank> banks = flashBanks(flinfoOf(0x22000000, 16));
    ASSERT_EQ(banks.size(), 1u);
    ASSERT_EQ(banks[0].sectors.size(), 16u);
    // 0x22000000 + 15 * 0x20000 = 0x221E0000. The last sector is the telling one: no next start
    // address follows it to measure its size from.
    EXPECT_EQ(banks[0].sectors[15], (Area{0x221E0000, 0x20000}));
    EXPECT_EQ(banks[0].readOnly,
              std::vector<bool>({false, true, false, false, false, false, false, false, false,
                                 false, false, false, false, false, false, false}));
}

TEST(UbootFlinfo, ACountOtherThanTheAnnouncedOneIsABadAnswer) {
    std::string text = flinfoOf(0x22000000, 16);
    // Only the announced count changes, to 17, while 16 addresses stay listed. Searching with "
    // Sectors" passes over the "16 x 16" earlier in the header.
    text.replace(text.find("16 Sectors"), 2, "17");
    EXPECT_THROW(flashBanks(text), BadAnswer);
}

TEST(UbootFlashPlan, TheSectorsAnImageCovers) {
    const std::vector<FlashBank> banks =
        flashBanks(flinfoOf(0x20000000, 8) + flinfoOf(0x22000000, 8));
    struct Case {
        uint64_t address, size;
        size_t bank, first, last;
    };
    // Sizes on both sides of a sector's edge: 0x20000 bytes fill sector 0 exactly, one more
    // reaches sector 1, and two bytes at 0x2201FFFF straddle both. The last case ends exactly
    // where bank 0 does. Sector 1 is marked RO, yet the plan still includes it.
    for (const Case& c : std::vector<Case>{{0x22000000, 1, 1, 0, 0},
                                           {0x22000000, 0x20000, 1, 0, 0},
                                           {0x22000000, 0x20001, 1, 0, 1},
                                           {0x2201FFFF, 2, 1, 0, 1},
                                           {0x200E0000, 0x20000, 0, 7, 7}}) {
        const FlashPlan plan = planFlash(banks, c.address, c.size);
        EXPECT_EQ(plan.bank, c.bank) << c.address;
        EXPECT_EQ(plan.firstSector, c.first) << c.address;
        EXPECT_EQ(plan.lastSector, c.last) << c.address;
        // The planned area is whole sectors, so it may be wider than the image but must contain
        // it. Its end is exclusive: the last case needs 0x20100000.
        EXPECT_LE(plan.sectors.start, c.address);
        EXPECT_GE(plan.sectors.end(), c.address + c.size);
    }
}

TEST(UbootFlashPlan, OutsideFlashAndPastTheBankAreRefused) {
    const std::vector<FlashBank> banks =
        flashBanks(flinfoOf(0x20000000, 8) + flinfoOf(0x22000000, 8));
    EXPECT_NE(messageOf(banks, 0x20100000, 1).find("-flash 0x20100000 is not in U-Boot's flash"),
              std::string::npos);  // between the banks
    EXPECT_NE(messageOf(banks, 0x80200000, 1)
                  .find("0x20000000 to 0x200FFFFF, 0x22000000 to "
                        "0x220FFFFF"),
              std::string::npos);
    // One byte too many: the bank ends before 0x22100000 and the range at 0x22100001. The message
    // counts banks from 1, so its bank 2 is index 1 in a plan.
    EXPECT_NE(
        messageOf(banks, 0x220E0000, 0x20001).find("run past the end of U-Boot's flash bank 2"),
        std::string::npos);
    EXPECT_EQ(messageOf(banks, 0x220E0000, 0x20000), "");
}

TEST(UbootAnswers, UBootsOwnWordsAreRead) {
    EXPECT_EQ(totalSize("## Total Size      = 0x00000400 = 1024 Bytes\r\n"), 1024u);
    EXPECT_EQ(totalSize("CC## Total Size      = 0x00000001 = 1 Bytes\r\n"), 1u);  // after loadx's C
    EXPECT_EQ(crc32Of("crc32 for 80200000 ... 802003ff ==> 1c2b3a4d\r\n"), 0x1c2b3a4du);
    EXPECT_EQ(applicationRc("## Application terminated, rc = 0x7\r\n"), 7u);
    EXPECT_EQ(variable("loadaddr=0x80200000\r\n", "loadaddr"), 0x80200000u);
    // A variable that is not set is an ordinary answer, told by an empty optional and not by
    // BadAnswer.
    EXPECT_EQ(variable("## Error: \"loadaddr\" not defined\r\n", "loadaddr"), std::nullopt);
    EXPECT_TRUE(isResetBanner("", "U-Boot 2023.01+dfsg-2+deb12u3 (Jun 22 2026 - 08:38:07 +0000)"));
    EXPECT_TRUE(isResetBanner("", "U-Boot SPL 2023.01 (Jun 22 2026)"));
    // `version` prints the same line after its echo, not after an empty line.
    EXPECT_FALSE(isResetBanner("version", "U-Boot 2023.01+dfsg-2+deb12u3 (Jun 22 2026)"));
}

TEST(UbootAnswers, NumbersPastSixtyFourBitsAndContradictionsAreBadAnswers) {
    // Seventeen hex digits need more than 64 bits.
    EXPECT_THROW(totalSize("## Total Size = 0x" + std::string(17, '1') + " = 1 Bytes\r\n"),
                 BadAnswer);
    EXPECT_THROW(totalSize("## Total Size = 0x10 = 123456789012345678901234567890 Bytes\r\n"),
                 BadAnswer);
    EXPECT_THROW(totalSize("## Total Size = 0x10 = 17 Bytes\r\n"), BadAnswer);
    // The limit is on the value, not on the number of digits: leading zeros do not count.
    EXPECT_EQ(totalSize("## Total Size = 0x" + std::string(40, '0') + "10 = 16 Bytes\r\n"), 16u);
    EXPECT_THROW(crc32Of("crc32 for 0 ... 1 ==> 1c2b\r\n"), BadAnswer);
    // Start plus size would wrap past 64 bits, to 1.
    EXPECT_THROW(dramBanks("-> start    = 0xffffffffffffffff\r\n-> size     = 0x2\r\n"), BadAnswer);
    EXPECT_EQ(numberOf("18446744073709551615", 10, ""), UINT64_MAX);
    EXPECT_THROW(numberOf("18446744073709551616", 10, ""), BadAnswer);
}

TEST(UbootImage, TheLegacyHeaderIsReadAndItsCrcChecked) {
    std::vector<uint8_t> image(64 + 4, 0);
    const uint8_t header[] = {0x27, 0x05, 0x19, 0x56, 0, 0,    0,    0,    0,    0,    0,
                              0,    0,    0,    0,    4, 0x80, 0x20, 0x00, 0x00, 0x80, 0x20,
                              0x00, 0x10, 0,    0,    0, 0,    0x11, 0x05, 1,    0};
    std::copy(std::begin(header), std::end(header), image.begin());
    const std::string name = "hello";
    std::copy(name.begin(), name.end(), image.begin() + 32);
    // The CRC is taken while bytes 4 to 7, its own place, are still zero; storing it first would
    // change the result.
    const uint32_t crc = crc32Of(std::vector<uint8_t>(image.begin(), image.begin() + 64));
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: the shifts are 24, 16, 8 and 0.
        image[4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    const std::optional<LegacyImage> legacy = legacyImageOf(image, "hello.img");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->name, "hello");
    EXPECT_EQ(legacy->load, 0x80200000u);
    EXPECT_EQ(legacy->entry, 0x80200010u);
    EXPECT_EQ(legacy->dataSize, 4u);
    EXPECT_TRUE(legacy->standalone());
    // Byte 40 lies past the zero that ends "hello", so the name would still read the same and only
    // the CRC can tell.
    image[40] = 'X';  // in the name: the header's CRC no longer holds
    EXPECT_THROW(legacyImageOf(image, "hello.img"), ToolFailure);
    // A file without the header's opening bytes is no error, just not a legacy image.
    EXPECT_FALSE(legacyImageOf(std::vector<uint8_t>(64, 0), "zeros.bin"));
}
