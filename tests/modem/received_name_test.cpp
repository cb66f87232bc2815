#include "host/uartlink/received_name.h"

#include <gtest/gtest.h>

TEST(ReceivedName, PlainNamesStayAndFolderPartsGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"image.bin", "image.bin"},
        {"sub/image.bin", "image.bin"},
        {"a/b\\c.txt", "c.txt"},
        {"CONFIG.SYS", "CONFIG.SYS"},
        {"COM10", "COM10"},
        {"com0.txt", "com0.txt"},
        {".hidden", ".hidden"},
        {"x..y", "x..y"},
        // The longest name a file may have: 255 bytes; a folder part does not count.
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
        {std::string(256, 'n'), "longer than 255 bytes"},
        {"sub/" + std::string(256, 'n'), "longer than 255 bytes"},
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

TEST(ReceivedName, PrintableNameEscapesWhatATerminalMustNotGet) {
    EXPECT_EQ(printableName("a.txt"), "a.txt");
    EXPECT_EQ(printableName(std::string("a\x1b[2J\\b\xff", 8)), "a\\x1B[2J\\x5Cb\\xFF");
}
