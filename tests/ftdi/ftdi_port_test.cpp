// The device operations of FtdiPort, before a probe and on the converter a probe opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/ftdi/ftdi_test_support.h"

namespace {

using Calls = std::vector<std::string>;

// A device operation, given an out-count for the transfers.
struct Operation {
    const char* name;
    const char* function;  // the library function it calls
    // Operations that move no data ignore the pointer, which leaves the caller's count as it was.
    std::function<bool(FtdiPort&, unsigned int*)> run;
};

// Write sends from this buffer and Read may overwrite it, so it is not const and no test relies on
// its contents.
unsigned char buffer[8] = {1, 2, 3, 4};

const Operation kOperations[] = {
    {"Init", "FT_SetLatencyTimer",
     [](FtdiPort& port, unsigned int*) { return port.Init("COM3", ""); }},
    {"Write", "FT_Write",
     [](FtdiPort& port, unsigned int* count) { return port.Write(buffer, 4, count); }},
    {"Read", "FT_Read",
     [](FtdiPort& port, unsigned int* count) { return port.Read(buffer, 4, count); }},
    {"Purge", "FT_Purge", [](FtdiPort& port, unsigned int*) { return port.Purge(); }},
    {"SetTimeout", "FT_SetTimeouts",
     [](FtdiPort& port, unsigned int*) { return port.SetTimeout(100); }},
    {"SetBaudRate", "FT_SetBaudRate",
     [](FtdiPort& port, unsigned int*) { return port.SetBaudRate(115200); }},
    {"SetMode", "FT_SetDataCharacteristics",
     [](FtdiPort& port, unsigned int*) { return port.SetMode(8, 'N', 1); }},
};

// Every operation answers false, calls nothing and leaves its out-count and the time-out.
void expectEveryOperationRefused(FtdiPort& port, Ftd2xxStandin& standin) {
    // A failed probe may already have logged calls, so the log is compared with this snapshot and
    // not with an empty list.
    const Calls before = standin.log();
    for (const Operation& operation : kOperations) {
        // 77 is a marker: a refused transfer that reset its count to 0 would show up.
        unsigned int count = 77;
        EXPECT_FALSE(operation.run(port, &count)) << operation.name;
        EXPECT_EQ(count, 77u) << operation.name;
    }
    // The table's SetTimeout(100) must not be stored when refused. This expects 0, so the helper
    // suits only ports whose time-out was never set.
    EXPECT_EQ(port.GetTimeout(), 0u);
    EXPECT_EQ(standin.log(), before);
}

using FtdiWithoutDevice = FtdiFixture;

TEST_F(FtdiWithoutDevice, OperationsBeforeAnyProbeAreRefused) {
    expectEveryOperationRefused(port, standin);
}

TEST_F(FtdiWithoutDevice, OperationsAfterAFailedProbeAreRefused) {
    // The only converter sits on COM port 4 while the command line asks for com3, so the probe
    // finds no match.
    standin.attach({4});
    commandLine({"-p", "com3"});
    ASSERT_FALSE(port.CheckValid(kernel));
    expectEveryOperationRefused(port, standin);
    expectLibraryReleasedByClose();
}

// A port whose probe opened the converter on COM port 3, presented as dev0.
class FtdiOpen : public FtdiFixture {
  protected:
    void SetUp() override {
        FtdiFixture::SetUp();
        standin.attach({3});
        commandLine({"-p", "com3"});
        ASSERT_TRUE(port.CheckValid(kernel));
        // Taken last, so that calls() leaves out everything the probe itself logged.
        probeCalls = standin.log().size();
    }

    // The library calls after the first `count` ones.
    Calls callsAfter(size_t count) {
        // The copy gives both iterators one container to point into. The count must not exceed the
        // log's size, or the range is invalid.
        Calls all = standin.log();
        return Calls(all.begin() + static_cast<long>(count), all.end());
    }
    // The library calls since the probe.
    Calls calls() { return callsAfter(probeCalls); }

