// Serial adapter discovery: Query of the real libuart.dll's port runs PowerShell through the
// command processor and reads the COM ports out of its output. The powershell.exe stand-in
// plays PowerShell, printing the device lines each test chooses.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "serial/comport_win.h"
#include "tests/discovery/discovery_fixture.h"

namespace {

// The command discovery runs: 107 characters, two blanks after Get-CimInstance.
constexpr char kFixedCommand[] =
    "powershell.exe -Command "
    "\"& {Get-CimInstance  win32_pnpentity | ? name -match 'com\\d' | Select-Object Name}\"";
static_assert(sizeof kFixedCommand - 1 == 107);
constexpr size_t kProgramLength = sizeof "powershell.exe" - 1;

// The same output as PowerShell gives for a machine with two ports.
const std::vector<std::string> kTwoPortsOutput = {
    "", "Name", "----", "Communications Port (COM1)", "USB Serial Port (COM3)", "", ""};
const Adapters kTwoPorts = {{"COM1", "Communications Port"}, {"COM3", "USB Serial Port"}};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST_F(DiscoveryTest, TwoPortMachineGivesItsTwoPorts) {
    EXPECT_EQ(discover(kTwoPortsOutput), kTwoPorts);
}

// The command processor may hand on the program as a full path, quoted or not; what PowerShell
// reads is the rest of the line, which must be the fixed text unchanged.
TEST_F(DiscoveryTest, PowerShellReceivesTheFixedCommand) {
    discover(kTwoPortsOutput);
    const auto received = standIn.ReceivedCommandLine();
    ASSERT_TRUE(received.has_value()) << "the stand-in did not run";
    const std::string arguments(kFixedCommand + kProgramLength);
    ASSERT_GT(received->size(), arguments.size());
    const size_t programEnd = received->size() - arguments.size();
    EXPECT_EQ(received->substr(programEnd), arguments);
    std::string program = lowerCase(received->substr(0, programEnd));
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"') {
        program = program.substr(1, program.size() - 2);
    }
    ASSERT_GE(program.size(), kProgramLength);
    EXPECT_EQ(program.substr(program.size() - kProgramLength), "powershell.exe");
    EXPECT_TRUE(program.size() == kProgramLength ||
                program[program.size() - kProgramLength - 1] == '\\')
        << program;
}

struct LineCase {
    const char* name;
    std::vector<std::string> lines;
    Adapters expected;
    int exitStatus = 0;
};

void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.name;
}

class LineRulesTest : public DiscoveryTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LineRulesTest, FreshPortKeepsTheLinesThatNameAPort) {
    EXPECT_EQ(discover(GetParam().lines, GetParam().exitStatus), GetParam().expected);
}

const LineCase kLineCases[] = {
    {"PortAlone", {"(COM7)"}, {{"COM7", ""}}},
    {"OneCharacterBeforePort", {"X(COM8)"}, {{"COM8", ""}}},
    {"NoBlankBeforePortDropsLastCharacter", {"Port(COM9)"}, {{"COM9", "Por"}}},
    {"TwoPortPartsGiveTheFirst", {"X (COM3) Y (COM4)"}, {{"COM3", "X"}}},
    {"LowerCasePortSkipped", {"Modem (com5)"}, {}},
    {"UnclosedPortSkipped", {"Modem (COM5"}, {}},
    {"PortRunsToTheParenthesis",
     {"Virtual pair (COM10->COM11)"},
     {{"COM10->COM11", "Virtual pair"}}},
    {"SamePortTwiceKeepsTheFirstName", {"First (COM2)", "Second (COM2)"}, {{"COM2", "First"}}},
    {"EmptyOutput", {}, {}},
    {"NoDeviceLines", {"", "Name", "----", "", ""}, {}},
    {"NothingTrimmedAndTailIgnored", {"  Spaced\t (COM6) rev 2"}, {{"COM6", "  Spaced\t"}}},
    {"OtherParenthesesBeforePort", {"Adapter (rev 2) (COM4)"}, {{"COM4", "Adapter (rev 2)"}}},
    {"ClosingParenthesisBeforePort", {"Odd) name (COM12)"}, {{"COM12", "Odd) name"}}},
    {"ZeroByteInNameKept",
     {std::string("Mo\0dem (COM6)", 13)},
     {{"COM6", std::string("Mo\0dem", 6)}}},
    {"FailingPowerShellStillRead", {"Late (COM1)"}, {{"COM1", "Late"}}, 1},
    {"FailingPowerShellWithoutOutput", {}, {}, 1},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineRulesTest, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, QueryTwiceGivesTheSameMap) {
    standIn.Answer(kTwoPortsOutput);
    const AdapterMap* first = query();
    ASSERT_NE(first, nullptr);
    const Adapters once = adaptersOf(*first);
    EXPECT_EQ(query(), first);
    EXPECT_EQ(adaptersOf(*first), once);
    EXPECT_EQ(once, kTwoPorts);
}

TEST_F(DiscoveryTest, LaterDiscoveryAddsPortsButNeverRenamesOne) {
    discover({"First name (COM3)"});
    EXPECT_EQ(discover({"Second name (COM3)", "Other (COM4)"}),
              (Adapters{{"COM3", "First name"}, {"COM4", "Other"}}));
}

