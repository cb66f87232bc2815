// The Win32 port of the real libuart.dll, obtained from its factory as the host does, on the
// rig's virtual null-modem cable: the port under test on COM7, the device played on COM8.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/cable_view.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/peer_port.h"
#include "tests/support/recording_logger.h"

namespace {

// The line shows every expected setting in the cable's status (within its time to notice).
void expectLineShows(const CableView::Status& expected) {
    CableView::Status status = CableView::waitFor(expected);
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(status[key], value) << key;
    }
}

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every line starts at the frame a PeerPort takes: Init keeps the driver's settings.
        for (const char* end : {kPortA, kPortB, kPeerB}) {
            ASSERT_TRUE(setPortFrame(end)) << end;
        }
        ASSERT_TRUE(plugin.loaded);
        port = plugin.port();
        ASSERT_NE(port, nullptr);
        port->logger = &sink;
    }

    void openPort() {
        ASSERT_TRUE(port->Init(kPortA, ""));
        sink.messages.clear();
    }

    LoadedPlugin plugin;
    IComPort* port = nullptr;
    RecordingLogger sink;
};

TEST_F(ComPortTest, FirstInitTracesTimeoutThenTheDriversRateAndParity) {
    const DCB before = driverState(kPortA);
    ASSERT_TRUE(port->Init(kPortA, "ignored"));
    const std::vector<std::string> expected = {
        "s: set timeout to 0",
        "s: set baudrate to " + std::to_string(before.BaudRate),
        "s: set parity to " + std::to_string(before.Parity),
    };
    EXPECT_EQ(sink.messages, expected);
    EXPECT_EQ(port->GetTimeout(), 0u);
}

TEST_F(ComPortTest, InitPutsTheLineIntoRawModeWithoutFlowControl) {
    // A line as a terminal program leaves it: line editing, echo and both kinds of flow control.
    ASSERT_TRUE(CableView::command("mode a cooked"));
    expectLineShows({{"a.mode", "cooked"}, {"a.crtscts", "1"}, {"a.ixon", "1"}, {"a.ixoff", "1"}});
    openPort();
    expectLineShows({{"a.mode", "raw"},
                     {"a.crtscts", "0"},
                     {"a.ixon", "0"},
                     {"a.ixoff", "0"},
                     {"a.stop", "1"}});
}

TEST_F(ComPortTest, ExchangesDataBothWaysAndTracesIt) {
    openPort();
    PeerPort peer(kPeerA);
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(port->SetTimeout(1000));

    const std::vector<unsigned char> outgoing = testPattern(300, 1);
    unsigned int sent = 12345;
    ASSERT_TRUE(port->Write(outgoing.data(), outgoing.size(), &sent));
    EXPECT_EQ(sent, outgoing.size());
    EXPECT_EQ(peer.receive(outgoing.size()), outgoing);

    const std::vector<unsigned char> incoming = testPattern(200, 99);
    ASSERT_TRUE(peer.send(incoming));
    std::vector<unsigned char> buffer(incoming.size());
    unsigned int received = 12345;
    ASSERT_TRUE(port->Read(buffer.data(), buffer.size(), &received));
    EXPECT_EQ(received, incoming.size());
    EXPECT_EQ(buffer, incoming);

    ASSERT_EQ(sink.bytes.size(), 2u);
    EXPECT_EQ(sink.bytes[0].prefix, "st:");
    EXPECT_EQ(sink.bytes[0].data, outgoing);
    EXPECT_EQ(sink.bytes[1].prefix, "sr:");
    EXPECT_EQ(sink.bytes[1].data, incoming);
}

TEST_F(ComPortTest, ShortReadEndsAfterTheTimeoutWithWhatCame) {
    openPort();
    PeerPort peer(kPeerA);
    ASSERT_TRUE(port->SetTimeout(300));
    const std::vector<unsigned char> ten = testPattern(10, 5);
    ASSERT_TRUE(peer.send(ten));

    std::vector<unsigned char> buffer(20, 0);
    unsigned int received = 0;
    ASSERT_TRUE(port->Read(buffer.data(), 20, &received));
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 10), ten);
    ASSERT_EQ(sink.bytes.size(), 1u);
    EXPECT_EQ(sink.bytes[0].data, ten);
}

TEST_F(ComPortTest, ReadWithTimeoutZeroWaitsForTheWholeCount) {
    openPort();  // Init leaves the time-out at 0
    PeerPort peer(kPeerA);
    const std::vector<unsigned char> data = testPattern(5, 40);
    // Gaps longer than the 200 ms between-bytes limit end each read call early; the port
    // keeps reading until every byte has come.
    std::thread slowDevice([&] {
        for (unsigned char byte : data) {
            Sleep(350);
            peer.send({byte});
        }
    });
    std::vector<unsigned char> buffer(data.size());
    unsigned int received = 0;
    const bool ok = port->Read(buffer.data(), buffer.size(), &received);
    slowDevice.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(received, data.size());
    EXPECT_EQ(buffer, data);
}

