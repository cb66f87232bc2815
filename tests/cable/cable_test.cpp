// uartcable as the rig runs it: a child process per test with its ends linked in a temporary
// folder, driven through its control command, and programs on both ends' ptys.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cable/cable_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cable under test: it comes up, takes the commands given to it and ends well.
class TestCable : public CableProcess {
  public:
    // The base constructor has already waited for the socket, so running() gives the final answer
    // here. A failure is recorded but does not end the test.
    explicit TestCable(const char* pace = "off", const std::vector<std::string>& options = {})
        : CableProcess(UARTCABLE, pace, options) {
        EXPECT_TRUE(running()) << "the cable did not come up";
    }
    // Runs before the base destructor, whose own stop() then finds nothing left to do. A test must
    // not call stop() itself, or this second call answers false and fails the test.
    ~TestCable() { EXPECT_TRUE(stop()) << "the cable did not end well"; }

    // For commands that must succeed; tests of refused commands call ctl() directly to look at the
    // exit status.
    void command(const std::string& line) {
        int exitStatus = 0;
        const std::string output = ctl(line, exitStatus);
        EXPECT_EQ(exitStatus, 0) << line << ": " << output;
    }
};

class Line : public PtyLine {
  public:
    explicit Line(const std::string& path) : PtyLine(path) { EXPECT_TRUE(isOpen()) << path; }
    // Hides the base's apply() to check its result. A failed ASSERT leaves only this function, so
    // the calling test still goes on.
    void apply(const Frame& frame) { ASSERT_TRUE(PtyLine::apply(frame)); }
};

int bitsDiffering(uint8_t a, uint8_t b) {
    // The exclusive or leaves a 1 for each bit that differs: 0x0F against 0x0E gives 1.
    return __builtin_popcount(a ^ b);
}

// Whether `part` is `whole` with some bytes left out, the rest in order.
bool isSubsequence(const Bytes& part, const Bytes& whole) {
    size_t matched = 0;
    for (size_t i = 0; i < whole.size() && matched < part.size(); ++i) {
        matched += whole[i] == part[matched];
    }
    return matched == part.size();
}

uint64_t count(CableStatus& status, const std::string& key) {
    return std::stoull(status[key]);
}

// ---- pacing ----

TEST(CablePacing, EachDirectionTakesTheLineTimeOfItsSendersFrame) {
    struct Case {
        Frame sender;
        Frame receiver;  // the same rate and parity, fewer stop bits or more: never what paces
        size_t bytes;
    };
    const Case cases[] = {
        {{9600, true, Parity::kNone}, {9600, false, Parity::kNone}, 240},
        {{9600, true, Parity::kEven}, {9600, false, Parity::kEven}, 200},
        {{19200, false, Parity::kOdd}, {19200, true, Parity::kOdd}, 400},
        {{115200, false, Parity::kNone}, {115200, false, Parity::kNone}, 4000},
    };
    TestCable cable("on");
    Line a(cable.a());
    Line b(cable.b());
    for (const Case& c : cases) {
        for (bool forward : {true, false}) {
            Line& from = forward ? a : b;
            Line& to = forward ? b : a;
            from.apply(c.sender);
            to.apply(c.receiver);
            const Bytes data = pattern(c.bytes, c.sender.baud);
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(from.send(data));
            EXPECT_EQ(to.receive(data.size()), data);
            const double took = secondsSince(start);
            const double bound = c.sender.lineSeconds(c.bytes);
            // No faster than the line; the upper bound only says "paced, not stuck".
            EXPECT_GE(took, bound * 0.99) << c.sender.baud << (forward ? " a2b" : " b2a");
            EXPECT_LE(took, bound * 2 + 0.5) << c.sender.baud << (forward ? " a2b" : " b2a");
        }
    }
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.garbled"], "0");
    EXPECT_EQ(status["b2a.garbled"], "0");
}

// An emulated board's tty does not follow its line rate: the host's end paces both ways.
TEST(CablePacing, TheEndNamedByPaceByPacesBothDirections) {
    TestCable cable("on", {"--pace-by", "a"});
    EXPECT_EQ(cable.status()["pace_by"], "a");
    Line a(cable.a());
    Line b(cable.b());
    const Frame host{9600, false, Parity::kNone};
    a.apply(host);
    // One board rate is far above the host's and one far below. The 240 bytes take 0.25 s at the
    // host's 9600 baud, but would take 10 ms at 230400 and 2 s at 1200, both outside the bounds.
    for (const unsigned boardRate : {230400u, 1200u}) {
        b.apply({boardRate, false, Parity::kNone});
        for (bool forward : {true, false}) {
            Line& from = forward ? a : b;
            Line& to = forward ? b : a;
            const Bytes data = pattern(240, boardRate);
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(from.send(data));
            EXPECT_EQ(to.receive(data.size()), data);
            const double took = secondsSince(start);
            const double bound = host.lineSeconds(data.size());
            EXPECT_GE(took, bound * 0.99) << boardRate << (forward ? " a2b" : " b2a");
            EXPECT_LE(took, bound * 2 + 0.5) << boardRate << (forward ? " a2b" : " b2a");
        }
    }
}

