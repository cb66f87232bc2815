// How a serial port takes the host's port name and option text: SetName, SetOptions and
// FixBaudrate as every back end inherits them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sblexceptions.h"
#include "link/icomport.h"
#include "tests/support/bare_port.h"

namespace {

// Not a rate that FixBaudrate answers in the tests below, so finding 4242 afterwards proves that
// nothing stored a new one.
constexpr uint32_t kEarlierRate = 4242;
const char* const kEarlierOptions = "earlier,options";

// A port that already holds a rate and an option text, so that a refusal that changes either
// shows.
void GiveEarlierValues(BarePort& port) {
    port.SetUserBaudrate(kEarlierRate);
    // The qualified call bypasses the virtual override, which would look for a rate in front of
    // the comma and refuse "earlier".
    port.ILinkDriver::SetOptions(kEarlierOptions);
}

struct OptionCase {
    std::string text;
    bool accepted;
    uint32_t rate;  // userBaudrate afterwards, when accepted
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing row by its
// option text instead of dumping the struct's bytes.
void PrintTo(const OptionCase& row, std::ostream* out) {
    *out << testing::PrintToString(row.text);
}

class SetOptionsTest : public testing::TestWithParam<OptionCase> {};

// The stored text stays as given even where the rate is adjusted: "115k" leaves the rate 115200
// but the options "115k".
TEST_P(SetOptionsTest, SetsRateAndStoresTextOrRefusesWithCodeOne) {
    const OptionCase& row = GetParam();
    BarePort port;
    GiveEarlierValues(port);
    if (row.accepted) {
        port.SetOptions(row.text);
        EXPECT_EQ(port.GetUserBaudrate(), row.rate);
        EXPECT_EQ(port.GetOptions(), row.text);
        return;
    }
    try {
        port.SetOptions(row.text);
        // FAIL returns from the test body, so the checks after the handler run only when the
        // exception came.
        FAIL() << "accepted";
    } catch (SblException& e) {
        EXPECT_EQ(e.GetLastErrorCode(), SBL_INVALID_ARGUMENT);
    }
    EXPECT_EQ(port.GetUserBaudrate(), kEarlierRate);
    EXPECT_EQ(port.GetOptions(), kEarlierOptions);
}

OptionCase Accepted(const std::string& text, uint32_t rate) {
    return {text, true, rate};
}
OptionCase Refused(const std::string& text) {
    return {text, false, 0};
}

// Only the field before the first comma gives the rate, so "115,1M" is read as 115 and refused. A
// fraction does not count: "460.8K" reads as 460000, which maps to 460800, but "921.6k" reads as
// 921000, which maps to nothing. A leading zero means octal, so "0115200" is 39552.
INSTANTIATE_TEST_SUITE_P(
    OptionTexts, SetOptionsTest,
    testing::Values(Accepted("115200", 115200), Accepted("115k", 115200),
                    Accepted("115.2k", 115200), Accepted("460.8K,8N1", 460800),
                    Accepted("500k", 460800), Accepted("921600", 921600), Accepted("1M", 921600),
                    Accepted("1000k", 921600), Accepted("0x1C200", 115200), Refused("921.6k"),
                    Refused("9600"), Refused("0115200"), Refused("115,1M"), Refused(",115200"),
                    Refused("abc"),
                    // Above 32 bits, and a product that would wrap to exactly 115200.
                    Refused("4294967296"), Refused("214748480k")));

TEST(SetOptions, EmptyTextEmptiesOptionsAndKeepsRate) {
    BarePort port;
    GiveEarlierValues(port);
    port.SetOptions("");
    EXPECT_EQ(port.GetUserBaudrate(), kEarlierRate);
    EXPECT_EQ(port.GetOptions(), "");
}

// SetOptions reaches FixBaudrate and SetUserBaudrate through the object, so a further derived
// class takes part.
class WidePort : public BarePort {
  public:
    // The base class refuses 9600, so accepting it shows that this override was asked.
    uint32_t FixBaudrate(uint32_t rate) override {
        return rate == 9600 ? 9600 : BarePort::FixBaudrate(rate);
    }
    // Records the rate, then delegates, because the base class still has to store what
    // GetUserBaudrate reports.
    uint32_t SetUserBaudrate(uint32_t rate) override {
        stored.push_back(rate);
        return BarePort::SetUserBaudrate(rate);
    }
    std::vector<uint32_t> stored;
};

TEST(SetOptions, CallsOverridesOfFixBaudrateAndSetUserBaudrate) {
    WidePort port;
    port.SetOptions("9600,8N1");
    EXPECT_EQ(port.GetUserBaudrate(), 9600u);
    // Exactly one entry: SetOptions must set the rate once per call.
    EXPECT_EQ(port.stored, std::vector<uint32_t>{9600});
    EXPECT_EQ(port.GetOptions(), "9600,8N1");
}

TEST(SetName, StoresUpperCasedReplacingEarlierName) {
    struct Case {
        std::string text;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"com3", "COM3"},
        {"Com_2.b", "COM_2.B"},
        {"", ""},
        // Bytes above 127 and an embedded NUL are copied unchanged in the "C" locale.
        {"com\xe9\xfc", "COM\xe9\xfc"},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const Case& row : cases) {
        BarePort port;
        // The longer first name would show through if the second call left any of its tail behind.
        port.SetName("AN-EARLIER-AND-LONGER-NAME");
        port.SetName(row.text);
        EXPECT_EQ(port.GetName(), row.stored) << row.text;
    }
}

TEST(FixBaudrate, MapsExactMatchesOntoSupportedRates) {
    const std::vector<std::pair<uint32_t, uint32_t>> mapping = {
        {115000, 115200}, {115200, 115200}, {460000, 460800},  {460800, 460800},
        {500000, 460800}, {921600, 921600}, {1000000, 921600},
    };
    BarePort port;
    for (const auto& [requested, answer] : mapping) {
        EXPECT_EQ(port.FixBaudrate(requested), answer) << requested;
    }
}

TEST(FixBaudrate, RefusesEverythingElseWithCodeOne) {
    std::vector<uint32_t> refused = {0, 9600, 4294967295u};
    for (uint32_t accepted : {115000, 115200, 460000, 460800, 500000, 921600, 1000000}) {
        // Both neighbours of each accepted rate, such as 114999 and 115001, show that matching is
        // exact, with no tolerance or rounding.
        refused.push_back(accepted - 1);
        refused.push_back(accepted + 1);
    }
    BarePort port;
    for (uint32_t rate : refused) {
        try {
            port.FixBaudrate(rate);
            // Unlike FAIL, ADD_FAILURE does not return, so the remaining rates are still tried.
            ADD_FAILURE() << rate << " accepted";
        } catch (SblException& e) {
            EXPECT_EQ(e.GetLastErrorCode(), SBL_INVALID_ARGUMENT) << rate;
        }
    }
}

}  // namespace