TEST_F(ComPortTest, ZeroCountTransfersSucceedAndTraceNoBytes) {
    openPort();
    ASSERT_TRUE(port->SetTimeout(100));
    unsigned char byte = 0;
    unsigned int sent = 7;
    unsigned int received = 7;
    EXPECT_TRUE(port->Write(&byte, 0, &sent));
    EXPECT_TRUE(port->Read(&byte, 0, &received));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
    ASSERT_EQ(sink.bytes.size(), 2u);
    EXPECT_EQ(sink.bytes[0].prefix, "st:");
    EXPECT_TRUE(sink.bytes[0].data.empty());
    EXPECT_EQ(sink.bytes[1].prefix, "sr:");
    EXPECT_TRUE(sink.bytes[1].data.empty());
}

TEST_F(ComPortTest, NoSinkMeansNoTracing) {
    port->logger = nullptr;
    ASSERT_TRUE(port->Init(kPortA, ""));
    PeerPort peer(kPeerA);
    const std::vector<unsigned char> data = testPattern(16, 3);
    unsigned int sent = 0;
    EXPECT_TRUE(port->Write(data.data(), data.size(), &sent));
    EXPECT_EQ(peer.receive(data.size()), data);
    EXPECT_TRUE(port->SetBaudRate(115200));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(sink.bytes.empty());
}

TEST_F(ComPortTest, SetBaudRateAppliesTheRateToTheLine) {
    openPort();
    // From 9600 on, so that every rate below changes what the line shows.
    ASSERT_TRUE(port->SetBaudRate(9600));
    expectLineShows({{"a.speed", "9600"}});
    for (uint32_t rate : {115200u, 460800u, 921600u, 9600u}) {
        sink.messages.clear();
        EXPECT_TRUE(port->SetBaudRate(rate));
        EXPECT_EQ(sink.messages,
                  std::vector<std::string>{"s: set baudrate to " + std::to_string(rate)});
        expectLineShows({{"a.speed", std::to_string(rate)}});
    }
}

TEST_F(ComPortTest, SetModeAppliesFrameAndTracesTheParityCode) {
    struct Case {
        uint32_t byteSize;
        char parity;
        uint32_t stopBits;
        int parityCode;
        BYTE stopCode;
    };
    const Case cases[] = {
        {8, 'N', 1, NOPARITY, ONESTOPBIT},  {8, 'E', 2, EVENPARITY, TWOSTOPBITS},
        {8, 'O', 1, ODDPARITY, ONESTOPBIT}, {8, 'e', 0, ODDPARITY, TWOSTOPBITS},
        {8, 'n', 1, ODDPARITY, ONESTOPBIT}, {8, 'X', 3, ODDPARITY, TWOSTOPBITS},
    };
    openPort();
    for (const Case& c : cases) {
        sink.messages.clear();
        EXPECT_TRUE(port->SetMode(c.byteSize, c.parity, c.stopBits)) << c.parity;
        EXPECT_EQ(sink.messages,
                  std::vector<std::string>{"s: set parity to " + std::to_string(c.parityCode)});
        // Read back by the cable. A pty keeps no data-bit count and no parity bit, but shows
        // parity checking and its kind (the whole frame as passed is checked in the seam tests).
        SCOPED_TRACE(std::string(1, c.parity) + std::to_string(c.stopBits));
        expectLineShows({{"a.stop", c.stopCode == TWOSTOPBITS ? "2" : "1"},
                         {"a.parity", c.parityCode == NOPARITY     ? "none"
                                      : c.parityCode == EVENPARITY ? "even"
                                                                   : "odd"}});
    }
}

TEST_F(ComPortTest, SetModeRefusedByTheDriverTracesFailureAndKeepsThePortOpen) {
    openPort();
    EXPECT_FALSE(port->SetMode(9, 'N', 1));
    EXPECT_FALSE(port->SetMode(3, 'E', 1));
    EXPECT_EQ(sink.messages,
              (std::vector<std::string>{"s: failed set parity to 0", "s: failed set parity to 2"}));
    PeerPort peer(kPeerA);
    const std::vector<unsigned char> data = testPattern(8, 1);
    unsigned int sent = 0;
    EXPECT_TRUE(port->Write(data.data(), data.size(), &sent));
    EXPECT_EQ(peer.receive(data.size()), data);
}

TEST_F(ComPortTest, PurgeDiscardsWhatTheDeviceSent) {
    openPort();
    ASSERT_TRUE(port->SetTimeout(1000));
    PeerPort peer(kPeerA);
    ASSERT_TRUE(peer.send(testPattern(32, 2)));
    // Once the first byte is in, give the rest time to follow, then discard them.
    unsigned char buffer[32];
    unsigned int received = 0;
    ASSERT_TRUE(port->Read(buffer, 1, &received));
    ASSERT_EQ(received, 1u);
    Sleep(300);
    EXPECT_TRUE(port->Purge());
    ASSERT_TRUE(port->SetTimeout(200));
    EXPECT_TRUE(port->Read(buffer, sizeof buffer, &received));
    EXPECT_EQ(received, 0u);
}

