// SBL::TrimString: blanks (space and tab) go from both ends; everything else stays.
#include <gtest/gtest.h>

#include <string>

#include "common/utils.h"

namespace {

// Runs SBL::TrimString over a table of texts and compares each result with the text expected, the
// row's name serving both as test name and as failure output.
struct TrimCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const TrimCase& row, std::ostream* out) {
    *out << row.name;
}

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesBlanksAtBothEnds) {
    EXPECT_EQ(SBL::TrimString(GetParam().text), GetParam().expected);
}

// The zero-byte row gives its length because a plain literal would end at the zero. Carriage
// return and line feed stop the trimming, so blanks after them go while blanks before them would
// stay.
const TrimCase kTrimCases[] = {
    {"Empty", "", ""},
    {"BlanksOnly", " \t \t ", ""},
    {"SingleCharacter", "x", "x"},
    {"BothEnds", " \t word\t ", "word"},
    {"InnerBlanksKept", "  two  words\there ", "two  words\there"},
    {"CrLfKept", "  line\r\n", "line\r\n"},
    {"BlanksAfterCrLfGo", "line\r\n \t", "line\r\n"},
    {"OtherWhiteSpaceIsNotBlank", "\v\f x \n", "\v\f x \n"},
    {"ZeroByteIsNotBlank", std::string(" \0 ", 3), std::string(1, '\0')},
};

INSTANTIATE_TEST_SUITE_P(Texts, TrimTest, testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
