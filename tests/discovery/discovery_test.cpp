// Serial adapter discovery: Query of the real libuart.dll's port runs PowerShell through the
// command processor and reads the COM ports out of its output. The powershell.exe stand-in
// plays PowerShell, printing the device lines each test chooses.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "serial/comport_win.h"
#include "tests/standins/powershell/powershell_standin.h"
#include "tests/support/loaded_plugin.h"

namespace {

// The map type behind the pointer that Query answers, as the host reads it.
using AdapterMap = std::unordered_map<std::string, IComPort::adapter_props_t>;

// Port name to description, ordered, for comparing and printing.
using Adapters = std::map<std::string, std::string>;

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

// Every entry's key is its port.
Adapters adaptersOf(const AdapterMap& map) {
    Adapters adapters;
    for (const auto& [key, props] : map) {
        EXPECT_EQ(props.port, key);
        adapters[key] = props.description;
    }
    return adapters;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class DiscoveryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded);
        port = plugin.port();
        ASSERT_NE(port, nullptr);
    }

    const AdapterMap* query() { return static_cast<const AdapterMap*>(port->Query(nullptr)); }

    Adapters discover(const std::vector<std::string>& lines, int exitStatus = 0) {
        standIn.Answer(lines, exitStatus);
        const AdapterMap* map = query();
        EXPECT_NE(map, nullptr);
        return map == nullptr ? Adapters() : adaptersOf(*map);
    }

    PowerShellStandIn standIn;
    LoadedPlugin plugin;
    IComPort* port = nullptr;
};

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
