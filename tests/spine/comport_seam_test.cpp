// The Win32 port built with the seam of tests/seams: its system calls still reach the rig's
// cable, but a test can make one fail, take bytes in part, or look at what the port passed.
// These are the failures Wine cannot produce for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/comport_win.h"
#include "tests/seams/seam_control.h"
#include "tests/support/peer_port.h"
#include "tests/support/recording_logger.h"

namespace {

// Runs a ComPort through the seam and judges it by three things: what it returns, what the seam
// recorded in calls, and what it traced into sink. A test usually opens the port, arms a fault,
// makes one call and compares. Because openPort resets the seam after Init, faults have to be
// armed after it, and call numbers and counts then start at the first call after opening. Where
// bytes matter, a PeerPort at the other end of the cable shows whether they really got through.
class ComPortSeamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The line starts at the frame a PeerPort takes: Init keeps the driver's settings.
        ASSERT_TRUE(setPortFrame(kPortA));
        seam::reset();
        port.logger = &sink;
    }
    // The seam's state is global and outlives the fixture. The port is destroyed after TearDown,
    // so a close made by its destructor is still recorded; the reset in the next SetUp drops it.
    void TearDown() override { seam::reset(); }

    void openPort() {
        ASSERT_TRUE(port.Init(kPortA, ""));
        sink.messages.clear();
        seam::reset();
    }

    // Success needs the bytes to come out at the far end, not just a true from Write. The && skips
    // the wait on the peer when the write has already failed.
    bool portStillWorks() {
        PeerPort peer(kPeerA);
        const std::vector<unsigned char> data = testPattern(8);
        unsigned int sent = 0;
        return port.Write(data.data(), data.size(), &sent) && peer.receive(data.size()) == data;
    }

    // Must stay ahead of port: members are built in the order of declaration, and port is
    // constructed from kernel.
    pugg::Kernel kernel;
    ComPort port{kernel};
    RecordingLogger sink;
};

TEST_F(ComPortSeamTest, PortInUseFailsWithoutTrace) {
    seam::faults.openRefused = true;
    EXPECT_FALSE(port.Init(kPortA, ""));
    EXPECT_TRUE(sink.messages.empty());
    // Init stops at the failed open and does not go on to query the invalid handle.
    EXPECT_EQ(seam::calls.getState, 0);
}

TEST_F(ComPortSeamTest, InitAppliesRawModeAndKeepsTheDriversOtherSettings) {
    // Taken before Init, as the reference for the fields that Init must carry over unchanged.
    const DCB before = driverState(kPortA);
    ASSERT_TRUE(port.Init(kPortA, ""));
    ASSERT_EQ(seam::calls.setState.size(), 1u);
    const DCB& set = seam::calls.setState[0];
    EXPECT_EQ(set.fBinary, TRUE);
    EXPECT_EQ(set.fOutxCtsFlow, FALSE);
    EXPECT_EQ(set.fOutxDsrFlow, FALSE);
    EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(set.fDsrSensitivity, FALSE);
    EXPECT_EQ(set.fNull, FALSE);
    EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(set.fAbortOnError, FALSE);
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_EQ(set.fOutX, FALSE);
    EXPECT_EQ(set.fInX, FALSE);
    // No rate and no parity of its own.
    EXPECT_EQ(set.BaudRate, before.BaudRate);
    EXPECT_EQ(set.fParity, before.fParity);
    EXPECT_EQ(set.Parity, before.Parity);
    EXPECT_EQ(set.fTXContinueOnXoff, before.fTXContinueOnXoff);
    EXPECT_EQ(set.XonChar, before.XonChar);
    EXPECT_EQ(set.XoffChar, before.XoffChar);
    EXPECT_EQ(set.XonLim, before.XonLim);
    EXPECT_EQ(set.XoffLim, before.XoffLim);
    EXPECT_EQ(set.EofChar, before.EofChar);

    ASSERT_EQ(seam::calls.setTimeouts.size(), 1u);
    const COMMTIMEOUTS& timeouts = seam::calls.setTimeouts[0].second;
    // With the total values at 0 Windows puts no overall limit on a read; only a gap of more than
    // 200 ms after a byte has arrived ends the call.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 200u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(seam::calls.purges, std::vector<DWORD>{0x0F});
}