// A UART sends what it was given with the settings it had: bytes still on the line when their
// sender switches go at the rate and frame they were written with (the receiver, still at
// that rate, gets them unchanged), and what is written after the switch goes at the new one.
TEST(CablePacing, EachCharacterGoesAtTheRateAndFrameItWasWrittenWith) {
    TestCable cable("on");
    Line a(cable.a());
    Line b(cable.b());
    const Frame slow{1200, false, Parity::kNone};
    const Frame fast{115200, false, Parity::kEven};
    a.apply(slow);
    b.apply(slow);
    const Bytes early = pattern(30, 7);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(early));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the cable has read them
    a.apply(fast);
    EXPECT_EQ(b.receive(early.size()), early);
    EXPECT_GE(secondsSince(start), slow.lineSeconds(early.size()) * 0.99);
    EXPECT_EQ(cable.status()["a2b.garbled"], "0");

    b.apply(fast);
    const Bytes late = pattern(270, 8);
    const Clock::time_point switched = Clock::now();
    ASSERT_TRUE(a.send(late));
    EXPECT_EQ(b.receive(late.size()), late);
    const double second = secondsSince(switched);
    EXPECT_GE(second, fast.lineSeconds(late.size()) * 0.99);
    EXPECT_LT(second, slow.lineSeconds(late.size()) / 3);  // 2.25 s at 1200 baud
    EXPECT_EQ(cable.status()["a2b.garbled"], "0");
}

// A program writes nothing to a line it has hung up (B0): bytes the cable finds there were
// written before, and go with the frame the end had then (C-Kermit hangs up right after its
// last ACK). The stalled line keeps them unread in the pty until after the hang-up.
TEST(CablePacing, BytesFoundOnAHungUpEndGoWithTheFrameItHadBefore) {
    TestCable cable;
    Line a(cable.a());
    Line b(cable.b());
    const Frame frame{57600, false, Parity::kOdd};
    a.apply(frame);
    b.apply(frame);
    cable.command("stall a2b on");
    const Bytes data = pattern(6000, 18);  // more than the line's queue takes while stalled
    ASSERT_TRUE(a.send(data));
    termios settings = {};
    ASSERT_EQ(tcgetattr(a.fd(), &settings), 0);
    cfsetospeed(&settings, B0);
    ASSERT_EQ(tcsetattr(a.fd(), TCSANOW, &settings), 0);
    EXPECT_EQ(cable.status()["a.speed"], "0");
    cable.command("stall a2b off");
    EXPECT_EQ(b.receive(data.size()), data);
    EXPECT_EQ(cable.status()["a2b.garbled"], "0");
}

TEST(CablePacing, SwitchedOffTheLineRunsAtMemorySpeed) {
    TestCable cable("off");
    Line a(cable.a());
    Line b(cable.b());
    a.apply({1200, false, Parity::kNone});
    b.apply({1200, false, Parity::kNone});
    const Bytes data = pattern(1200, 3);  // 10 s at 1200 baud
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size()), data);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(cable.status()["pace"], "off");
    cable.command("pace on");
    EXPECT_EQ(cable.status()["pace"], "on");
}

// ---- settings read-back ----

TEST(CableStatus, ShowsTheSettingsOfEachEnd) {
    struct Case {
        Frame frame;
        bool cooked;
        // One field can hold flags of two termios words because their bits do not overlap; the
        // masks below take them apart again.
        tcflag_t flow;  // CRTSCTS in c_cflag, IXON/IXOFF in c_iflag
        CableStatus expected;
    };
    const Case cases[] = {
        {{921600, false, Parity::kNone},
         false,
         0,
         {{"speed", "921600"},
          {"stop", "1"},
          {"parity", "none"},
          {"mode", "raw"},
          {"crtscts", "0"},
          {"ixon", "0"},
          {"ixoff", "0"},
          {"bits_per_char", "10"}}},
        {{460800, true, Parity::kEven},
         true,
         IXON,
         {{"speed", "460800"},
          {"stop", "2"},
          {"parity", "even"},
          {"mode", "cooked"},
          {"crtscts", "0"},
          {"ixon", "1"},
          {"ixoff", "0"},
          {"bits_per_char", "12"}}},
        {{115200, false, Parity::kOdd},
         false,
         CRTSCTS | IXOFF,
         {{"speed", "115200"},
          {"stop", "1"},
          {"parity", "odd"},
          {"mode", "raw"},
          {"crtscts", "1"},
          {"ixon", "0"},
          {"ixoff", "1"},
          {"bits_per_char", "11"}}},
    };
    TestCable cable;
    Line a(cable.a());
    Line b(cable.b());
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each end gets another case, so one end's settings never show as the other's.
        const Case& forA = cases[i];
        // The index wraps, so the last round gives b the first case, and over the three rounds
        // each case is seen on both ends.
        const Case& forB = cases[(i + 1) % std::size(cases)];
        for (auto [line, c] : {std::pair<Line*, const Case*>{&a, &forA}, {&b, &forB}}) {
            line->apply(c->frame);
            termios settings = {};
            // Reads back what apply() has just set, so that speed, stop bits and parity survive
            // the changes below.
            tcgetattr(line->fd(), &settings);
            // The line is reused from round to round, so flags of the previous case have to be
            // cleared before the new ones are set.
            settings.c_lflag &= ~(ICANON | ECHO | ISIG);
            settings.c_lflag |= c->cooked ? ICANON | ECHO | ISIG : 0;
            settings.c_cflag = (settings.c_cflag & ~CRTSCTS) | (c->flow & CRTSCTS);
            settings.c_iflag = (settings.c_iflag & ~(IXON | IXOFF)) | (c->flow & (IXON | IXOFF));
            ASSERT_EQ(tcsetattr(line->fd(), TCSANOW, &settings), 0);
        }
        // Asked once and without waiting: the answer to ctl has to show the new settings at once,
        // unlike the status file, which the next test polls.
        CableStatus status = cable.status();
        for (const auto& [key, value] : forA.expected) {
            EXPECT_EQ(status["a." + key], value) << "case " << i << " a." << key;
        }
        for (const auto& [key, value] : forB.expected) {
            EXPECT_EQ(status["b." + key], value) << "case " << i << " b." << key;
        }
    }
}

