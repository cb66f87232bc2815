// SBL::exec: a real child process run through the command processor, its standard output
// collected whole. Under Windows the child is the powershell.exe stand-in, which writes its
// lines with CR LF; natively it is /bin/sh printing a file with cat.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/utils.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/standins/powershell/powershell_standin.h"
#endif

namespace {

// Runs a child that writes these lines, each with the system's line end, and ends with the
// status; answers what SBL::exec collected.
std::string execPrinting(const std::vector<std::string>& lines, int exitStatus) {
#ifdef _WIN32
    PowerShellStandIn standIn;
    standIn.Answer(lines, exitStatus);
    return SBL::exec("powershell.exe");
#else
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    TempDir folder;
    const std::string command =
        "cat '" + folder.Write("lines", text) + "'; exit " + std::to_string(exitStatus);
    return SBL::exec(command.c_str());
#endif
}

struct ExecCase {
    const char* name;
    std::vector<std::string> lines;
    int exitStatus;
    std::string expected;  // every line ends in a line feed alone
};

void PrintTo(const ExecCase& row, std::ostream* out) {
    *out << row.name;
}

class ExecTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecTest, CollectsTheWholeOutput) {
    EXPECT_EQ(execPrinting(GetParam().lines, GetParam().exitStatus), GetParam().expected);
}

const std::string kLongLine = [] {
    std::string line;
    for (int i = 0; i < 300; ++i) {
        line += static_cast<char>('a' + i % 26);
    }
    return line;
}();

// Zero bytes early in the first 127 characters of a line and first in the next 127.
const std::string kZeroBytes =
    std::string("ab\0cd", 5) + std::string(122, 'x') + std::string(1, '\0') + "tail";

const ExecCase kExecCases[] = {
    {"NoOutput", {}, 0, ""},
    {"CrLfLinesArriveWithLineFeedAlone", {"first", "", "third"}, 0, "first\n\nthird\n"},
    {"LongLineArrivesWhole", {kLongLine}, 0, kLongLine + "\n"},
    {"NonZeroExitStillGivesOutput", {"partial", "output"}, 3, "partial\noutput\n"},
    {"FailureWithoutOutput", {}, 1, ""},
    {"ZeroBytesKept",
     {kZeroBytes, std::string(1, '\0')},
     0,
     kZeroBytes + "\n" + std::string(1, '\0') + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ExecTest, testing::ValuesIn(kExecCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// The C run time starts the command processor named by COMSPEC; one that does not exist makes
// the pipe fail to open.
TEST(ExecFailureTest, CommandProcessorThatCannotStartThrows) {
    ScopedEnvironment missing("COMSPEC", "C:\\nowhere\\cmd.exe");
    try {
        SBL::exec("exit 0");
        ADD_FAILURE() << "exec returned although the command could not start";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "popen() failed!");
    }
}
#endif

}  // namespace
