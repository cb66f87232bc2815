// The console's portable units: the bytes each key sends, the escape key, the stamps before the
// received lines, NUL left off the screen, UTF-8 kept whole across chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uartlink/console/console_keys.h"
#include "host/uartlink/console/console_text.h"

namespace {

KeyPress key(uint16_t virtualKey, char16_t character = 0, bool ctrl = false, bool alt = false,
             bool shift = false) {
    KeyPress press;
    press.virtualKey = virtualKey;
    press.character = character;
    press.ctrl = ctrl;
    press.alt = alt;
    press.shift = shift;
    return press;
}

struct KeyCase {
    const char* name;
    KeyPress press;
    std::string bytes;
};

TEST(KeyEncoder, SendsWhatAVtTerminalSends) {
    const std::vector<KeyCase> cases = {
        {"a", key('A', u'a'), "a"},
        {"Shift-A", key('A', u'A', false, false, true), "A"},
        {"Ctrl-C", key('C', 0x03, true), "\x03"},
        {"Ctrl-D", key('D', 0x04, true), "\x04"},
        {"Ctrl-Z", key('Z', 0x1A, true), "\x1a"},
        {"Ctrl-Space", key(0x20, u' ', true), std::string(1, '\0')},
        {"Enter", key(0x0D, u'\r'), "\r"},
        {"Backspace", key(0x08, u'\b'), "\x7f"},
        {"Ctrl-Backspace", key(0x08, 0x7F, true), "\b"},
        {"Escape (Wine gives no character)", key(0x1B, 0), "\x1b"},
        {"Tab", key(0x09, u'\t'), "\t"},
        {"Shift-Tab", key(0x09, u'\t', false, false, true), "\x1b[Z"},
        {"Up", key(0x26), "\x1b[A"},
        {"Down", key(0x28), "\x1b[B"},
        {"Right", key(0x27), "\x1b[C"},
        {"Left", key(0x25), "\x1b[D"},
        {"Ctrl-Up", key(0x26, 0, true), "\x1b[1;5A"},
        {"Shift-Alt-Left", key(0x25, 0, false, true, true), "\x1b[1;4D"},
        {"Home", key(0x24), "\x1b[H"},
        {"End", key(0x23), "\x1b[F"},
        {"Insert", key(0x2D), "\x1b[2~"},
        {"Delete", key(0x2E), "\x1b[3~"},
        {"Ctrl-Delete", key(0x2E, 0, true), "\x1b[3;5~"},
        {"PageUp", key(0x21), "\x1b[5~"},
        {"PageDown", key(0x22), "\x1b[6~"},
        {"F1", key(0x70), "\x1bOP"},
        {"F4", key(0x73), "\x1bOS"},
        {"Shift-F1", key(0x70, 0, false, false, true), "\x1b[1;2P"},
        {"F5", key(0x74), "\x1b[15~"},
        {"F6", key(0x75), "\x1b[17~"},
        {"F10", key(0x79), "\x1b[21~"},
        {"F11", key(0x7A), "\x1b[23~"},
        {"F12", key(0x7B), "\x1b[24~"},
        {"Alt-x", key('X', u'x', false, true), "\x1bx"},
        {"AltGr-@ (Ctrl and Alt)", key('Q', u'@', true, true), "@"},
        {"e acute", key(0xDE, u'\u00e9'), "\xc3\xa9"},
        {"euro", key('E', u'\u20ac', true, true), "\xe2\x82\xac"},
        {"Shift alone", key(0x10), ""},
        {"Ctrl alone", key(0x11, 0, true), ""},
    };
    for (const KeyCase& c : cases) {
        KeyEncoder encoder(EnterSends::kCr);
        EXPECT_EQ(encoder.bytesOf(c.press), c.bytes) << c.name;
    }
}

TEST(KeyEncoder, EnterSendsWhatItIsTold) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {{"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}};
    for (const auto& c : cases) {
        EnterSends enter = EnterSends::kCr;
        ASSERT_TRUE(parseEnter(c.text, enter)) << c.text;
        KeyEncoder encoder(enter);
        EXPECT_EQ(encoder.bytesOf(key(0x0D, u'\r')), c.bytes) << c.text;
    }
    for (const char* refused : {"", "CR", "lfcr", "cr "}) {
        EnterSends enter = EnterSends::kLf;
        EXPECT_FALSE(parseEnter(refused, enter)) << refused;
        EXPECT_EQ(enter, EnterSends::kLf) << refused;
    }
}

TEST(KeyEncoder, JoinsASurrogatePairAcrossTwoKeys) {
    KeyEncoder encoder(EnterSends::kCr);
    EXPECT_EQ(encoder.bytesOf(key(0, 0xD83D)), "");
    EXPECT_EQ(encoder.bytesOf(key(0, 0xDE00)), "\xf0\x9f\x98\x80");  // U+1F600
    // A low half without its high one sends nothing; the next key is itself again.
    EXPECT_EQ(encoder.bytesOf(key(0, 0xDE00)), "");
    EXPECT_EQ(encoder.bytesOf(key('A', u'a')), "a");
}

TEST(ConsoleKeys, TheEscapeKeyGivesTheNextKeyToUartlink) {
    ConsoleKeys keys(EnterSends::kCr);
    const KeyPress escape = key(0xDD, 0x1D, true);
    EXPECT_EQ(keys.take(key('A', u'a')).toPort, "a");
    ConsoleKeys::Outcome outcome = keys.take(escape);
    EXPECT_EQ(outcome.toPort, "");
    EXPECT_EQ(outcome.command, 0);
    outcome = keys.take(key('Q', u'Q', false, false, true));
    EXPECT_EQ(outcome.command, 'q');
    EXPECT_EQ(outcome.toPort, "");
    EXPECT_EQ(keys.take(key('Q', u'q')).toPort, "q");  // the command is over
    // Twice: the escape key goes to the far end, and the key after it is the far end's too.
    keys.take(escape);
    outcome = keys.take(escape);
    EXPECT_EQ(outcome.toPort, "\x1d");
    EXPECT_EQ(outcome.command, 0);
    EXPECT_EQ(keys.take(key('Q', u'q')).toPort, "q");
    // A key of several bytes after it is no command letter.
    keys.take(escape);
    EXPECT_EQ(keys.take(key(0x26)).command, '?');
    // Shift alone between the escape key and the letter does not end the wait.
    keys.take(escape);
    EXPECT_EQ(keys.take(key(0x10, 0, false, false, true)).command, 0);
    EXPECT_EQ(keys.take(key('B', u'b')).command, 'b');
}

TEST(LineStamper, StampsEachLineWhenItsFirstByteComes) {
    int stamps = 0;
    LineStamper stamper([&stamps] { return "<" + std::to_string(++stamps) + ">"; });
    std::string out;
    stamper.stamp("ab", 2, out);
    EXPECT_EQ(out, "<1>ab");
    stamper.stamp("c\r\n", 3, out);
    EXPECT_EQ(out, "<1>abc\r\n");
    EXPECT_EQ(stamps, 1);  // the next line has not begun yet
    stamper.stamp("\n\rx\ry", 5, out);
    EXPECT_EQ(out, "<1>abc\r\n<2>\n<3>\rx\ry");
    stamper.stamp("", 0, out);
    EXPECT_EQ(stamps, 3);
}

TEST(ConsoleText, StampTextAndNul) {
    EXPECT_EQ(stampText(9, 5, 3, 7), "[09:05:03.007] ");
    EXPECT_EQ(stampText(23, 59, 59, 999), "[23:59:59.999] ");
    EXPECT_EQ(withoutNul(std::string("a\0b\0\0c", 6)), "abc");
    EXPECT_EQ(withoutNul(std::string(3, '\0')), "");
}

TEST(ConsoleText, HoldsBackOnlyAUtf8SequenceCutAtTheEnd) {
    const struct {
        std::string text;
        size_t whole;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xc3", 1},              // two-byte sequence, first byte only
        {"a\xc3\xa9", 3},          // whole
        {"\xe2\x82", 0},           // three-byte, two of them
        {"\xe2\x82\xac", 3},       // whole
        {"x\xf0\x9f\x98", 1},      // four-byte, three of them
        {"x\xf0\x9f\x98\x80", 5},  // whole
        {"\x80\x80\x80\x80", 4},   // continuation bytes alone: not UTF-8, never held
        {"a\xff", 2},              // not a lead byte
        {"\xe9t\xe9", 2},          // Latin-1's last byte looks like a lead byte: held (the screen
                                   // shows it when nothing follows soon)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeUtf8Prefix(c.text), c.whole) << testing::PrintToString(c.text);
    }
}

}  // namespace