TEST_F(ComPortTest, FailedInitLeavesThePortClosedAndUntraced) {
    // COM5 does not exist; COM11 opens but is no serial line. Had its /dev/null handle been
    // kept, the write below would succeed.
    for (const char* name : {kMissing, kNotSerial}) {
        EXPECT_FALSE(port->Init(name, "")) << name;
        EXPECT_TRUE(sink.messages.empty()) << name;
        unsigned char byte = 1;
        unsigned int sent = 5;
        EXPECT_FALSE(port->Write(&byte, 1, &sent)) << name;
        EXPECT_EQ(sent, 0u) << name;
    }
}

TEST_F(ComPortTest, ClosedPortRefusesEveryTransferAndSetting) {
    openPort();
    EXPECT_TRUE(port->Close());
    EXPECT_TRUE(port->Close());
    unsigned char buffer[4] = {1, 2, 3, 4};
    unsigned int sent = 9;
    unsigned int received = 9;
    EXPECT_FALSE(port->Write(buffer, 4, &sent));
    EXPECT_FALSE(port->Read(buffer, 4, &received));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(port->Purge());
    EXPECT_FALSE(port->SetBaudRate(115200));
    EXPECT_FALSE(port->SetMode(8, 'N', 1));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(sink.bytes.empty());
}

TEST_F(ComPortTest, PortOpensAgainAfterClose) {
    openPort();
    ASSERT_TRUE(port->Close());
    ASSERT_TRUE(port->Init(kPortA, ""));
    PeerPort peer(kPeerA);
    const std::vector<unsigned char> data = testPattern(20, 8);
    ASSERT_TRUE(peer.send(data));
    ASSERT_TRUE(port->SetTimeout(500));
    std::vector<unsigned char> buffer(data.size());
    unsigned int received = 0;
    EXPECT_TRUE(port->Read(buffer.data(), buffer.size(), &received));
    EXPECT_EQ(buffer, data);
}

TEST_F(ComPortTest, RepeatedTimeoutNeedsNoSystemCall) {
    openPort();
    EXPECT_TRUE(port->SetTimeout(500));
    ASSERT_TRUE(port->Close());
    // Already current: no call reaches the closed handle, so it succeeds.
    EXPECT_TRUE(port->SetTimeout(500));
    // A change reaches the closed handle and fails, and is current all the same.
    EXPECT_FALSE(port->SetTimeout(700));
    EXPECT_EQ(port->GetTimeout(), 700u);
    EXPECT_TRUE(port->SetTimeout(700));
    const std::vector<std::string> expected = {"s: set timeout to 500", "s: set timeout to 500",
                                               "s: failed to set timeout to 700",
                                               "s: set timeout to 700"};
    EXPECT_EQ(sink.messages, expected);
}

TEST_F(ComPortTest, LargestTimeoutIsTracedAsMinusOne) {
    openPort();
    EXPECT_TRUE(port->SetTimeout(4294967295u));
    EXPECT_EQ(port->GetTimeout(), 4294967295u);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"s: set timeout to -1"});
}

TEST_F(ComPortTest, SecondPortOnTheOtherCableWorksBesideTheFirst) {
    openPort();
    ILinkDriver* other = plugin.factory()->create(plugin.kernel);
    ASSERT_TRUE(other->Init(kPortB, ""));
    PeerPort peerA(kPeerA);
    PeerPort peerB(kPeerB);
    const std::vector<unsigned char> a = testPattern(10, 1);
    const std::vector<unsigned char> b = testPattern(10, 2);
    unsigned int sent = 0;
    ASSERT_TRUE(port->Write(a.data(), a.size(), &sent));
    ASSERT_TRUE(other->Write(b.data(), b.size(), &sent));
    EXPECT_EQ(peerA.receive(a.size()), a);
    EXPECT_EQ(peerB.receive(b.size()), b);
    delete other;  // its destructor closes COM9
}

// Windows opens COM1 to COM9 by their bare names, but COM10 and above only by the device path
// "\\.\COM10": the plug-in's port must reach it, both ways.
TEST_F(ComPortTest, OpensComTenThroughItsDevicePath) {
    ASSERT_TRUE(port->Init(kPeerB, ""));
    PeerPort peer(kPortB);
    ASSERT_TRUE(peer.isOpen());
    const std::vector<unsigned char> out = testPattern(12, 3);
    const std::vector<unsigned char> in = testPattern(12, 4);
    unsigned int sent = 0;
    ASSERT_TRUE(port->Write(out.data(), out.size(), &sent));
    EXPECT_EQ(peer.receive(out.size()), out);
    ASSERT_TRUE(peer.send(in));
    ASSERT_TRUE(port->SetTimeout(2000));
    std::vector<unsigned char> received(in.size());
    unsigned int got = 0;
    ASSERT_TRUE(port->Read(received.data(), received.size(), &got));
    received.resize(got);
    EXPECT_EQ(received, in);
    port->Close();
}

}  // namespace