TEST(CableStatus, TheFileFollowsTheSettingsAndCounts) {
    TestCable cable;
    Line a(cable.a());
    Line b(cable.b());
    a.apply({460800, true, Parity::kOdd});
    b.apply({460800, false, Parity::kOdd});
    ASSERT_TRUE(b.send(pattern(100, 1)));
    ASSERT_EQ(a.receive(100).size(), 100u);
    CableStatus file;
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(cable.statusPath());
        std::stringstream text;
        text << in.rdbuf();
        file = CableProcess::parse(text.str());
        if (file["a.speed"] == "460800" && file["b2a.bytes"] == "100") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(file["a.speed"], "460800");
    EXPECT_EQ(file["a.stop"], "2");
    EXPECT_EQ(file["a.parity"], "odd");
    EXPECT_EQ(file["b2a.bytes"], "100");
    EXPECT_EQ(file, cable.status());
}

TEST(CableStatus, ModeCommandMakesAnEndCookedOrRaw) {
    TestCable cable;
    // The line has to be open before the command, because opening it makes the tty raw and would
    // undo the cooked mode.
    Line a(cable.a());
    cable.command("mode a cooked");
    CableStatus status = cable.status();
    EXPECT_EQ(status["a.mode"], "cooked");
    // Cooked mode brings both kinds of flow control with it, hardware and XON/XOFF.
    EXPECT_EQ(status["a.crtscts"], "1");
    EXPECT_EQ(status["a.ixon"], "1");
    EXPECT_EQ(status["a.ixoff"], "1");
    EXPECT_EQ(status["b.mode"], "raw");
    termios settings = {};
    // Read through the program's own descriptor, which shows that the command changed the tty
    // itself and not just what the status reports.
    tcgetattr(a.fd(), &settings);
    EXPECT_TRUE(settings.c_lflag & ICANON);
    cable.command("mode a raw");
    EXPECT_EQ(cable.status()["a.mode"], "raw");
}

TEST(CableControl, RefusesWhatItDoesNotKnow) {
    TestCable cable;
    for (const char* command : {"fly",
                                "flip a2b",
                                "flip sideways 0.1",
                                "flip a2b 1.5",
                                "drop both burst x",
                                "noise a2b",
                                "noise a2b 2",
                                "noise up burst 3",
                                "stall a2b maybe",
                                "overrun a2b maybe",
                                "overrun a b",
                                "buffer a2b 0",
                                "buffer a2b -1",
                                "buffer up 10",
                                "latency a2b 1001",
                                "latency a2b x",
                                "latency both",
                                "unplug c",
                                "mode a fast",
                                "pace sometimes"}) {
        int status = 0;
        const std::string output = cable.ctl(command, status);
        EXPECT_EQ(status, 1) << command;
        EXPECT_EQ(output.rfind("uartcable: ", 0), 0u) << command << ": " << output;
    }
    // Nothing refused changed the cable.
    CableStatus status = cable.status();
    EXPECT_EQ(status["pace"], "off");
    EXPECT_EQ(status["a.mode"], "raw");
    EXPECT_EQ(status["a.plugged"], "1");
    EXPECT_EQ(status["a2b.overrun"], "off");
    EXPECT_EQ(status["a2b.noise"], "0");
    EXPECT_EQ(status["a2b.buffer"], "4096");
    EXPECT_EQ(status["a2b.latency"], "0");
}