// The cases follow the order of the steps in Init, and each trace shows how far it got: a failing
// purge still leaves the success message of the time-outs set before it.
TEST_F(ComPortSeamTest, InitFailingAtAnyStepClosesThePort) {
    struct Case {
        const char* step;
        void (*arm)();
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"GetCommState", [] { seam::faults.getStateFailsAtCall = 1; }, {}},
        {"SetCommState", [] { seam::faults.setStateFailsAtCall = 1; }, {}},
        {"SetCommTimeouts",
         [] { seam::faults.setTimeoutsFails = true; },
         {"s: failed to set timeout to 0"}},
        {"PurgeComm", [] { seam::faults.purgeFails = true; }, {"s: set timeout to 0"}},
    };
    for (const Case& c : cases) {
        // A new port for each case, so that nothing kept from an earlier Init can influence the
        // next.
        pugg::Kernel kernel;
        ComPort fresh(kernel);
        fresh.logger = &sink;
        sink.messages.clear();
        seam::reset();
        c.arm();
        EXPECT_FALSE(fresh.Init(kPortA, "")) << c.step;
        EXPECT_EQ(sink.messages, c.trace) << c.step;
        ASSERT_EQ(seam::calls.opened.size(), 1u) << c.step;
        // Equal lists mean that the one handle opened was closed exactly once.
        EXPECT_EQ(seam::calls.closed, seam::calls.opened) << c.step;
        unsigned char byte = 0;
        unsigned int sent = 0;
        // The port must also forget the handle: a write after the failed Init has to be refused.
        EXPECT_FALSE(fresh.Write(&byte, 1, &sent)) << c.step;
    }
}

TEST_F(ComPortSeamTest, InitOnAnOpenPortReleasesTheOldHandleFirst) {
    ASSERT_TRUE(port.Init(kPortA, ""));
    ASSERT_TRUE(port.Init(kPortA, ""));
    ASSERT_EQ(seam::calls.opened.size(), 2u);
    // Only the first handle is closed. Windows may give the second open the same value again, so
    // the transfer below is what proves the new handle alive.
    EXPECT_EQ(seam::calls.closed, std::vector<HANDLE>{seam::calls.opened[0]});
    EXPECT_TRUE(portStillWorks());
}

// SetTimeout skips the system call when the value is unchanged. A new handle knows nothing of the
// old one's time-outs, so Init has to program it even though the port already holds 0.
TEST_F(ComPortSeamTest, EveryNewHandleIsProgrammedWithItsTimeouts) {
    ASSERT_TRUE(port.Init(kPortA, ""));
    ASSERT_TRUE(port.Close());
    sink.messages.clear();
    ASSERT_TRUE(port.Init(kPortA, ""));  // the time-out is 0 already
    ASSERT_EQ(seam::calls.setTimeouts.size(), 2u);
    EXPECT_EQ(seam::calls.setTimeouts[1].first, seam::calls.opened[1]);
    EXPECT_EQ(seam::calls.setTimeouts[1].second.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(sink.messages.front(), "s: set timeout to 0");
}

TEST_F(ComPortSeamTest, SetTimeoutProgramsReadTimeoutsOnlyOnChange) {
    openPort();
    EXPECT_TRUE(port.SetTimeout(1234));
    EXPECT_TRUE(port.SetTimeout(1234));
    // The second call with 1234 is traced like the first but does not reach the driver, hence one
    // record and two messages.
    ASSERT_EQ(seam::calls.setTimeouts.size(), 1u);
    const COMMTIMEOUTS& timeouts = seam::calls.setTimeouts[0].second;
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 200u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1234u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(sink.messages,
              (std::vector<std::string>{"s: set timeout to 1234", "s: set timeout to 1234"}));
}

TEST_F(ComPortSeamTest, FailingSetTimeoutClosesThePortAndKeepsTheValue) {
    openPort();
    seam::faults.setTimeoutsFails = true;
    EXPECT_FALSE(port.SetTimeout(100));
    // The value becomes current although the driver refused it.
    EXPECT_EQ(port.GetTimeout(), 100u);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"s: failed to set timeout to 100"});
    EXPECT_EQ(seam::calls.closed.size(), 1u);
    // Refused because the failure closed the port, unlike a failing SetBaudRate, which leaves it
    // open.
    EXPECT_FALSE(port.SetBaudRate(115200));
}

