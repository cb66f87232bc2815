// Several FtdiPort objects over the one process-wide converter library: sequences of probes,
// closes and destructions. Only the ports load the library (the test holds no reference of its
// own), so a port left holding a device in a library that is no longer mapped is caught after
// the step that unmapped it, before anything calls into it.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "serial/ftdi.h"
#include "tests/standins/ftd2xx/standin.h"

namespace {

enum class Action { Probe, ProbeWithoutParser, Close, Destroy, Use };

struct Step {
    Action action;
    char port;           // 'A', 'B' or 'C'; made on first use
    const char* wanted;  // Probe: the host's option "p"
    bool answer;         // Probe: what CheckValid answers; Use: whether the port holds a device
};

Step probe(char port, const char* wanted, bool found) {
    return {Action::Probe, port, wanted, found};
}
Step probeWithoutParser(char port) {
    return {Action::ProbeWithoutParser, port, nullptr, false};
}
Step close(char port) {
    return {Action::Close, port, nullptr, false};
}
Step destroy(char port) {
    return {Action::Destroy, port, nullptr, false};
}
Step use(char port, bool holdsDevice) {
    return {Action::Use, port, nullptr, holdsDevice};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    bool mappedAtEnd;  // whether ftd2xx.dll is still in the process after the last step
};

// Converters are attached on COM ports 3, 4 and 5; nothing is on com9.
const Sequence kSequences[] = {
    {"SecondPortOutlivesTheFirstClose",
     {probe('A', "com3", true), probe('B', "com4", true), close('A'), use('B', true),
      use('A', false)},
     true},
    {"NeverProbedPortClosedAndDestroyedBesideAnOpenOne",
     {probe('A', "com3", true), close('C'), destroy('C'), use('A', true)},
     true},
    {"FailedProbeThenAGoodOneOnAnotherPort",
     {probe('A', "com9", false), probe('B', "com4", true), close('A'), use('B', true)},
     true},
    {"FailedProbeThenAGoodOneOnTheSamePort",
     {probe('A', "com9", false), probe('A', "com3", true), use('A', true), close('A')},
     false},
    {"ProbeWithoutParserThenAGoodOne",
     {probeWithoutParser('A'), probe('B', "com3", true), destroy('A'), use('B', true)},
     true},
    {"ProbeOfAConverterAnotherPortHolds",
     {probe('A', "com3", true), probe('B', "com3", false), close('B'), use('A', true)},
     true},
    {"RepeatedProbesLeaveNoExtraReference",
     {probe('A', "com3", true), probe('A', "com3", true), probe('B', "com4", true),
      probe('B', "com4", true), close('A'), use('B', true), close('B')},
     false},
    {"CloseTwiceReleasesOnce",
     {probe('A', "com3", true), probe('B', "com4", true), close('A'), close('A'), use('B', true)},
     true},
    {"ThreePortsClosedOutOfOrder",
     {probe('A', "com3", true), probe('B', "com4", true), probe('C', "com5", true), close('B'),
      use('A', true), use('C', true), destroy('A'), use('C', true), close('C')},
     false},
    {"LastCloseUnloadsAndTheNextProbeLoadsAgain",
     {probe('A', "com3", true), close('A'), probe('B', "com4", true), destroy('A'), use('B', true)},
     true},
    {"PortsThatFoundNothingUnloadOnTheLastClose",
     {probe('A', "com9", false), probe('B', "com9", false), close('B'), use('A', false),
      close('A')},
     false},
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

// Every device operation answers `holdsDevice`: true on the port's device, false at once
// without one.
void expectDeviceOperations(FtdiPort& port, bool holdsDevice) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned int count = 0;
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"Init", [&] { return port.Init("COM3", ""); }},
        {"Write", [&] { return port.Write(bytes, 4, &count); }},
        {"Read", [&] { return port.Read(bytes, 4, &count); }},
        {"Purge", [&] { return port.Purge(); }},
        {"SetTimeout", [&] { return port.SetTimeout(port.GetTimeout() + 1); }},
        {"SetBaudRate", [&] { return port.SetBaudRate(115200); }},
        {"SetMode", [&] { return port.SetMode(8, 'N', 1); }},
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(operation.second(), holdsDevice) << operation.first;
    }
}

class SharedLibrary : public ::testing::TestWithParam<Sequence> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ftd2xxMapped());
        ASSERT_TRUE(SetEnvironmentVariableA("FTD2XX_STANDIN_PORTS", "3,4,5"));
    }
    void TearDown() override { SetEnvironmentVariableA("FTD2XX_STANDIN_PORTS", nullptr); }

    FtdiPort& at(char name) {
        std::unique_ptr<FtdiPort>& port = ports[name];
        if (!port) {
            port = std::make_unique<FtdiPort>();
        }
        return *port;
    }

    void run(const Step& step) {
        SCOPED_TRACE(std::string(1, step.port));
        FtdiPort& port = at(step.port);
        switch (step.action) {
            case Action::Probe: {
                pugg::Kernel kernel;
                const char* words[] = {"sbl.exe", "-p", step.wanted};
                ASSERT_TRUE(addCommandLineParser(kernel)->Parse(3, words));
                EXPECT_EQ(port.CheckValid(kernel), step.answer) << step.wanted;
                markDevice(step.port, step.answer);
                break;
            }
            case Action::ProbeWithoutParser: {
                pugg::Kernel kernel;
                EXPECT_THROW(port.CheckValid(kernel), SblException);
                markDevice(step.port, false);
                break;
            }
            case Action::Close:
                EXPECT_TRUE(port.Close());
                markDevice(step.port, false);
                break;
            case Action::Destroy:
                ports.erase(step.port);
                markDevice(step.port, false);
                break;
            case Action::Use:
                EXPECT_EQ(holding.count(step.port) == 1, step.answer) << "the table disagrees";
                expectDeviceOperations(port, step.answer);
                break;
        }
    }

    void markDevice(char port, bool holds) {
        if (holds) {
            holding.insert(port);
        } else {
            holding.erase(port);
        }
    }

    // A port that holds a device needs the library mapped. When it is gone, the ports are
    // abandoned, not destroyed: closing their devices would call into the unmapped library.
    bool libraryThereForTheDevices() {
        if (holding.empty() || ftd2xxMapped()) {
            return true;
        }
        ADD_FAILURE() << "ftd2xx.dll was unloaded under a port that holds a device";
        for (auto& entry : ports) {
            static_cast<void>(entry.second.release());
        }
        ports.clear();
        return false;
    }

    std::map<char, std::unique_ptr<FtdiPort>> ports;
    std::set<char> holding;
};

TEST_P(SharedLibrary, NoPortCallsIntoAnUnloadedLibrary) {
    const Sequence& sequence = GetParam();
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        run(sequence.steps[i]);
        if (!libraryThereForTheDevices()) {
            return;
        }
    }
    EXPECT_EQ(ftd2xxMapped(), sequence.mappedAtEnd);
    ports.clear();
    EXPECT_FALSE(ftd2xxMapped()) << "the library outlives every port";
}

INSTANTIATE_TEST_SUITE_P(Ftdi, SharedLibrary, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