TEST(CableControl, TakesCommandsDroppedAsAFile) {
    TestCable cable;
    const std::string answer = cable.inbox() + ".answer";
    {
        // Written under another name and then renamed, so that the cable cannot pick up a
        // half-written file. The inner block closes the stream, and so flushes it, before the
        // rename.
        std::ofstream file(cable.inbox() + ".new");
        file << "mode a cooked\nstall b2a on\nfly\n";
    }
    ASSERT_EQ(std::rename((cable.inbox() + ".new").c_str(), cable.inbox().c_str()), 0);
    // Waits up to about 2 s for the answer file. It is read once right after it appears, so it has
    // to be complete by then.
    for (int i = 0; i < 200 && access(answer.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    // One answer per command, in order. The bad third line does not undo the two before it, as the
    // status below confirms.
    EXPECT_EQ(text.str().rfind("ok\nok\nerror: unknown command", 0), 0u) << text.str();
    // The commands must be gone by the time the answer shows.
    EXPECT_NE(access(cable.inbox().c_str(), F_OK), 0) << "the commands stay";
    CableStatus status = cable.status();
    EXPECT_EQ(status["a.mode"], "cooked");
    EXPECT_EQ(status["b2a.stalled"], "1");
}

// ---- faults ----

// A cable, unpaced, with a program on each end.
class CableFaults : public ::testing::Test {
  protected:
    // The order of these members matters: the cable has to be up before the lines open its links,
    // and as members are destroyed in reverse, both lines close before it is stopped.
    TestCable cable;
    Line a{cable.a()};
    Line b{cable.b()};
};

TEST_F(CableFaults, FlipBurstFlipsOneBitInEachOfTheNextBytes) {
    cable.command("flip a2b burst 5");
    const Bytes data = pattern(100, 2);
    ASSERT_TRUE(a.send(data));
    const Bytes received = b.receive(data.size());
    ASSERT_EQ(received.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // The burst covers bytes 0 to 4, each with exactly one wrong bit; from byte 5 on the data
        // is unchanged.
        EXPECT_EQ(bitsDiffering(data[i], received[i]), i < 5 ? 1 : 0) << "byte " << i;
    }
    // The other direction has faults and counts of its own, so it must stay clean.
    const Bytes back = pattern(50, 3);
    ASSERT_TRUE(b.send(back));
    EXPECT_EQ(a.receive(back.size()), back);
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.flipped"], "5");
    EXPECT_EQ(status["b2a.flipped"], "0");
    // Flipped bytes are still delivered, so they count among the 100.
    EXPECT_EQ(status["a2b.bytes"], "100");
}

TEST_F(CableFaults, FlipRateHitsAboutThatShareAndCountsEachHit) {
    cable.command("flip b2a 0.5");
    const Bytes data = pattern(2000, 4);
    ASSERT_TRUE(b.send(data));
    const Bytes received = a.receive(data.size());
    ASSERT_EQ(received.size(), data.size());
    unsigned flipped = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const int bits = bitsDiffering(data[i], received[i]);
        EXPECT_LE(bits, 1) << "byte " << i;
        flipped += bits;
    }
    // About 1000 of 2000 bytes should be hit. With independent hits the standard deviation is
    // about 22, so a margin of 200 leaves chance failures out of the question.
    EXPECT_GT(flipped, 800u);
    EXPECT_LT(flipped, 1200u);
    // A hit flips one bit, so the sum of differing bits is also the number of hits.
    EXPECT_EQ(cable.status()["b2a.flipped"], std::to_string(flipped));
}

TEST_F(CableFaults, DropBurstLosesTheNextBytesBothWays) {
    // "both" arms a burst of 3 in each direction, not 3 shared between them.
    cable.command("drop both burst 3");
    const Bytes data = pattern(50, 5);
    ASSERT_TRUE(a.send(data));
    // Asks for all 50 bytes although 47 will come, so that the call ends by 300 ms of silence and
    // any surplus byte would show.
    EXPECT_EQ(b.receive(data.size(), 300), Bytes(data.begin() + 3, data.end()));
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size(), 300), Bytes(data.begin() + 3, data.end()));
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.dropped"], "3");
    EXPECT_EQ(status["b2a.dropped"], "3");
    // Bytes count when delivered: 50 sent less 3 dropped.
    EXPECT_EQ(status["a2b.bytes"], "47");
}

TEST_F(CableFaults, DropRateLeavesTheRestInOrderAndCountsTheLost) {
    cable.command("drop a2b 0.25");
    const Bytes data = pattern(4000, 6);
    ASSERT_TRUE(a.send(data));
    const Bytes received = b.receive(data.size(), 300);
    EXPECT_TRUE(isSubsequence(received, data));
    const size_t dropped = data.size() - received.size();
    EXPECT_GT(dropped, 700u);
    EXPECT_LT(dropped, 1300u);
    EXPECT_EQ(cable.status()["a2b.dropped"], std::to_string(dropped));
}

