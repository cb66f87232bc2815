// Opening a port the way uartlink does, through the real libuart.dll loaded from beside the
// program, on the rig's cables: settings applied, failures in words, the port closed after use.
#include <gtest/gtest.h>

#include <string>

#include "host/uartlink/failure.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/uart_plugin.h"
#include "tests/support/cable_view.h"
#include "tests/support/peer_port.h"
#include "tests/support/recording_logger.h"

namespace {

class PortSetup : public ::testing::Test {
  protected:
    // The failure that opening `value` ends with.
    ToolFailure failureOf(const std::string& value) {
        try {
            OpenPort open(port, parsePortSpec(value), 100);
        } catch (const ToolFailure& failure) {
            return failure;
        }
        return ToolFailure(kExitOk, "opened");
    }

    pugg::Kernel kernel;
    IComPort& port = loadUartPort(kernel);
    RecordingLogger logger;
};

}  // namespace

TEST_F(PortSetup, RateFrameAndTimeoutAreAppliedAndThePortClosedAfterUse) {
    port.logger = &logger;
    {
        OpenPort open(port, parsePortSpec("com7,460.8k,7E2"), 100);
        EXPECT_EQ(port.GetName(), "COM7");
        PeerPort peer(kPeerA, {460800, EVENPARITY, TWOSTOPBITS});
        ASSERT_TRUE(peer.isOpen());
        const unsigned char data[] = {1, 2, 3};
        unsigned int sent = 0;
        ASSERT_TRUE(port.Write(data, 3, &sent));
        EXPECT_EQ(peer.receive(3), (std::vector<unsigned char>{1, 2, 3}));
    }
    port.logger = nullptr;
    const std::vector<std::string> settings(logger.messages.end() - 3, logger.messages.end());
    EXPECT_EQ(settings, (std::vector<std::string>{"s: set baudrate to 460800", "s: set parity to 2",
                                                  "s: set timeout to 100"}));
    HANDLE again = openRaw(kPortA);  // exclusive: opens only when uartlink let go of it
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// Every standard rate reaches the line, also those the plug-in's option text does not take; the
// cable reads back what the port applied.
TEST_F(PortSetup, EveryStandardRateIsAppliedToTheLine) {
    struct Case {
        const char* written;
        const char* speed;
        const char* parity;
    };
    const Case cases[] = {
        {"1200", "1200", "none"},     {"2.4k", "2400", "none"},   {"4800", "4800", "none"},
        {"9.6k,8E1", "9600", "even"}, {"19200", "19200", "none"}, {"38400,8O1", "38400", "odd"},
        {"57.6k", "57600", "none"},   {"115k", "115200", "none"}, {"230400", "230400", "none"},
        {"460.8k", "460800", "none"}, {"1M", "921600", "none"},
    };
    for (const Case& c : cases) {
        OpenPort open(port, parsePortSpec(std::string("COM7,") + c.written), 100);
        CableView::Status status =
            CableView::waitFor({{"a.speed", c.speed}, {"a.parity", c.parity}});
        EXPECT_EQ(status["a.speed"], c.speed) << c.written;
        EXPECT_EQ(status["a.parity"], c.parity) << c.written;
    }
}

TEST_F(PortSetup, FailuresSayWhichPortAndWhy) {
    struct Case {
        const char* value;
        ExitCode code;
        const char* words;
    };
    const Case cases[] = {
        {"COM7,9601", kExitUsage, "-p COM7,9601: the baud rate must be one of 1200, 2400"},
        {"COM7,fast", kExitUsage, "the baud rate must be one of"},
        {"COM7,1843200", kExitUsage, "the baud rate must be one of"},
        {"COM5", kExitPort, "cannot open port COM5: no such port"},
        {"COM11", kExitPort, "cannot open port COM11: not a serial line"},
    };
    for (const Case& c : cases) {
        const ToolFailure failure = failureOf(c.value);
        EXPECT_EQ(failure.code(), c.code) << c.value;
        EXPECT_NE(std::string(failure.what()).find(c.words), std::string::npos)
            << c.value << ": " << failure.what();
    }
}
