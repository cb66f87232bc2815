// The probe: the converter found by the COM port that the host's option "p" names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/ftdi/ftdi_test_support.h"

namespace {

struct Probe {
    const char* name;
    std::vector<const char*> words;  // the host's command line
    std::vector<int32_t> comPorts;   // the attached converters
    std::vector<std::pair<const char*, uint32_t>> failing;
    bool found;
    // Exact log of the probe, in order. A call that is made to fail is logged too, and a converter
    // appears by index in FT_Open but as "dev" plus that index afterwards.
    std::vector<std::string> calls;
    std::vector<bool> open;  // per converter, afterwards
};

// Has to stay above kProbes: both are initialized at run time in order of definition, and the rows
// copy this string.
const std::string kList = "FT_CreateDeviceInfoList()";

// A converter is kept when "com" plus its port number equals the option text before the first
// comma. For "com3" with ports 4 and 3, dev0 gives "com4" and is closed, then dev1 gives "com3"
// and stays open, ending the search.
const Probe kProbes[] = {
    {"OptionWithFurtherFieldsMatches",
     {"-p", "com3,115k,x"},
     {3},
     {},
     true,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)"},
     {true}},
    {"UpperCaseNameMatchesNothing",
     {"-p", "COM3"},
     {3, 4},
     {},
     false,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)", "FT_Open(1)",
      "FT_GetComPortNumber(dev1)", "FT_Close(dev1)"},
     {false, false}},
    {"OptionAbsentMatchesNothing",
     {"-v"},
     {3, 4},
     {},
     false,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)", "FT_Open(1)",
      "FT_GetComPortNumber(dev1)", "FT_Close(dev1)"},
     {false, false}},
    {"NoConverterAttached", {"-p", "com3"}, {}, {}, false, {kList}, {}},
    {"SecondConverterMatches",
     {"-p", "com3"},
     {4, 3},
     {},
     true,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)", "FT_Open(1)",
      "FT_GetComPortNumber(dev1)"},
     {false, true}},
    {"OnlyTheFirstMatchIsOpened",
     {"-p", "com3"},
     {3, 3},
     {},
     true,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)"},
     {true, false}},
    {"BlankAfterTheNumberMatchesNothing",
     {"-p", "com3 ,x"},
     {3},
     {},
     false,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)"},
     {false}},
    {"NegativePortNumberKeepsItsSign",
     {"-p", "com-1"},
     {-1},
     {},
     true,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)"},
     {true}},
    {"FailingDeviceListCountsAsNone",
     {"-p", "com3"},
     {3},
     {{"FT_CreateDeviceInfoList", 1}},
     false,
     {kList},
     {false}},
    {"FailingOpenSkipsTheConverterWithoutClosing",
     {"-p", "com3"},
     {3, 3},
     {{"FT_Open", 1}},
     true,
     {kList, "FT_Open(0)", "FT_Open(1)", "FT_GetComPortNumber(dev1)"},
     {false, true}},
    {"FailingPortNumberClosesTheConverter",
     {"-p", "com3"},
     {3, 3},
     {{"FT_GetComPortNumber", 1}},
     true,
     {kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)", "FT_Open(1)",
      "FT_GetComPortNumber(dev1)"},
     {false, true}},
};

// The parameter interface is added separately because FtdiFixture derives from the plain Test
// class, not from TestWithParam.
class ProbeCase : public FtdiFixture, public ::testing::WithParamInterface<Probe> {};

TEST_P(ProbeCase, OpensOnlyTheMatchingConverter) {
    const Probe& probe = GetParam();
    standin.attach(probe.comPorts);
    for (const auto& failing : probe.failing) {
        standin.fail(failing.first, failing.second);
    }
    commandLine(probe.words);

    EXPECT_EQ(port.CheckValid(kernel), probe.found);
    EXPECT_EQ(standin.log(), probe.calls);
    for (uint32_t i = 0; i < probe.open.size(); ++i) {
        EXPECT_EQ(standin.isOpen(i), probe.open[i]) << "converter " << i;
    }
    // The device kept is the one the probe matched; without one nothing is called.
    EXPECT_EQ(port.Purge(), probe.found);
    // The log runs on from the probe and is not reset, so the expected list is extended by the
    // purge rather than replaced.
    std::vector<std::string> calls = probe.calls;
    if (probe.found) {
        // The index of the row's single open converter: {false, true} gives 1, hence
        // "FT_Purge(dev1,3)".
        auto kept = std::find(probe.open.begin(), probe.open.end(), true) - probe.open.begin();
        calls.push_back("FT_Purge(dev" + std::to_string(kept) + ",3)");
    }
    EXPECT_EQ(standin.log(), calls);
    // Holds for rows without a match as well: a probe that finds nothing still keeps its library
    // reference until Close.
    expectLibraryReleasedByClose();
}

INSTANTIATE_TEST_SUITE_P(Ftdi, ProbeCase, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<Probe>& info) {
                             return std::string(info.param.name);
                         });

using FtdiProbe = FtdiFixture;

TEST_F(FtdiProbe, WithoutParserThrowsPluginNotFoundAndKeepsTheLibrary) {
    standin.attach({3});
    try {
        port.CheckValid(kernel);
        ADD_FAILURE() << "no exception";
    } catch (SblException& error) {
        EXPECT_EQ(error.GetLastErrorCode(), SBL_PLUGIN_NOT_FOUND);
    }
    // The empty log shows that the parser is asked for before any device is listed or opened.
    EXPECT_EQ(standin.log(), std::vector<std::string>{});
    expectLibraryReleasedByClose();
}

TEST_F(FtdiProbe, PortIsTheOptionTextBeforeItsFirstComma) {
    // The text is neither trimmed nor changed in case. A leading comma gives the same empty text
    // as a missing option.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"-p", "com3,115k"}, "com3"}, {{"-p", "COM3"}, "COM3"}, {{"-p", " com3 ,x"}, " com3 "},
        {{"-p", "com3,"}, "com3"},     {{"-p", ",com3"}, ""},    {{"-v"}, ""},
    };
    for (const auto& entry : cases) {
        commandLine(entry.first);
        EXPECT_EQ(port.GetPort(kernel), entry.second);
    }
}

TEST_F(FtdiProbe, ProbeOnAnOpenPortClosesTheHeldDeviceFirst) {
    standin.attach({3});
    commandLine({"-p", "com3"});
    ASSERT_TRUE(port.CheckValid(kernel));
    ASSERT_TRUE(port.CheckValid(kernel));
    EXPECT_EQ(standin.log(), (std::vector<std::string>{
                                 kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)", "FT_Close(dev0)",
                                 kList, "FT_Open(0)", "FT_GetComPortNumber(dev0)"}));
    EXPECT_TRUE(standin.isOpen(0));
    expectLibraryReleasedByClose();  // two probes, one Close: no reference is left behind
}

TEST_F(FtdiProbe, DestructionClosesTheDeviceAndReleasesTheLibrary) {
    standin.attach({3});
    commandLine({"-p", "com3"});
    {
        // A port of its own, so that the scope's end destroys it. The fixture's port never probes
        // here and holds no reference that could keep the library mapped.
        FtdiPort probed;
        ASSERT_TRUE(probed.CheckValid(kernel));
    }
    EXPECT_EQ(standin.log().back(), "FT_Close(dev0)");
    EXPECT_FALSE(standin.isOpen(0));
    standin.release();
    EXPECT_FALSE(ftd2xxMapped());
}

}  // namespace