TEST_F(CableFaults, NoiseBurstPutsBytesOnAnIdleLine) {
    cable.command("noise b2a burst 7");
    EXPECT_EQ(a.receive(100, 300).size(), 7u);
    EXPECT_TRUE(b.receive(1, 100).empty());
    CableStatus status = cable.status();
    EXPECT_EQ(status["b2a.noise"], "7");
    EXPECT_EQ(status["b2a.bytes"], "7");
    EXPECT_EQ(status["a2b.noise"], "0");
}

TEST_F(CableFaults, NoiseRateAddsBytesAmongTheDataAndCountsThem) {
    cable.command("noise a2b 0.1");
    const Bytes data = pattern(4000, 12);
    ASSERT_TRUE(a.send(data));
    const Bytes received = b.receive(2 * data.size(), 300);
    EXPECT_TRUE(isSubsequence(data, received));
    const size_t added = received.size() - data.size();
    EXPECT_GT(added, 250u);
    EXPECT_LT(added, 550u);
    CableStatus status = cable.status();
    EXPECT_EQ(count(status, "a2b.noise"), added);
    EXPECT_EQ(count(status, "a2b.bytes"), received.size());
}

// With overrun on nothing holds a sender back: what the line cannot carry in time is lost.
TEST(CableOverrun, ASenderThatOutrunsThePacedLineLosesBytes) {
    TestCable cable("on", {"--overrun", "on"});
    Line a(cable.a());
    Line b(cable.b());
    const Frame frame{115200, false, Parity::kNone};
    a.apply(frame);
    b.apply(frame);
    const Bytes data = pattern(200000, 13);  // 17 s on the line
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(data));
    EXPECT_LT(secondsSince(start), 3.0) << "the sender was held back";
    const Bytes received = b.receive(data.size(), 500);
    EXPECT_TRUE(isSubsequence(received, data));
    EXPECT_LT(received.size(), data.size() / 4);
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.overrun"], "on");
    EXPECT_EQ(count(status, "a2b.overrun_lost") + received.size(), data.size());
    EXPECT_EQ(count(status, "a2b.bytes"), received.size());
    // The option is what `reset` returns to.
    cable.command("overrun a2b off");
    cable.command("reset");
    EXPECT_EQ(cable.status()["a2b.overrun"], "on");
}

TEST(CableOverrun, AReceiverThatDoesNotReadLosesWhatItsEndCannotHold) {
    TestCable cable("off");
    Line a(cable.a());
    Line b(cable.b());
    cable.command("overrun a2b on");
    const Bytes data = pattern(4 << 20, 14);
    ASSERT_TRUE(a.send(data)) << "the sender was held back";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Bytes received = b.receive(data.size(), 300);
    EXPECT_TRUE(isSubsequence(received, data));
    EXPECT_LT(received.size(), data.size() / 4);
    CableStatus status = cable.status();
    EXPECT_EQ(count(status, "a2b.overrun_lost") + received.size(), data.size());
    EXPECT_EQ(status["b2a.overrun"], "off");
}

// ---- the receiving end: its driver's buffer and its adapter ----

// Nothing holds a sender back but the line itself: a receiver that does not read keeps what its
// buffer holds (the oldest bytes) and loses the rest, paced or not. A pty counts the bytes written
// to it only once the kernel has moved them a moment later, so on a loaded machine the cable may
// take a few later bytes beyond its buffer before it sees the earlier ones there (51 in one CI
// run, 138 at the most on two loaded cores): the receiver keeps the oldest bytes its buffer holds
// and no more than kInFlight later ones, in order, and every byte is either received or counted
// lost.
TEST(CableReceiver, AReceiverThatDoesNotReadKeepsItsBufferAndLosesTheRest) {
    constexpr size_t kInFlight = 1024;
    struct Case {
        const char* pace;
        const char* setting;  // a buffer command, or none: the default 4096
        size_t kept;
    };
    const Case cases[] = {
        {"on", nullptr, 4096},
        {"on", "buffer a2b 1000", 1000},
        {"on", "buffer a2b 10000", 10000},  // more than a pty holds: the cable keeps the rest
        {"off", nullptr, 4096},
    };
    const Frame frame{921600, false, Parity::kNone};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pace ") + c.pace + ", " + (c.setting ? c.setting : "default"));
        TestCable cable(c.pace);
        Line a(cable.a());
        Line b(cable.b());
        a.apply(frame);
        b.apply(frame);
        if (c.setting != nullptr) {
            cable.command(c.setting);
        }
        const Bytes data = pattern(40000, 16);  // 0.43 s on the line
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(a.send(data));
        EXPECT_LT(secondsSince(start), 3.0) << "the sender was held back";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const Bytes received = b.receive(data.size(), 300);
        ASSERT_GE(received.size(), c.kept);
        EXPECT_LE(received.size(), c.kept + kInFlight);
        EXPECT_EQ(Bytes(received.begin(), received.begin() + c.kept),
                  Bytes(data.begin(), data.begin() + c.kept));
        EXPECT_TRUE(isSubsequence(received, data));
        CableStatus status = cable.status();
        EXPECT_EQ(count(status, "a2b.overrun_lost"), data.size() - received.size());
        EXPECT_EQ(count(status, "a2b.bytes"), received.size());
        EXPECT_EQ(status["a2b.buffer"], std::to_string(c.setting ? c.kept : 4096));
        EXPECT_EQ(status["b2a.buffer"], "4096");
    }
}

