#include "host/uartlink/received_name.h"

#include <gtest/gtest.h>

TEST(ReceivedName, PlainNamesStayAndFolderPartsGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"image.bin", "image.bin"},
        {"sub/image.bin", "image.bin"},
        {"a/b\\c.txt", "c.txt"},
        {"CONFIG.SYS", "CONFIG.SYS"},
        {"COM10", "COM10"},
        {"COM1x.txt", "COM1x.txt"},
        {".hidden", ".hidden"},
        {"x..y", "x..y"},
        // The longest name a file may have: 255 characters; a folder part does not count.
        {std::string(255, 'n'), std::string(255, 'n')},
        {"sub/" + std::string(255, 'n'), std::string(255, 'n')},
    };
    for (const auto& [announced, expected] : cases) {
        SCOPED_TRACE(announced);
        std::string name;
        std::string why;
        ASSERT_TRUE(safeReceivedName(announced, name, why)) << why;
        EXPECT_EQ(name, expected);
    }
}

TEST(ReceivedName, RefusedNamesWithTheirReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"/etc/passwd", "an absolute path"},
        {"\\\\server\\share\\x", "an absolute path"},
        {"C:\\Windows\\x.dll", "a drive letter"},
        {"c:x", "a drive letter"},
        {"..", "a \"..\" part"},
        {"../up.txt", "a \"..\" part"},
        {"sub/../../up.txt", "a \"..\" part"},
        {"sub\\..", "a \"..\" part"},
        {"sub/", "no file name"},
        {".", "no file name"},
        {"CON", "a Windows device name"},
        {"nul.txt", "a Windows device name"},
        {"sub/Com1", "a Windows device name"},
        {"LPT9.tar.gz", "a Windows device name"},
        {"aux", "a Windows device name"},
        {"CONOUT$", "a Windows device name"},
        {"file:stream", "a character that file names cannot hold"},
        {"what?", "a character that file names cannot hold"},
        {"a<b", "a character that file names cannot hold"},
        {"a>b", "a character that file names cannot hold"},
        {"say\"hi\"", "a character that file names cannot hold"},
        {"a|b", "a character that file names cannot hold"},
        {"*.bin", "a character that file names cannot hold"},
        {std::string("tab\there"), "a character that file names cannot hold"},
        {std::string("\x01start"), "a character that file names cannot hold"},
        {std::string("unit\x1Fsep"), "a character that file names cannot hold"},
        {std::string("del\x7F"), "a character that file names cannot hold"},
        {"name.", "a trailing dot or blank"},
        {"name ", "a trailing dot or blank"},
        {std::string(256, 'n'), "longer than 255 characters"},
        {std::string(256, '\xE9'), "longer than 255 characters"},  // Latin-1: 256 characters
        {"sub/" + std::string(256, 'n'), "longer than 255 characters"},
    };
    for (const auto& [announced, reason] : cases) {
        SCOPED_TRACE(announced);
        std::string name = "untouched";
        std::string why;
        EXPECT_FALSE(safeReceivedName(announced, name, why));
        EXPECT_EQ(why, reason);
        EXPECT_EQ(name, "untouched");
    }
}

// Windows drops blanks and dots before the extension, so these open the device too; COM0,
// LPT0 and the superscript digits (in UTF-8 and in Latin-1) name devices as well.
TEST(ReceivedName, DeviceNamesInEveryFormWindowsTakes) {
    const std::string names[] = {
        "NUL  .bin",   "COM1 .log", "con .txt", "aux. .c",     "CONIN$ .x",       "com0",
        "LPT0.txt",    "lpt0",      "conout$",  "COM\xC2\xB9", "lpt\xC2\xB3.txt", "COM\xB2",
        "LPT\xB9.log",
    };
    for (const std::string& announced : names) {
        SCOPED_TRACE(printableName(announced));
        std::string name = "untouched";
        std::string why;
        EXPECT_FALSE(safeReceivedName(announced, name, why));
        EXPECT_EQ(why, "a Windows device name");
        EXPECT_EQ(name, "untouched");
    }
}

// Bytes that read as UTF-8 stay; any other byte above 0x7F is a Latin-1 character.
TEST(ReceivedName, AnnouncedBytesBecomeUtf8) {
    std::string longest;  // 255 Latin-1 characters: 510 bytes in UTF-8, and still legal
    for (int i = 0; i < 255; ++i) {
        longest += "\xC3\xA9";
    }
    const std::pair<std::string, std::string> cases[] = {
        {std::string(255, '\xE9'), longest},
        {"caf\xC3\xA9.bin", "caf\xC3\xA9.bin"},    // UTF-8 as it came
        {"caf\xE9.bin", "caf\xC3\xA9.bin"},        // Latin-1 e acute
        {"Jos\xE9/\xFF\xB9", "\xC3\xBF\xC2\xB9"},  // folder part gone, then Latin-1
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // 3 and 4 bytes
        {"\xC0\xAF.txt", "\xC3\x80\xC2\xAF.txt"},      // an overlong '/' is not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // nor is a surrogate
        {"\xC3", "\xC3\x83"},                          // nor a cut sequence
    };
    for (const auto& [announced, expected] : cases) {
        SCOPED_TRACE(printableName(announced));
        std::string name;
        std::string why;
        ASSERT_TRUE(safeReceivedName(announced, name, why)) << why;
        EXPECT_EQ(printableName(name), printableName(expected));
    }
}

TEST(ReceivedName, PrintableNameEscapesWhatATerminalMustNotGet) {
    EXPECT_EQ(printableName("a.txt"), "a.txt");
    EXPECT_EQ(printableName(std::string("a\x1b[2J\\b\xff", 8)), "a\\x1B[2J\\x5Cb\\xFF");
}