    // How often the function has been called in this process.
    uint32_t callsOf(const std::string& function) {
        const Calls log = standin.log();
        return static_cast<uint32_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& call) {
                // Including the parenthesis matches the whole name: "FT_Write(dev0,10)" counts for
                // FT_Write, while a longer name with the same beginning would not.
                return call.compare(0, function.size() + 1, function + "(") == 0;
            }));
    }

    size_t probeCalls = 0;
};

TEST_F(FtdiOpen, SettingsReachTheDeviceUnchanged) {
    EXPECT_TRUE(port.Init("ignored", "ignored too"));
    EXPECT_TRUE(port.SetBaudRate(12345));
    EXPECT_TRUE(port.Purge());
    EXPECT_TRUE(port.IsLowLatency());
    EXPECT_EQ(port.Query(nullptr), nullptr);
    // The list is exact, so it also shows that IsLowLatency and Query call nothing in the library
    // and that Init's two texts never reach it.
    EXPECT_EQ(calls(), (Calls{"FT_SetLatencyTimer(dev0,0)", "FT_SetBaudRate(dev0,12345)",
                              "FT_Purge(dev0,3)"}));
}

TEST_F(FtdiOpen, SetModeCodes) {
    struct Mode {
        uint32_t byteSize, parity, stopBits;
        const char* call;
    };
    // The library takes stop bits before parity, the reverse of SetMode. Only 'O' and 'E' give
    // parity 1 and 2, and only 2 gives stop code 2; other values become 0. The last row shows
    // where wide values are cut: byte size 0x107 arrives as 7, but parity 0x145 is not taken for
    // 'E', nor stop bits 0x102 for 2.
    const Mode modes[] = {
        {8, 'N', 1, "FT_SetDataCharacteristics(dev0,8,0,0)"},
        {8, 'O', 1, "FT_SetDataCharacteristics(dev0,8,0,1)"},
        {8, 'E', 1, "FT_SetDataCharacteristics(dev0,8,0,2)"},
        {8, 'o', 0, "FT_SetDataCharacteristics(dev0,8,0,0)"},
        {8, 'e', 2, "FT_SetDataCharacteristics(dev0,8,2,0)"},
        {7, 'E', 2, "FT_SetDataCharacteristics(dev0,7,2,2)"},
        {5, 'M', 3, "FT_SetDataCharacteristics(dev0,5,0,0)"},
        {0x107, 0x100 + 'E', 0x102, "FT_SetDataCharacteristics(dev0,7,0,0)"},
    };
    for (const Mode& mode : modes) {
        const size_t before = standin.log().size();
        EXPECT_TRUE(port.SetMode(mode.byteSize, mode.parity, mode.stopBits));
        // Fatal on purpose: without a new entry, back() would show the call of an earlier row.
        ASSERT_EQ(standin.log().size(), before + 1);
        EXPECT_EQ(standin.log().back(), mode.call);
    }
}

TEST_F(FtdiOpen, FailingCallAnswersFalseAndKeepsTheDeviceOpen) {
    for (const Operation& operation : kOperations) {
        // The number picks a call by its position among all calls of that function, so 1 hits the
        // first and the repeat below succeeds.
        standin.fail(operation.function, 1);
        unsigned int count = 0;
        EXPECT_FALSE(operation.run(port, &count)) << operation.name;
        EXPECT_TRUE(operation.run(port, &count)) << operation.name << " after the failure";
    }
    EXPECT_TRUE(standin.isOpen(0));
}

TEST_F(FtdiOpen, SetTimeoutProgramsReadAndWriteOnlyOnChange) {
    EXPECT_TRUE(port.SetTimeout(100));
    EXPECT_EQ(port.GetTimeout(), 100u);
    EXPECT_TRUE(port.SetTimeout(100));
    EXPECT_TRUE(port.SetTimeout(250));
    EXPECT_TRUE(port.SetTimeout(250));
    // Four requests make two calls, because repeating the current value is answered without the
    // library. Each call carries the value twice, for reading and for writing.
    EXPECT_EQ(calls(), (Calls{"FT_SetTimeouts(dev0,100,100)", "FT_SetTimeouts(dev0,250,250)"}));
}