TEST(CableReceiver, TheBufferOptionIsWhatResetReturnsTo) {
    TestCable cable("off", {"--buffer", "300"});
    EXPECT_EQ(cable.status()["a2b.buffer"], "300");
    cable.command("buffer both 5000");
    EXPECT_EQ(cable.status()["b2a.buffer"], "5000");
    cable.command("reset");
    EXPECT_EQ(cable.status()["b2a.buffer"], "300");
}

// One byte at a time, each answered at once: every answer waits for the adapter's timer to
// tick, so that each exchange takes about the latency, where without it takes a few
// milliseconds at most.
TEST(CableReceiver, AnAdapterHandsOnALoneByteWhenItsTimerTicks) {
    TestCable cable("on", {"--latency", "16"});
    Line a(cable.a());
    Line b(cable.b());
    const Frame frame{921600, false, Parity::kNone};
    a.apply(frame);
    b.apply(frame);
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.latency"], "16");
    EXPECT_EQ(status["b2a.latency"], "16");
    constexpr int kExchanges = 20;
    auto exchange = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kExchanges; ++i) {
            const Bytes ping = {static_cast<uint8_t>(i)};
            EXPECT_TRUE(a.send(ping));
            EXPECT_EQ(b.receive(1), ping);
            EXPECT_TRUE(b.send(ping));
            EXPECT_EQ(a.receive(1), ping);
        }
        return secondsSince(start) / kExchanges;
    };
    const double slow = exchange();
    EXPECT_GE(slow, 0.016 * 0.9);
    EXPECT_LE(slow, 0.032 + 0.005);
    cable.command("latency both 0");
    EXPECT_EQ(cable.status()["a2b.latency"], "0");
    EXPECT_LT(exchange(), 0.005);
    cable.command("reset");
    EXPECT_EQ(cable.status()["b2a.latency"], "16");
}

// Full packets go at once: a stream takes its line time and the wait of its tail.
TEST(CableReceiver, AnAdapterHandsOnAStreamInFullPacketsWithoutWaiting) {
    TestCable cable("on");
    Line a(cable.a());
    Line b(cable.b());
    const Frame frame{921600, false, Parity::kNone};
    a.apply(frame);
    b.apply(frame);
    cable.command("latency a2b 100");
    const Bytes data = pattern(30000, 17);  // 0.33 s on the line
    const Clock::time_point start = Clock::now();
    bool sent = false;
    std::thread sender([&] { sent = a.send(data); });  // the receiver reads meanwhile
    EXPECT_EQ(b.receive(data.size()), data);
    const double took = secondsSince(start);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_GE(took, frame.lineSeconds(data.size()) * 0.99);
    EXPECT_LE(took, frame.lineSeconds(data.size()) + 0.1 + 0.15);
    EXPECT_EQ(cable.status()["a2b.overrun_lost"], "0");
}

// ---- frames that differ ----

// Each character is sampled by the receiver at its own rate and frame, in the middle of each
// of its bits, from each falling edge it takes for a start bit; with parity on (INPCK) a
// character in error reads as NUL, or is left out with IGNPAR.
TEST(CableFrames, TheReceiverGetsWhatItsOwnRateAndFrameSample) {
    struct Case {
        const char* what;
        Frame sender;
        Frame receiver;
        bool ignoreErrors;  // IGNPAR on the receiving end
        Bytes sent;
        Bytes received;
        unsigned garbled;
    };
    const Case cases[] = {
        // 12 sender bits to one of the receiver's: a start bit seen in data bit 5, then an idle
        // line read as ones; a character with bit 5 set is no start at all.
        {"receiver 12 times slower",
         {115200, false, Parity::kNone},
         {9600, false, Parity::kNone},
         false,
         {0x00, 0x20, 0xFF, 0x00},
         {0xFF, 0xFF},
         4},
        // Every falling edge reads as a break (all bits low, the stop bit too): a NUL each.
        {"receiver 12 times faster",
         {9600, false, Parity::kNone},
         {115200, false, Parity::kNone},
         false,
         {0x55, 0xFF},
         {0, 0, 0, 0, 0, 0},
         2},
        // The stop bit read as an even parity bit: right for an odd count of ones.
        {"parity only at the receiver",
         {115200, false, Parity::kNone},
         {115200, false, Parity::kEven},
         false,
         {0x01, 0x03, 0x07, 0x0F},
         {0x01, 0, 0x07, 0},
         2},
        {"the same, errors ignored",
         {115200, false, Parity::kNone},
         {115200, false, Parity::kEven},
         true,
         {0x01, 0x03, 0x07, 0x0F},
         {0x01, 0x07},
         2},
        {"odd against even",
         {57600, false, Parity::kOdd},
         {57600, false, Parity::kEven},
         false,
         {0x01, 0x03, 0x80},
         {0, 0, 0},
         3},
        // A receiver without parity checking passes the framing errors unseen.
        {"parity only at the sender",
         {115200, false, Parity::kEven},
         {115200, false, Parity::kNone},
         false,
         {0x01, 0x03, 0xA5},
         {0x01, 0x03, 0xA5},
         0},
        {"two stop bits against one",
         {115200, true, Parity::kNone},
         {115200, false, Parity::kNone},
         false,
         {0x01, 0x03, 0xA5},
         {0x01, 0x03, 0xA5},
         0},
    };
    TestCable cable;
    Line a(cable.a());
    Line b(cable.b());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cable.command("reset");
        a.apply(c.sender);
        b.apply(c.receiver);
        termios settings = {};
        ASSERT_EQ(tcgetattr(b.fd(), &settings), 0);
        settings.c_iflag = (settings.c_iflag & ~IGNPAR) | (c.ignoreErrors ? IGNPAR : 0);
        ASSERT_EQ(tcsetattr(b.fd(), TCSANOW, &settings), 0);
        ASSERT_TRUE(a.send(c.sent));
        EXPECT_EQ(b.receive(c.sent.size() * 8, 300), c.received) << c.what;
        CableStatus status = cable.status();
        EXPECT_EQ(count(status, "a2b.garbled"), c.garbled) << c.what;
        EXPECT_EQ(count(status, "a2b.bytes"), c.received.size()) << c.what;
    }
}