TEST_F(ComPortSeamTest, SetBaudRateFailuresKeepThePortOpen) {
    openPort();
    seam::faults.getStateFailsAtCall = 1;
    EXPECT_FALSE(port.SetBaudRate(115200));
    EXPECT_TRUE(sink.messages.empty());
    // Restarts the counters between the two halves: the first failure is in reading the state and
    // traces nothing, the second in setting it and is traced.
    seam::reset();
    seam::faults.setStateFailsAtCall = 1;
    EXPECT_FALSE(port.SetBaudRate(460800));
    EXPECT_EQ(sink.messages, std::vector<std::string>{"s: failed to set baudrate to 460800"});
    ASSERT_EQ(seam::calls.setState.size(), 1u);
    EXPECT_EQ(seam::calls.setState[0].BaudRate, 460800u);
    // The reset above emptied this list, so it covers the second failure only; the transfer below
    // covers both.
    EXPECT_TRUE(seam::calls.closed.empty());
    EXPECT_TRUE(portStillWorks());
}

// Each frame goes to the driver whole, and SetMode answers what the driver answered: true for
// frames the line takes, false when the driver refuses (here the seam refuses for it).
TEST_F(ComPortSeamTest, SetModeBuildsTheFrame) {
    struct Case {
        uint32_t byteSize;
        uint32_t parity;
        uint32_t stopBits;
        BYTE wantByteSize;
        BYTE wantParity;
        BYTE wantStopBits;
        bool driverRefuses = false;
    };
    // Only upper-case 'N' and 'E' select no and even parity; the other values here give odd.
    // Parity is compared whole, so 'N' + 256 is not 'N', while the byte size is cut to its low
    // byte: 0x105 becomes 5. One stop bit comes from 1 alone; 0, 2 and 3 give two.
    const Case cases[] = {
        {8, 'N', 1, 8, NOPARITY, ONESTOPBIT},         {7, 'E', 2, 7, EVENPARITY, TWOSTOPBITS},
        {8, 'O', 0, 8, ODDPARITY, TWOSTOPBITS},       {0x105, 'n', 1, 5, ODDPARITY, ONESTOPBIT},
        {6, 'e', 3, 6, ODDPARITY, TWOSTOPBITS},       {8, 'N' + 256, 1, 8, ODDPARITY, ONESTOPBIT},
        {8, 'E', 1, 8, EVENPARITY, ONESTOPBIT, true},
    };
    openPort();
    for (const Case& c : cases) {
        seam::reset();
        sink.messages.clear();
        seam::faults.setStateFailsAtCall = c.driverRefuses ? 1 : 0;
        EXPECT_EQ(port.SetMode(c.byteSize, c.parity, c.stopBits), !c.driverRefuses)
            << c.byteSize << " " << c.parity << " " << c.stopBits;
        ASSERT_EQ(seam::calls.setState.size(), 1u);
        const DCB& set = seam::calls.setState[0];
        EXPECT_EQ(set.ByteSize, c.wantByteSize) << c.byteSize;
        EXPECT_EQ(set.Parity, c.wantParity) << c.parity;
        EXPECT_EQ(set.StopBits, c.wantStopBits) << c.stopBits;
        // Set for every frame, even with NOPARITY.
        EXPECT_EQ(set.fParity, TRUE);
        const std::string outcome =
            c.driverRefuses ? "s: failed set parity to " : "s: set parity to ";
        // The trace carries the Win32 parity code and not the letter: 'E' is reported as 2.
        EXPECT_EQ(sink.messages, std::vector<std::string>{outcome + std::to_string(c.wantParity)});
    }
    EXPECT_TRUE(portStillWorks());
}

TEST_F(ComPortSeamTest, SetModeWithoutDriverStateTracesNothing) {
    openPort();
    seam::faults.getStateFailsAtCall = 1;
    EXPECT_FALSE(port.SetMode(8, 'N', 1));
    EXPECT_TRUE(sink.messages.empty());
    // The frame is built on the driver's current state, so without that state nothing is sent to
    // the driver.
    EXPECT_TRUE(seam::calls.setState.empty());
}

TEST_F(ComPortSeamTest, WritesTakenInPartAddUp) {
    openPort();
    PeerPort peer(kPeerA);
    seam::faults.writeChunk = 7;
    const std::vector<unsigned char> data = testPattern(100);
    unsigned int sent = 0;
    EXPECT_TRUE(port.Write(data.data(), data.size(), &sent));
    EXPECT_EQ(sent, 100u);
    // 14 writes of 7 bytes make 98, and a 15th takes the last 2. The trace below still shows one
    // transfer of 100.
    EXPECT_EQ(seam::calls.writes, 15);
    EXPECT_EQ(peer.receive(data.size()), data);
    ASSERT_EQ(sink.bytes.size(), 1u);
    EXPECT_EQ(sink.bytes[0].data, data);
}

