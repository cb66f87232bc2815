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

// ---- pacing ----

TEST(CablePacing, EachDirectionTakesTheLineTimeOfItsSendersFrame) {
    struct Case {
        Frame sender;
        Frame receiver;  // never what paces
        size_t bytes;
    };
    // The line times are about 0.25, 0.25, 0.23 and 0.35 s: long enough to measure, short enough
    // to run each case both ways. The second case has 12 bits per character, so 200 * 12 / 9600 =
    // 0.25 s.
    const Case cases[] = {
        {{9600, false, Parity::kNone}, {921600, false, Parity::kNone}, 240},
        {{9600, true, Parity::kEven}, {921600, false, Parity::kNone}, 200},
        {{19200, false, Parity::kOdd}, {1200, true, Parity::kNone}, 400},
        {{115200, false, Parity::kNone}, {9600, false, Parity::kNone}, 4000},
    };
    // One cable serves all the cases, so the pace also has to follow each newly applied frame.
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
            // The clock starts before send(), because the cable can begin to carry bytes while
            // send() is still writing.
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(from.send(data));
            EXPECT_EQ(to.receive(data.size()), data);
            const double took = secondsSince(start);
            // Pacing by the receiver would break one of the bounds. In the third case the
            // receiver's 1200 baud with 11 bits would take 3.7 s, above the limit of 0.96 s; in
            // the first its 921600 baud would take 3 ms, far below 0.25 s.
            const double bound = c.sender.lineSeconds(c.bytes);
            // No faster than the line; the upper bound only says "paced, not stuck".
            EXPECT_GE(took, bound * 0.99) << c.sender.baud << (forward ? " a2b" : " b2a");
            EXPECT_LE(took, bound * 2 + 0.5) << c.sender.baud << (forward ? " a2b" : " b2a");
        }
    }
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

TEST(CablePacing, ARateAppliedMidStreamSetsThePaceOfTheRest) {
    TestCable cable("on");
    Line a(cable.a());
    Line b(cable.b());
    const Frame slow{1200, false, Parity::kNone};
    const Frame fast{115200, false, Parity::kNone};
    a.apply(slow);
    const Bytes data = pattern(300, 7);
    const Clock::time_point start = Clock::now();
    // send() returns once the tty has taken the bytes, long before the line has carried them: 300
    // characters at 1200 baud need 2.5 s. The rate can therefore change while most of them still
    // wait.
    ASSERT_TRUE(a.send(data));
    // Takes 30 bytes and no more, about 0.25 s at the slow rate; whatever else has come stays in
    // the tty for the second receive.
    Bytes received = b.receive(30);
    const double first = secondsSince(start);
    a.apply(fast);
    const Clock::time_point switched = Clock::now();
    const Bytes rest = b.receive(270);
    const double second = secondsSince(switched);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, data);
    EXPECT_GE(first, slow.lineSeconds(30) * 0.99);
    // At 115200 baud the remaining 270 characters need about 23 ms, so the switch must speed up
    // the line without turning pacing off.
    EXPECT_GE(second, fast.lineSeconds(270) * 0.99);
    // At 1200 baud the rest would take 2.25 s.
    EXPECT_LT(second, slow.lineSeconds(270) / 3);
}

TEST(CablePacing, SwitchedOffTheLineRunsAtMemorySpeed) {
    TestCable cable("off");
    Line a(cable.a());
    Line b(cable.b());
    a.apply({1200, false, Parity::kNone});
    const Bytes data = pattern(1200, 3);  // 10 s at 1200 baud
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size()), data);
    // Half of the paced time: far more than an unpaced transfer of 1200 bytes needs, yet clearly
    // short of 10 s.
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(cable.status()["pace"], "off");
    // Pacing can also be switched while the cable runs, whatever the command line said.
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
    ASSERT_TRUE(b.send(pattern(100, 1)));
    // Waiting for all 100 bytes on the far side means the count has nothing left to grow by while
    // the file is polled.
    ASSERT_EQ(a.receive(100).size(), 100u);
    CableStatus file;
    // The file may lag behind the cable, so it is read again every 10 ms for up to 200 rounds,
    // about 2 s. A file that cannot be opened yet parses to an empty status.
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
    // Compares the whole maps, so the file and ctl must agree in every key and value. This needs
    // an idle cable, as traffic between the two readings would move the counts.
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
    // Each command is wrong in its own way: an unknown word, a missing argument, an unknown
    // direction, a rate above 1, a count that is no number, and bad words for a switch, an end, a
    // mode and the pace.
    for (const char* command :
         {"fly", "flip a2b", "flip sideways 0.1", "flip a2b 1.5", "drop both burst x",
          "stall a2b maybe", "unplug c", "mode a fast", "pace sometimes"}) {
        int status = 0;
        const std::string output = cable.ctl(command, status);
        // Status 1 means the cable refused; a cable that could not be reached would give 3.
        EXPECT_EQ(status, 1) << command;
        // rfind with position 0 tests for a prefix. The message may come on standard error, which
        // ctl() merges into the output.
        EXPECT_EQ(output.rfind("uartcable: ", 0), 0u) << command << ": " << output;
    }
    // Nothing refused changed the cable.
    CableStatus status = cable.status();
    EXPECT_EQ(status["pace"], "off");
    EXPECT_EQ(status["a.mode"], "raw");
    EXPECT_EQ(status["a.plugged"], "1");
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
    // What came is the data with some bytes left out: a subsequence, in order.
    size_t matched = 0;
    // Walks through the data and moves on in what was received at each match. With data 1 2 3 4
    // and 1 3 4 received, matched goes 1, 1, 2, 3 and reaches the full length; a strange or
    // misplaced byte would leave it short.
    for (size_t i = 0; i < data.size() && matched < received.size(); ++i) {
        matched += data[i] == received[matched];
    }
    EXPECT_EQ(matched, received.size());
    const size_t dropped = data.size() - received.size();
    // About 1000 of 4000 should be lost, with a standard deviation near 27 for independent losses,
    // so 300 either way is ample.
    EXPECT_GT(dropped, 700u);
    EXPECT_LT(dropped, 1300u);
    EXPECT_EQ(cable.status()["a2b.dropped"], std::to_string(dropped));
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
    // At a rate of 1 each byte would be hit, so a flip that outlived the reset could not go
    // unnoticed below.
    cable.command("flip both 1");
    cable.command("drop a2b burst 2");
    cable.command("stall b2a on");
    cable.command("unplug a");
    cable.command("reset");
    CableStatus status = cable.status();
    EXPECT_EQ(status["pace"], "off");
    EXPECT_EQ(status["a.plugged"], "1");
    EXPECT_EQ(status["a.unplugs"], "0");
    EXPECT_EQ(status["b2a.stalled"], "0");
    // The lines open only now, because unplugging takes the link away until the reset restores it.
    Line a(cable.a());
    Line b(cable.b());
    const Bytes data = pattern(64, 11);
    ASSERT_TRUE(a.send(data));
    // With the burst of 2 still armed, the first two bytes would be missing here.
    EXPECT_EQ(b.receive(data.size()), data);
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size()), data);
    status = cable.status();
    for (const char* key : {"a2b.flipped", "a2b.dropped", "b2a.flipped", "b2a.dropped"}) {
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