// A stream at a rate the other end does not use arrives spoiled both ways, until both agree.
TEST(CableFrames, EndsAtDifferentRatesSpoilTheStreamUntilTheyAgree) {
    TestCable cable("on");
    Line a(cable.a());
    Line b(cable.b());
    a.apply({115200, false, Parity::kNone});
    b.apply({460800, false, Parity::kNone});
    const Bytes data = pattern(1000, 15);
    for (bool forward : {true, false}) {
        ASSERT_TRUE((forward ? a : b).send(data));
        EXPECT_NE((forward ? b : a).receive(8 * data.size(), 300), data);
    }
    CableStatus status = cable.status();
    EXPECT_GT(count(status, "a2b.garbled"), data.size() / 2);
    EXPECT_GT(count(status, "b2a.garbled"), data.size() / 2);
    b.apply({115200, false, Parity::kNone});
    for (bool forward : {true, false}) {
        ASSERT_TRUE((forward ? a : b).send(data));
        EXPECT_EQ((forward ? b : a).receive(data.size()), data);
    }
    EXPECT_EQ(cable.status()["a2b.garbled"], status["a2b.garbled"]);
}

TEST_F(CableFaults, StallHoldsOneDirectionAndThenTheSender) {
    cable.command("stall a2b on");
    // A sender that does not wait: what the line takes before it holds the sender back.
    fcntl(a.fd(), F_SETFL, fcntl(a.fd(), F_GETFL) | O_NONBLOCK);
    const Bytes data = pattern(4 << 20, 7);
    size_t accepted = 0;
    Clock::time_point progress = Clock::now();
    // Ends once 0.3 s pass without a byte being taken. A full line makes the write return -1 at
    // once, and the short sleep gives the cable time to take more.
    while (accepted < data.size() && secondsSince(progress) < 0.3) {
        const ssize_t n = write(a.fd(), data.data() + accepted, data.size() - accepted);
        if (n > 0) {
            accepted += static_cast<size_t>(n);
            progress = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_GE(accepted, 4096u);        // the cable's queue at least
    EXPECT_LT(accepted, data.size());  // and then the sender was held back
    EXPECT_TRUE(b.receive(1, 300).empty());
    // The other direction still moves.
    const Bytes back = pattern(64, 8);
    ASSERT_TRUE(b.send(back));
    EXPECT_EQ(a.receive(back.size()), back);
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.stalled"], "1");
    EXPECT_EQ(status["a2b.stalls"], "1");
    // The cable's own queue is full at 4096; whatever else was accepted waits in the tty.
    EXPECT_EQ(status["a2b.queued"], "4096");
    EXPECT_EQ(status["b2a.stalled"], "0");

    cable.command("stall a2b off");
    // The stall delays but loses nothing: each accepted byte arrives, in order, once it is lifted.
    EXPECT_EQ(b.receive(accepted), Bytes(data.begin(), data.begin() + accepted));
    EXPECT_EQ(cable.status()["a2b.stalled"], "0");
}

TEST(CablePlug, UnplugFailsTheEndsCallsAndReplugBringsAFreshPty) {
    TestCable cable;
    Line a(cable.a());
    {
        // The inner block closes this descriptor, which belongs to the pty that is taken away,
        // before b is opened again.
        Line b(cable.b());
        cable.command("unplug b");
        // The program on b sees its line hang up: reads end, writes fail.
        pollfd ready = {b.fd(), POLLIN, 0};
        // poll reports a hang-up even though only POLLIN was asked for.
        ASSERT_EQ(poll(&ready, 1, 2000), 1);
        uint8_t byte = 0;
        EXPECT_LE(read(b.fd(), &byte, 1), 0);
        EXPECT_EQ(write(b.fd(), &byte, 1), -1);
        EXPECT_NE(access(cable.b().c_str(), F_OK), 0) << "the link stays";
        // What a sends meanwhile goes nowhere, and is counted.
        ASSERT_TRUE(a.send(pattern(10, 9)));
        // send() returns before the cable has read the bytes, so give it time to count them.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CableStatus status = cable.status();
        EXPECT_EQ(status["b.plugged"], "0");
        EXPECT_EQ(status["b.unplugs"], "1");
        EXPECT_EQ(status["a2b.lost"], "10");
    }
    cable.command("replug b");
    // Opened only after the replug, when the link is back and leads to the new pty.
    Line b(cable.b());
    const Bytes data = pattern(32, 10);
    ASSERT_TRUE(a.send(data));
    // An exact match also shows that the 10 bytes sent while b was unplugged were not kept for
    // later.
    EXPECT_EQ(b.receive(data.size()), data);
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size()), data);
    EXPECT_EQ(cable.status()["b.plugged"], "1");
}