TEST_F(ComPortSeamTest, FailingWriteKeepsTheCountSentBefore) {
    openPort();
    seam::faults.writeChunk = 7;
    seam::faults.writeFailsAtCall = 3;
    const std::vector<unsigned char> data = testPattern(100);
    unsigned int sent = 0;
    EXPECT_FALSE(port.Write(data.data(), data.size(), &sent));
    // Two writes of 7 bytes went out before the third failed. The count reports them, but no bytes
    // are traced and the port stays open.
    EXPECT_EQ(sent, 14u);
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_TRUE(seam::calls.closed.empty());
}

TEST_F(ComPortSeamTest, WriteThatTakesNothingEndsInsteadOfRepeating) {
    openPort();
    seam::faults.writeTakesNothing = true;
    const std::vector<unsigned char> data = testPattern(10);
    // Starts at 5 to show that Write overwrites the caller's count even when nothing goes out.
    unsigned int sent = 5;
    EXPECT_FALSE(port.Write(data.data(), data.size(), &sent));
    EXPECT_EQ(sent, 0u);
    // A successful write of 0 bytes ends the loop; repeating it would never make progress.
    EXPECT_EQ(seam::calls.writes, 1);
    EXPECT_TRUE(sink.bytes.empty());
}

TEST_F(ComPortSeamTest, ReadsDeliveredInPartAddUp) {
    openPort();
    PeerPort peer(kPeerA);
    const std::vector<unsigned char> data = testPattern(30);
    ASSERT_TRUE(peer.send(data));
    // A limit other than 0, since with 0 Read keeps waiting until the whole count has come.
    ASSERT_TRUE(port.SetTimeout(1000));
    seam::faults.readChunk = 4;
    std::vector<unsigned char> buffer(data.size());
    unsigned int received = 0;
    EXPECT_TRUE(port.Read(buffer.data(), buffer.size(), &received));
    EXPECT_EQ(received, 30u);
    EXPECT_EQ(buffer, data);
    // Seven reads of 4 bytes make 28, and the eighth asks for the remaining 2.
    EXPECT_EQ(seam::calls.reads, 8);
}

TEST_F(ComPortSeamTest, FailingReadKeepsTheCountReceivedBefore) {
    openPort();
    PeerPort peer(kPeerA);
    ASSERT_TRUE(peer.send(testPattern(30)));
    ASSERT_TRUE(port.SetTimeout(1000));
    seam::faults.readChunk = 10;
    seam::faults.readFailsAtCall = 3;
    std::vector<unsigned char> buffer(30);
    unsigned int received = 0;
    EXPECT_FALSE(port.Read(buffer.data(), buffer.size(), &received));
    // Two reads of 10 bytes came in before the third failed; as with writes, the count is kept and
    // no bytes are traced.
    EXPECT_EQ(received, 20u);
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_TRUE(seam::calls.closed.empty());
}

TEST_F(ComPortSeamTest, FailingPurgeKeepsThePortOpen) {
    openPort();
    seam::faults.purgeFails = true;
    EXPECT_FALSE(port.Purge());
    EXPECT_EQ(seam::calls.purges, std::vector<DWORD>{0x0F});
    // Disarms the fault before the transfer, which shows that the failed purge did not close the
    // port.
    seam::reset();
    EXPECT_TRUE(portStillWorks());
}

TEST_F(ComPortSeamTest, CloseAndDestructionReleaseTheHandleOnce) {
    {
        pugg::Kernel kernel;
        ComPort scoped(kernel);
        ASSERT_TRUE(scoped.Init(kPortA, ""));
    }
    // SetUp leaves the fixture's own port unopened, so the only handle here is the one of scoped,
    // closed by its destructor.
    ASSERT_EQ(seam::calls.opened.size(), 1u);
    EXPECT_EQ(seam::calls.closed, seam::calls.opened);

    openPort();
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(port.Close());
    // The second Close succeeds without touching the handle again. The count starts at openPort,
    // which cleared the closes of the block above.
    EXPECT_EQ(seam::calls.closed.size(), 1u);
}

}  // namespace
