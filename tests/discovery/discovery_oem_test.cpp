// Adapter names on a machine of French language: PowerShell writes into the pipe in the OEM
// code page 850 (the test process has no console), while every text of the host is in the
// ANSI code page 1252. Query must hand the host the names in 1252. The powershell.exe stand-in
// prints the 850 bytes that PowerShell would.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/discovery/discovery_fixture.h"

namespace {

struct NameCase {
    const char* name;
    std::string oemLine;   // as PowerShell prints it, code page 850
    std::string ansiName;  // what the host must read, code page 1252
};

void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

class OemNamesTest : public DiscoveryTest, public testing::WithParamInterface<NameCase> {
  protected:
    void SetUp() override {
        // The code pages of French or German Windows; under Wine, LC_ALL=fr_FR.UTF-8 gives them.
        const UINT console = GetConsoleOutputCP();
        ASSERT_EQ(console != 0 ? console : GetOEMCP(), 850u) << "needs a French or German locale";
        ASSERT_EQ(GetACP(), 1252u) << "needs a French or German locale";
        DiscoveryTest::SetUp();
    }
};

TEST_P(OemNamesTest, HostReadsTheNameInItsAnsiCodePage) {
    EXPECT_EQ(discover({GetParam().oemLine}), (Adapters{{"COM3", GetParam().ansiName}}));
}

const NameCase kNameCases[] = {
    {"French", "P\x82riph\x82rique s\x82rie USB (COM3)", "P\xE9riph\xE9rique s\xE9rie USB"},
    {"German",
     "Ger\x84t f\x81r serielle Schnittstelle, Gr\x94\xE1"
     "e \x9A\x99 (COM3)",
     "Ger\xE4t f\xFCr serielle Schnittstelle, Gr\xF6\xDF"
     "e \xDC\xD6"},
    // Dotless i, a shade and a box line have no form in 1252: each becomes the default
    // character, not a look-alike such as "i", the broken bar or "-".
    {"WithoutAnsiFormBecomesTheDefaultCharacter", "Port \xD5\xB0\xC4 \x9B (COM3)", "Port ??? \xF8"},
    {"AsciiUnchanged", "USB Serial Port #2 [v1.0] (COM3)", "USB Serial Port #2 [v1.0]"},
};

INSTANTIATE_TEST_SUITE_P(Names, OemNamesTest, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the console's output code page for the object's lifetime, then puts the earlier one back.
class ConsoleOutputCodePage {
  public:
    explicit ConsoleOutputCodePage(UINT codePage) : earlier_(GetConsoleOutputCP()) {
        applied = SetConsoleOutputCP(codePage) != 0;
    }
    ~ConsoleOutputCodePage() { SetConsoleOutputCP(earlier_); }
    ConsoleOutputCodePage(const ConsoleOutputCodePage&) = delete;
    ConsoleOutputCodePage& operator=(const ConsoleOutputCodePage&) = delete;

    bool applied = false;

  private:
    UINT earlier_;
};

// With a console, the pipe carries the console's output code page, not the OEM one: under 437
// the byte 0x9B is the cent sign (0xA2 in 1252), under 850 it would be o with stroke (0xF8).
// CTest runs this case under a terminal as well (discovery_oem_test.console), where
// UART_NEEDS_CONSOLE makes a missing console a failure instead of a skip.
TEST_F(DiscoveryTest, ConsoleOutputCodePageRulesOverTheOemCodePage) {
    if (GetConsoleOutputCP() == 0) {
        if (std::getenv("UART_NEEDS_CONSOLE") != nullptr) {
            FAIL() << "this process has no console";
        }
        GTEST_SKIP() << "this process has no console";
    }
    ConsoleOutputCodePage usEnglish(437);
    ASSERT_TRUE(usEnglish.applied);
    EXPECT_EQ(discover({"Prix \x9B (COM6)"}), (Adapters{{"COM6", "Prix \xA2"}}));
}

}  // namespace