TEST(CableControl, ResetEndsEveryFaultAndZeroesTheCounts) {
    TestCable cable("off");
    cable.command("pace on");
    cable.command("flip both 1");
    cable.command("drop a2b burst 2");
    cable.command("noise both 1");
    cable.command("noise a2b burst 100000");
    cable.command("overrun b2a on");
    cable.command("stall b2a on");
    cable.command("unplug a");
    cable.command("reset");
    CableStatus status = cable.status();
    EXPECT_EQ(status["pace"], "off");
    EXPECT_EQ(status["b2a.overrun"], "off");
    EXPECT_EQ(status["a.plugged"], "1");
    EXPECT_EQ(status["a.unplugs"], "0");
    EXPECT_EQ(status["b2a.stalled"], "0");
    Line a(cable.a());
    Line b(cable.b());
    const Bytes data = pattern(64, 11);
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size()), data);
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size()), data);
    status = cable.status();
    for (const char* key : {"a2b.flipped", "a2b.dropped", "a2b.noise", "b2a.flipped", "b2a.dropped",
                            "b2a.noise", "b2a.overrun_lost"}) {
        EXPECT_EQ(status[key], "0") << key;
    }
}

// ---- integrity ----

// 64 MiB each way at once, unpaced, checked byte by byte on the far side as it streams.
TEST(CableIntegrity, SixtyFourMiBBothWaysArriveUnchanged) {
    // A whole number of chunks, 1024 of 65536 bytes, so that both loops end exactly at the total.
    // As constants, the two can be used in the lambdas without a capture.
    constexpr size_t kTotal = 64u << 20;
    constexpr size_t kChunk = 1 << 16;
    TestCable cable("off");
    Line a(cable.a());
    Line b(cable.b());
    auto sendStream = [](Line& line, unsigned seed) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
            // Each chunk has its own seed, so a chunk that is lost, repeated or out of place does
            // not match. At the same position the two streams' seeds differ by 800, which also
            // tells the directions apart.
            if (!line.send(pattern(kChunk, seed + static_cast<unsigned>(done / kChunk)))) {
                return false;
            }
        }
        return true;
    };
    auto checkStream = [](Line& line, unsigned seed, size_t& good) {
        good = 0;
        while (good < kTotal) {
            const Bytes expected = pattern(kChunk, seed + static_cast<unsigned>(good / kChunk));
            // A lost byte makes this receive run into its silence limit and come back short, which
            // counts as a mismatch.
            if (line.receive(kChunk) != expected) {
                return;
            }
            // Counts checked bytes in whole chunks, so on failure it tells in which 64 KiB the
            // first error lies.
            good += kChunk;
        }
    };
    bool sentA = false;
    bool sentB = false;
    size_t goodAtB = 0;
    size_t goodAtA = 0;
    std::thread writerA([&] { sentA = sendStream(a, 100); });
    std::thread writerB([&] { sentB = sendStream(b, 900); });
    std::thread readerB([&] { checkStream(b, 100, goodAtB); });
    // This thread is the fourth party. Both directions need a reader while they are being written,
    // since a full line blocks its sender.
    checkStream(a, 900, goodAtA);
    readerB.join();
    writerA.join();
    writerB.join();
    // The results are plain variables; reading them is sound because the joins come first.
    EXPECT_TRUE(sentA);
    EXPECT_TRUE(sentB);
    EXPECT_EQ(goodAtB, kTotal);
    EXPECT_EQ(goodAtA, kTotal);
    EXPECT_TRUE(b.receive(1, 200).empty()) << "bytes beyond the stream";
    CableStatus status = cable.status();
    EXPECT_EQ(status["a2b.bytes"], std::to_string(kTotal));
    EXPECT_EQ(status["b2a.bytes"], std::to_string(kTotal));
}

}  // namespace
