// Reading numbers and fields out of option texts: SBL::ParseUL, SBL::ParseKiloMegaString and
// SBL::SplitParams.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/utils.h"

namespace {

constexpr unsigned int kUntouched = 0xDEADBEEF;

struct ConversionCase {
    std::string text;
    std::optional<unsigned int> plain;     // SBL::ParseUL; empty: not converted
    std::optional<unsigned int> suffixed;  // SBL::ParseKiloMegaString; empty: not converted
};

void PrintTo(const ConversionCase& row, std::ostream* out) {
    *out << testing::PrintToString(row.text);
}

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

// Each function answers false with the value, or true leaving the value as it was.
void ExpectConversion(bool notConverted, unsigned int value,
                      const std::optional<unsigned int>& expected) {
    if (expected) {
        EXPECT_FALSE(notConverted);
        EXPECT_EQ(value, *expected);
    } else {
        EXPECT_TRUE(notConverted);
        EXPECT_EQ(value, kUntouched);
    }
}

TEST_P(ConversionTest, ParseUL) {
    unsigned int value = kUntouched;
    bool notConverted = SBL::ParseUL(GetParam().text, value);
    ExpectConversion(notConverted, value, GetParam().plain);
}

TEST_P(ConversionTest, ParseKiloMegaString) {
    unsigned int value = kUntouched;
    bool notConverted = SBL::ParseKiloMegaString(GetParam().text, value);
    ExpectConversion(notConverted, value, GetParam().suffixed);
}

constexpr std::nullopt_t kNo = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionTest,
    testing::Values(
        ConversionCase{"115200", 115200, 115200}, ConversionCase{"115k", 115, 115000},
        ConversionCase{"2M", 2, 2000000}, ConversionCase{"1m5k", 1, 1000},
        ConversionCase{"0x10", 16, 16}, ConversionCase{"010", 8, 8}, ConversionCase{"  42", 42, 42},
        ConversionCase{"4294967295", 4294967295u, 4294967295u},
        ConversionCase{"4294967296", kNo, kNo}, ConversionCase{"-1", 4294967295u, 4294967295u},
        ConversionCase{"k", kNo, kNo}, ConversionCase{"", kNo, kNo},
        // Magnitudes that fit 64 bits but not 32 are refused where unsigned long is wider too.
        ConversionCase{"-4294967295", 1, 1}, ConversionCase{"-4294967296", kNo, kNo},
        ConversionCase{"0x100000000", kNo, kNo}, ConversionCase{"-18446744073709551615", kNo, kNo},
        ConversionCase{"18446744073709551616", kNo, kNo},
        // A product beyond 32 bits is refused, not wrapped.
        ConversionCase{"4294967k", 4294967, 4294967000u}, ConversionCase{"4294968k", 4294968, kNo},
        ConversionCase{"4294M", 4294, 4294000000u}, ConversionCase{"4295M", 4295, kNo},
        ConversionCase{"214748480k", 214748480, kNo}, ConversionCase{"-1k", 4294967295u, kNo}));

struct SplitCase {
    std::string text;
    uint32_t count;
    std::vector<std::string> elements;
};

void PrintTo(const SplitCase& row, std::ostream* out) {
    *out << testing::PrintToString(row.text) << " count " << row.count;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsAtMostCountTimes) {
    EXPECT_EQ(SBL::SplitParams(GetParam().text, GetParam().count, ','), GetParam().elements);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitTest,
    testing::Values(SplitCase{"a,b,c", 0, {"a", "b,c"}}, SplitCase{"a,b,c", 1, {"a", "b,c"}},
                    SplitCase{"a,b,c", 2, {"a", "b", "c"}}, SplitCase{"a,b,c", 3, {"a", "b", "c"}},
                    SplitCase{"a,,b", 2, {"a", "", "b"}}, SplitCase{"a,", 1, {"a"}},
                    SplitCase{",", 1, {""}}, SplitCase{"abc", 1, {"abc"}}, SplitCase{"", 0, {""}},
                    SplitCase{"", 1, {""}}, SplitCase{"", 7, {""}},
                    // A trailing delimiter inside the rest is kept; one at a cut is dropped.
                    SplitCase{"a,b,", 1, {"a", "b,"}}, SplitCase{"a,b,", 2, {"a", "b"}},
                    SplitCase{"a,b", 4294967295u, {"a", "b"}},
                    // The rest ends at a NUL, which starts a further element.
                    SplitCase{std::string("a,b\0c,d", 7), 1, {"a", "b", "c,d"}},
                    SplitCase{std::string("a\0b,c", 5), 1, {std::string("a\0b", 3), "c"}}));

TEST(SplitParams, CutsAtTheGivenDelimiterOnly) {
    EXPECT_EQ(SBL::SplitParams("com3;115200,8N1", 1, ';'),
              (std::vector<std::string>{"com3", "115200,8N1"}));
}

}  // namespace