TEST_F(DiscoveryTest, OutputWithoutDevicesLeavesEarlierEntries) {
    discover(kTwoPortsOutput);
    EXPECT_EQ(discover({"", "Name", "----"}), kTwoPorts);
    EXPECT_EQ(discover({}, 1), kTwoPorts);
}

// The C run time starts the command processor named by COMSPEC; one that does not exist makes
// the pipe fail to open.
TEST_F(DiscoveryTest, CommandProcessorThatCannotStartThrowsThroughQuery) {
    discover(kTwoPortsOutput);
    const AdapterMap* map = query();
    {
        ScopedEnvironment missing("COMSPEC", "C:\\nowhere\\cmd.exe");
        standIn.Answer({"Never (COM5)"});
        try {
            query();
            ADD_FAILURE() << "Query answered although the command could not start";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "popen() failed!");
        }
    }
    EXPECT_FALSE(standIn.ReceivedCommandLine().has_value());
    EXPECT_EQ(adaptersOf(*map), kTwoPorts);
}

// On a machine of English language, PowerShell's pipe carries OEM code page 437 and the host
// works in ANSI 1252; a name in ASCII passes both ways unchanged, every byte of it.
TEST_F(DiscoveryTest, AsciiNameArrivesByteForByte) {
    std::string ascii;
    for (char c = 1; c < 0x7F; ++c) {
        if (c != '\n' && c != '\r' && c != 0x1A) {  // line ends; Ctrl-Z ends a text-mode pipe
            ascii += c;
        }
    }
    EXPECT_EQ(discover({ascii + " (COM4)"}), (Adapters{{"COM4", ascii}}));
}

// The switch that keeps the command processor out of the current directory while it looks for
// powershell.exe, and the host's state of it before the discovery.
constexpr char kSearchSwitch[] = "NoDefaultCurrentDirectoryInExePath";

struct SwitchCase {
    const char* name;
    std::optional<std::string> earlier;  // none: absent
    bool commandProcessorStarts;
};

void PrintTo(const SwitchCase& row, std::ostream* out) {
    *out << row.name;
}

class SearchSwitchTest : public DiscoveryTest, public testing::WithParamInterface<SwitchCase> {};

// The command sees the switch; afterwards the host's environment is exactly what it was, also
// when the command processor cannot start and Query throws.
TEST_P(SearchSwitchTest, CommandSeesTheSwitchAndTheHostKeepsItsEnvironment) {
    ScopedEnvironment earlier(kSearchSwitch, GetParam().earlier);
    std::optional<ScopedEnvironment> missingProcessor;
    if (!GetParam().commandProcessorStarts) {
        missingProcessor.emplace("COMSPEC", "C:\\nowhere\\cmd.exe");
    }
    standIn.Answer({"Adapter (COM2)"});
    const std::string before = EnvironmentLines();
    if (GetParam().commandProcessorStarts) {
        EXPECT_NE(query(), nullptr);
        const auto received = standIn.ReceivedEnvironment();
        ASSERT_TRUE(received.has_value()) << "the stand-in did not run";
        EXPECT_NE(("\n" + *received).find("\n" + std::string(kSearchSwitch) + "="),
                  std::string::npos)
            << *received;
    } else {
        EXPECT_THROW(query(), std::runtime_error);
    }
    EXPECT_EQ(EnvironmentLines(), before);
    EXPECT_EQ(ScopedEnvironment::Read(kSearchSwitch), GetParam().earlier);
}

const SwitchCase kSwitchCases[] = {
    {"Absent", std::nullopt, true},
    {"SetByTheHost", "host's own", true},
    {"SetEmpty", "", true},
    {"AbsentAndQueryThrows", std::nullopt, false},
    {"SetAndQueryThrows", "host's own", false},
};

INSTANTIATE_TEST_SUITE_P(Switch, SearchSwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GetAdapterList and CreateAdaptersList belong to the Win32 port itself, not to the host's
// interface: this test makes the port directly.
TEST(AdapterListTest, GetAnswersTheMapWithoutDiscoveryCreateDiscoversAgain) {
    PowerShellStandIn standIn;
    pugg::Kernel kernel;
    ComPort port(kernel);
    EXPECT_TRUE(port.GetAdapterList().empty());
    standIn.Answer({"First (COM1)"});
    auto* queried = static_cast<ComPort::AdapterMap*>(port.Query(nullptr));

    standIn.Answer({"Second (COM2)"});
    ComPort::AdapterMap& current = port.GetAdapterList();
    EXPECT_EQ(&current, queried);
    EXPECT_FALSE(standIn.ReceivedCommandLine().has_value());
    EXPECT_EQ(adaptersOf(current), (Adapters{{"COM1", "First"}}));

    ComPort::AdapterMap& created = port.CreateAdaptersList();
    EXPECT_EQ(&created, queried);
    EXPECT_TRUE(standIn.ReceivedCommandLine().has_value());
    EXPECT_EQ(adaptersOf(created), (Adapters{{"COM1", "First"}, {"COM2", "Second"}}));
}

}  // namespace