TEST_F(FtdiOpen, FailedSetTimeoutKeepsTheValueAndIsProgrammedAgain) {
    standin.fail("FT_SetTimeouts", 1);
    EXPECT_FALSE(port.SetTimeout(100));
    // The requested value is kept although the device refused it. The port must therefore remember
    // separately whether the device has it, or the retry would be taken for a repeat and skipped.
    EXPECT_EQ(port.GetTimeout(), 100u);
    EXPECT_TRUE(port.SetTimeout(100));
    EXPECT_EQ(calls(), (Calls{"FT_SetTimeouts(dev0,100,100)", "FT_SetTimeouts(dev0,100,100)"}));
}

TEST_F(FtdiOpen, NewProbeProgramsTheTimeoutAgain) {
    ASSERT_TRUE(port.SetTimeout(100));
    ASSERT_TRUE(port.Close());
    EXPECT_EQ(port.GetTimeout(), 100u);
    ASSERT_TRUE(port.CheckValid(kernel));
    // Taken after the second probe, so only SetTimeout's call is compared. The stored 100 outlives
    // Close, but the newly opened device has not received it.
    const size_t before = standin.log().size();
    EXPECT_TRUE(port.SetTimeout(100));
    EXPECT_EQ(callsAfter(before), Calls{"FT_SetTimeouts(dev0,100,100)"});
}

TEST_F(FtdiOpen, CloseTwice) {
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(calls(), Calls{"FT_Close(dev0)"});
    EXPECT_FALSE(standin.isOpen(0));
    expectEveryOperationRefused(port, standin);
    // Comes after the last look at the log. The library being unmapped afterwards shows that the
    // closed port keeps no hold on it.
    standin.release();
    EXPECT_FALSE(ftd2xxMapped());
}

TEST_F(FtdiOpen, CloseForgetsTheDeviceEvenWhenClosingFails) {
    standin.fail("FT_Close");
    // Close answers true even though FT_Close fails, and the device is forgotten, so the Purge
    // below is refused without a library call.
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Purge());
    EXPECT_EQ(calls(), Calls{"FT_Close(dev0)"});
}

// A transfer of ten bytes in calls that each move at most their limit.
struct Transfer {
    const char* name;
    uint32_t length;
    // Caps for successive calls; once the list is used up, a call moves all it is offered. With
    // {3, 4}, ten bytes go as 3, 4 and 3.
    std::vector<uint32_t> limits;
    uint32_t failingCall;  // 0: none
    bool succeeds;
    // The total the out-count must report, also when the transfer fails midway.
    uint32_t moved;
    // Each offer is the length less what has moved so far: 10, then 7 after three bytes, then 3
    // after four more.
    std::vector<uint32_t> offered;  // the count each library call was offered
};

std::vector<unsigned char> tenBytes() {
    std::vector<unsigned char> bytes(10);
    // The bytes run from 0xA0 to 0xA9, all different, so a part sent twice or out of order is
    // noticed.
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(0xA0));
    return bytes;
}

Calls offeredCalls(const char* function, const std::vector<uint32_t>& offered) {
    Calls calls;
    for (uint32_t count : offered) {
        calls.push_back(std::string(function) + "(dev0," + std::to_string(count) + ")");
    }
    return calls;
}

