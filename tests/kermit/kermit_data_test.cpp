// The data field: control, 8th-bit and repeat prefixing both ways, fields that fill a packet
// without splitting a prefixed character, and the fields the decoder refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_data.h"

using namespace Kermit;

namespace {

// The text goes in as raw bytes, with no terminator added.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Builds 1712 bytes: every value twice in rising order, so that no two neighbours there are equal,
// then six runs. The run values each meet another rule: a control, the prefixes '#', '~' and '&',
// a control with its 8th bit set, and a plain letter.
std::vector<uint8_t> everyByteTwiceAndRuns() {
    std::vector<uint8_t> bytes;
    for (unsigned round = 0; round < 2; ++round) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            bytes.push_back(static_cast<uint8_t>(byte));
        }
    }
    for (const uint8_t byte : {0x00, 0x23, 0x7E, 0x26, 0x81, 0x41}) {
        // One count reaches 94, so 200 equal bytes need at least three, such as 94 + 94 + 12.
        bytes.insert(bytes.end(), 200, byte);  // longer than one repeat count takes
    }
    return bytes;
}

// One way of setting up the prefixes. A prefix of 0 turns that kind of prefixing off, and `name`
// only labels failures.
struct Mode {
    const char* name;
    uint8_t eighthBit;
    uint8_t repeat;
    bool minimal;
    bool sevenBit = false;
};

const Mode kModes[] = {
    {"plain", 0, 0, false},
    {"8th bit", '&', 0, false},
    {"repeat", 0, '~', false},
    {"8th bit and repeat", '&', '~', false},
    {"minimal", 0, '~', true},
    {"minimal, 8th bit", '&', 0, true},
    {"7-bit controls", 0, '~', false, true},
};

Prefixes prefixesOf(const Mode& mode) {
    Prefixes prefixes;
    prefixes.eighthBit = mode.eighthBit;
    prefixes.repeat = mode.repeat;
    prefixes.unprefixed = mode.minimal    ? prefixLineControls(0x0D, std::nullopt)
                          : mode.sevenBit ? prefixSevenBitControls()
                                          : prefixAll();
    return prefixes;
}

}  // namespace

TEST(KermitData, EveryByteSurvivesEveryModeInFieldsOfEverySize) {
    const std::vector<uint8_t> original = everyByteTwiceAndRuns();
    for (const Mode& mode : kModes) {
        const Prefixes prefixes = prefixesOf(mode);
        for (const size_t room : {size_t{5}, size_t{87}, size_t{1000}, size_t{9000}}) {
            std::vector<uint8_t> decoded;
            size_t at = 0;
            while (at < original.size()) {
                std::vector<uint8_t> field;
                const size_t taken =
                    encodeData(original.data() + at, original.size() - at, prefixes, room, field);
                ASSERT_GT(taken, 0u) << mode.name;
                ASSERT_LE(field.size(), room) << mode.name;
                for (const uint8_t byte : field) {
                    // Never the MARK or CR; but for loadb's set, no NUL, CR, XON or XOFF with
                    // the 8th bit either; no control character at all when every one is prefixed;
                    // no byte with the 8th bit set under 8th-bit prefixing.
                    ASSERT_NE(byte & 0x7F, 0x01) << mode.name;
                    ASSERT_NE(byte, 0x0D) << mode.name;
                    for (const uint8_t line : {0x00, 0x0D, 0x11, 0x13}) {
                        ASSERT_TRUE(mode.sevenBit || (byte & 0x7F) != line) << mode.name;
                    }
                    if (mode.sevenBit) {
                        ASSERT_FALSE(byte < 32 || byte == 127) << mode.name;
                    } else if (!mode.minimal) {
                        ASSERT_FALSE((byte & 0x7F) < 32 || (byte & 0x7F) == 127) << mode.name;
                    }
                    if (mode.eighthBit != 0) {
                        ASSERT_LT(byte, 0x80) << mode.name;
                    }
                }
                ASSERT_TRUE(decodeData(field.data(), field.size(), prefixes, decoded)) << mode.name;
                at += taken;
                ASSERT_EQ(decoded.size(), at) << mode.name << ", room " << room;
            }
            EXPECT_EQ(decoded, original) << mode.name << ", room " << room;
        }
    }
}

TEST(KermitData, RunsShrinkOnlyWithRepeatCounts) {
    const std::vector<uint8_t> run(94, 'A');
    Prefixes plain;
    std::vector<uint8_t> field;
    EXPECT_EQ(encodeData(run.data(), run.size(), plain, 1000, field), 94u);
    EXPECT_EQ(field.size(), 94u);
    Prefixes repeat;
    repeat.repeat = '~';
    field.clear();
    EXPECT_EQ(encodeData(run.data(), run.size(), repeat, 1000, field), 94u);
    EXPECT_EQ(field, bytesOf("~~A"));  // 94 as a printable character is '~'
}

// A control character is its printable form with bit 6 flipped: '@' 0x40 gives 0x00, '?' 0x3F
// gives 0x7F. A count is its character less 32, so '%' is 5. In "~#&#@" the first '#' is therefore
// a count of 3, and only the second is the control prefix.
TEST(KermitData, DecodesFieldsAsTheProtocolWritesThem) {
    Prefixes prefixes;
    prefixes.eighthBit = '&';
    prefixes.repeat = '~';
    struct Case {
        std::string field;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"#@#J#M#?", {0x00, 0x0A, 0x0D, 0x7F}},
        {"###&#~", {'#', '&', '~'}},
        {"&A&#M", {0xC1, 0x8D}},
        {"~%X~#&#@", {'X', 'X', 'X', 'X', 'X', 0x80, 0x80, 0x80}},
        {"#a#!", {'a', '!'}},  // behind the prefix, only '?' to '_' are control characters
        {"\x07raw", {0x07, 'r', 'a', 'w'}},  // a control character that came unprefixed
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(decodeData(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size(),
                               prefixes, out))
            << c.field;
        EXPECT_EQ(out, c.bytes) << c.field;
    }
    // Without 8th-bit prefixing a prefixed C1 control keeps its 8th bit.
    std::vector<uint8_t> out;
    // 0xC1 ^ 0x40 is 0x81; the low seven bits, 0x41, decide that it is a control.
    const std::vector<uint8_t> c1 = {'#', 0xC1};
    ASSERT_TRUE(decodeData(c1.data(), c1.size(), Prefixes{}, out));
    EXPECT_EQ(out, std::vector<uint8_t>{0x81});
}

TEST(KermitData, MalformedFieldsAreRefused) {
    Prefixes prefixes;
    prefixes.eighthBit = '&';
    prefixes.repeat = '~';
    // The fields break off after a prefix or a count, or carry a count outside 1 to 94: the blank
    // is 0 and 0x7F is 95.
    for (const std::string field : {"abc#", "&", "~", "~%", "~ X", "~\x7fX", "&#"}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(
            decodeData(reinterpret_cast<const uint8_t*>(field.data()), field.size(), prefixes, out))
            << field;
    }
}