TEST_F(FtdiOpen, WritesAddUp) {
    // A write must move everything to succeed. When a call takes 0 bytes it ends with false and a
    // count of 3, and the unused cap of 7 would expose a further attempt.
    const Transfer writes[] = {
        {"CountZeroCallsNothing", 0, {}, 0, true, 0, {}},
        {"AllAtOnce", 10, {}, 0, true, 10, {10}},
        {"InParts", 10, {3, 4}, 0, true, 10, {10, 7, 3}},
        {"FailingCallKeepsTheCountBefore", 10, {3}, 2, false, 3, {10, 7}},
        {"CallTakingNothingEndsTheWrite", 10, {3, 0, 7}, 0, false, 3, {10, 7}},
    };
    const std::vector<unsigned char> data = tenBytes();
    for (const Transfer& write : writes) {
        SCOPED_TRACE(write.name);
        const std::vector<unsigned char> sentBefore = standin.sent();
        const size_t before = standin.log().size();
        standin.limit("FT_Write", write.limits);
        if (write.failingCall != 0) {
            // Calls of earlier rows count too: the first three rows make 0, 1 and 3 calls, so the
            // failing row's second call is the sixth FT_Write.
            standin.fail("FT_Write", callsOf("FT_Write") + write.failingCall);
        }
        unsigned int sent = 77;
        EXPECT_EQ(port.Write(data.data(), write.length, &sent), write.succeeds);
        EXPECT_EQ(sent, write.moved);
        EXPECT_EQ(callsAfter(before), offeredCalls("FT_Write", write.offered));
        std::vector<unsigned char> expected = sentBefore;
        expected.insert(expected.end(), data.begin(), data.begin() + write.moved);
        EXPECT_EQ(standin.sent(), expected);
    }
}

TEST_F(FtdiOpen, ReadsAddUp) {
    // Reads differ from writes in two ways: a count of zero still makes one call, and a call
    // delivering nothing ends the read with success, since a short answer is no error.
    const Transfer reads[] = {
        {"CountZeroMakesOneCall", 0, {}, 0, true, 0, {0}},
        {"AllAtOnce", 10, {}, 0, true, 10, {10}},
        {"InParts", 10, {3, 4}, 0, true, 10, {10, 7, 3}},
        {"EndsOnACallDeliveringNothing", 10, {3, 0}, 0, true, 3, {10, 7}},
        {"FailingCallKeepsTheCountBefore", 10, {3}, 2, false, 3, {10, 7}},
    };
    const std::vector<unsigned char> answer = tenBytes();
    for (const Transfer& read : reads) {
        SCOPED_TRACE(read.name);
        standin.answer(answer);
        const size_t before = standin.log().size();
        standin.limit("FT_Read", read.limits);
        if (read.failingCall != 0) {
            // The draining reads at the end of each row are logged as well, so the position is
            // computed from the log.
            standin.fail("FT_Read", callsOf("FT_Read") + read.failingCall);
        }
        std::vector<unsigned char> received(10, 0);
        unsigned int count = 77;
        EXPECT_EQ(port.Read(received.data(), read.length, &count), read.succeeds);
        EXPECT_EQ(count, read.moved);
        EXPECT_EQ(callsAfter(before), offeredCalls("FT_Read", read.offered));
        EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + read.moved, received.begin()));
        // Drain what this case left, so the next starts on a fresh answer.
        standin.limit("FT_Read", {});
        std::vector<unsigned char> rest(10);
        unsigned int drained = 0;
        // After a row that took three bytes, this read gets the other seven, then asks for three
        // more and stops when nothing comes.
        ASSERT_TRUE(port.Read(rest.data(), 10, &drained));
    }
}

TEST_F(FtdiOpen, ReadStopsShortWhenTheAnswerEnds) {
    standin.answer({1, 2, 3, 4});
    unsigned char received[10] = {};
    unsigned int count = 0;
    EXPECT_TRUE(port.Read(received, 10, &count));
    EXPECT_EQ(count, 4u);
    // The first call delivers four of ten bytes; the second, offered the remaining six, delivers
    // none and ends the read.
    EXPECT_EQ(calls(), (Calls{"FT_Read(dev0,10)", "FT_Read(dev0,6)"}));
    EXPECT_EQ(std::vector<unsigned char>(received, received + 4),
              (std::vector<unsigned char>{1, 2, 3, 4}));
}

}  // namespace
