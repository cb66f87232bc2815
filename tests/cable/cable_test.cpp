// uartcable as the rig runs it: a child process per test with its ends linked in a temporary
// folder, driven through its control command, and programs on both ends' ptys.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cable/line_settings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A running uartcable with its ends at DIR/a and DIR/b; stopped with SIGTERM at the end.
class CableProcess {
  public:
    explicit CableProcess(const char* pace = "off") {
        char pattern[] = "/tmp/uartcable_test.XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::vector<std::string> args = {
            UARTCABLE,  "--a",        a(),       "--b",   b(),      "--control", socket(),
            "--status", statusPath(), "--inbox", inbox(), "--pace", pace};
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, UARTCABLE, nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 200 && access(socket().c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(access(socket().c_str(), F_OK), 0) << "the cable did not come up";
    }
    ~CableProcess() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cable did not end well";
        std::system(("rm -rf " + dir_).c_str());
    }
    CableProcess(const CableProcess&) = delete;
    CableProcess& operator=(const CableProcess&) = delete;

    std::string a() const { return dir_ + "/a"; }
    std::string b() const { return dir_ + "/b"; }
    std::string socket() const { return dir_ + "/cable.sock"; }
    std::string statusPath() const { return dir_ + "/cable.status"; }
    std::string inbox() const { return dir_ + "/cable.cmd"; }

    // `uartcable ctl`: its output, and its exit status in `status`.
    std::string ctl(const std::string& command, int* status = nullptr) {
        FILE* pipe = popen(
            (std::string(UARTCABLE) + " ctl " + socket() + " " + command + " 2>&1").c_str(), "r");
        std::string output;
        char buffer[256];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        const int ended = pclose(pipe);
        const int code = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
        if (status != nullptr) {
            *status = code;
        } else {
            EXPECT_EQ(code, 0) << command << ": " << output;
        }
        return output;
    }

    std::map<std::string, std::string> status() { return parse(ctl("status")); }

    static std::map<std::string, std::string> parse(const std::string& text) {
        std::map<std::string, std::string> keys;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                keys[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return keys;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

struct Frame {
    unsigned baud;
    bool twoStops;
    Parity parity;  // even or odd as INPCK with or without PARODD, as a port applies them
};

// A program's end of the cable: the slave side of one pty, raw unless told otherwise.
class Line {
  public:
    explicit Line(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        EXPECT_GE(fd_, 0) << path;
        termios settings = {};
        tcgetattr(fd_, &settings);
        makeRaw(settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~Line() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    int fd() const { return fd_; }

    void apply(const Frame& frame) {
        termios settings = {};
        ASSERT_EQ(tcgetattr(fd_, &settings), 0);
        cfsetspeed(&settings, speedCodeOf(frame.baud));
        settings.c_cflag &= ~(CSTOPB | PARODD | CMSPAR);
        settings.c_iflag &= ~INPCK;
        settings.c_cflag |= frame.twoStops ? CSTOPB : 0;
        if (frame.parity != Parity::kNone) {
            settings.c_cflag |= PARENB | (frame.parity == Parity::kOdd ? PARODD : 0);
            settings.c_iflag |= INPCK;
        }
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0);
    }

    bool send(const Bytes& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = write(fd_, data.data() + done, data.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes came or the line stayed silent for `silenceMs`.
    Bytes receive(size_t count, int silenceMs = 2000) {
        Bytes data(count);
        size_t got = 0;
        while (got < count) {
            pollfd ready = {fd_, POLLIN, 0};
            if (poll(&ready, 1, silenceMs) <= 0) {
                break;
            }
            const ssize_t n = read(fd_, data.data() + got, count - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        return data;
    }

  private:
    int fd_;
};

Bytes pattern(size_t count, unsigned seed) {
    Bytes data(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

int bitsDiffering(uint8_t a, uint8_t b) {
    return __builtin_popcount(a ^ b);
}

// How long `count` bytes take on a line of `frame`, by its bits per character.
double lineSeconds(size_t count, const Frame& frame) {
    LineSettings line;
    line.stopBits = frame.twoStops ? 2 : 1;
    line.parity = frame.parity;
    return static_cast<double>(count) * line.bitsPerChar() / frame.baud;
}

// ---- pacing ----

TEST(CablePacing, EachDirectionTakesTheLineTimeOfItsSendersFrame) {
    struct Case {
        Frame sender;
        Frame receiver;  // never what paces
        size_t bytes;
    };
    const Case cases[] = {
        {{9600, false, Parity::kNone}, {921600, false, Parity::kNone}, 240},
        {{9600, true, Parity::kEven}, {921600, false, Parity::kNone}, 200},
        {{19200, false, Parity::kOdd}, {1200, true, Parity::kNone}, 400},
        {{115200, false, Parity::kNone}, {9600, false, Parity::kNone}, 4000},
    };
    CableProcess cable("on");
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
            const double bound = lineSeconds(c.bytes, c.sender);
            // No faster than the line; the upper bound only says "paced, not stuck".
            EXPECT_GE(took, bound * 0.99) << c.sender.baud << (forward ? " a2b" : " b2a");
            EXPECT_LE(took, bound * 2 + 0.5) << c.sender.baud << (forward ? " a2b" : " b2a");
        }
    }
}

TEST(CablePacing, ARateAppliedMidStreamSetsThePaceOfTheRest) {
    CableProcess cable("on");
    Line a(cable.a());
    Line b(cable.b());
    const Frame slow{1200, false, Parity::kNone};
    const Frame fast{115200, false, Parity::kNone};
    a.apply(slow);
    const Bytes data = pattern(300, 7);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(data));
    Bytes received = b.receive(30);
    const double first = secondsSince(start);
    a.apply(fast);
    const Clock::time_point switched = Clock::now();
    const Bytes rest = b.receive(270);
    const double second = secondsSince(switched);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, data);
    EXPECT_GE(first, lineSeconds(30, slow) * 0.99);
    EXPECT_GE(second, lineSeconds(270, fast) * 0.9);
    // At 1200 baud the rest would take 2.25 s.
    EXPECT_LT(second, lineSeconds(270, slow) / 3);
}

TEST(CablePacing, SwitchedOffTheLineRunsAtMemorySpeed) {
    CableProcess cable("off");
    Line a(cable.a());
    Line b(cable.b());
    a.apply({1200, false, Parity::kNone});
    const Bytes data = pattern(1200, 3);  // 10 s at 1200 baud
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size()), data);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(cable.status()["pace"], "off");
    cable.ctl("pace on");
    EXPECT_EQ(cable.status()["pace"], "on");
}

// ---- settings read-back ----

TEST(CableStatus, ShowsTheSettingsOfEachEnd) {
    struct Case {
        Frame frame;
        bool cooked;
        tcflag_t flow;  // CRTSCTS in c_cflag, IXON/IXOFF in c_iflag
        std::map<std::string, std::string> expected;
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
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each end gets another case, so one end's settings never show as the other's.
        const Case& forA = cases[i];
        const Case& forB = cases[(i + 1) % std::size(cases)];
        for (auto [line, c] : {std::pair<Line*, const Case*>{&a, &forA}, {&b, &forB}}) {
            line->apply(c->frame);
            termios settings = {};
            tcgetattr(line->fd(), &settings);
            settings.c_lflag &= ~(ICANON | ECHO | ISIG);
            settings.c_lflag |= c->cooked ? ICANON | ECHO | ISIG : 0;
            settings.c_cflag = (settings.c_cflag & ~CRTSCTS) | (c->flow & CRTSCTS);
            settings.c_iflag = (settings.c_iflag & ~(IXON | IXOFF)) | (c->flow & (IXON | IXOFF));
            ASSERT_EQ(tcsetattr(line->fd(), TCSANOW, &settings), 0);
        }
        std::map<std::string, std::string> status = cable.status();
        for (const auto& [key, value] : forA.expected) {
            EXPECT_EQ(status["a." + key], value) << "case " << i << " a." << key;
        }
        for (const auto& [key, value] : forB.expected) {
            EXPECT_EQ(status["b." + key], value) << "case " << i << " b." << key;
        }
    }
}

TEST(CableStatus, TheFileFollowsTheSettingsAndCounts) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    a.apply({460800, true, Parity::kOdd});
    ASSERT_TRUE(b.send(pattern(100, 1)));
    ASSERT_EQ(a.receive(100).size(), 100u);
    std::map<std::string, std::string> file;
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
    CableProcess cable;
    Line a(cable.a());
    cable.ctl("mode a cooked");
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a.mode"], "cooked");
    EXPECT_EQ(status["a.crtscts"], "1");
    EXPECT_EQ(status["a.ixon"], "1");
    EXPECT_EQ(status["a.ixoff"], "1");
    EXPECT_EQ(status["b.mode"], "raw");
    termios settings = {};
    tcgetattr(a.fd(), &settings);
    EXPECT_TRUE(settings.c_lflag & ICANON);
    cable.ctl("mode a raw");
    EXPECT_EQ(cable.status()["a.mode"], "raw");
}

TEST(CableControl, RefusesWhatItDoesNotKnow) {
    CableProcess cable;
    for (const char* command :
         {"fly", "flip a2b", "flip sideways 0.1", "flip a2b 1.5", "drop both burst x",
          "stall a2b maybe", "unplug c", "mode a fast", "pace sometimes"}) {
        int status = 0;
        const std::string output = cable.ctl(command, &status);
        EXPECT_EQ(status, 1) << command;
        EXPECT_EQ(output.rfind("uartcable: ", 0), 0u) << command << ": " << output;
    }
    // Nothing refused changed the cable.
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["pace"], "off");
    EXPECT_EQ(status["a.mode"], "raw");
    EXPECT_EQ(status["a.plugged"], "1");
}

TEST(CableControl, TakesCommandsDroppedAsAFile) {
    CableProcess cable;
    const std::string answer = cable.inbox() + ".answer";
    {
        std::ofstream file(cable.inbox() + ".new");
        file << "mode a cooked\nstall b2a on\nfly\n";
    }
    ASSERT_EQ(std::rename((cable.inbox() + ".new").c_str(), cable.inbox().c_str()), 0);
    for (int i = 0; i < 200 && access(answer.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("ok\nok\nerror: unknown command", 0), 0u) << text.str();
    EXPECT_NE(access(cable.inbox().c_str(), F_OK), 0) << "the commands stay";
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a.mode"], "cooked");
    EXPECT_EQ(status["b2a.stalled"], "1");
}

// ---- faults ----

TEST(CableFaults, FlipBurstFlipsOneBitInEachOfTheNextBytes) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    cable.ctl("flip a2b burst 5");
    const Bytes data = pattern(100, 2);
    ASSERT_TRUE(a.send(data));
    const Bytes received = b.receive(data.size());
    ASSERT_EQ(received.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(bitsDiffering(data[i], received[i]), i < 5 ? 1 : 0) << "byte " << i;
    }
    const Bytes back = pattern(50, 3);
    ASSERT_TRUE(b.send(back));
    EXPECT_EQ(a.receive(back.size()), back);
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a2b.flipped"], "5");
    EXPECT_EQ(status["b2a.flipped"], "0");
    EXPECT_EQ(status["a2b.bytes"], "100");
}

TEST(CableFaults, FlipRateHitsAboutThatShareAndCountsEachHit) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    cable.ctl("flip b2a 0.5");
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
    EXPECT_GT(flipped, 800u);
    EXPECT_LT(flipped, 1200u);
    EXPECT_EQ(cable.status()["b2a.flipped"], std::to_string(flipped));
}

TEST(CableFaults, DropBurstLosesTheNextBytesBothWays) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    cable.ctl("drop both burst 3");
    const Bytes data = pattern(50, 5);
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size(), 300), Bytes(data.begin() + 3, data.end()));
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size(), 300), Bytes(data.begin() + 3, data.end()));
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a2b.dropped"], "3");
    EXPECT_EQ(status["b2a.dropped"], "3");
    EXPECT_EQ(status["a2b.bytes"], "47");
}

TEST(CableFaults, DropRateLeavesTheRestInOrderAndCountsTheLost) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    cable.ctl("drop a2b 0.25");
    const Bytes data = pattern(4000, 6);
    ASSERT_TRUE(a.send(data));
    const Bytes received = b.receive(data.size(), 300);
    // What came is the data with some bytes left out: a subsequence, in order.
    size_t matched = 0;
    for (size_t i = 0; i < data.size() && matched < received.size(); ++i) {
        matched += data[i] == received[matched];
    }
    EXPECT_EQ(matched, received.size());
    const size_t dropped = data.size() - received.size();
    EXPECT_GT(dropped, 700u);
    EXPECT_LT(dropped, 1300u);
    EXPECT_EQ(cable.status()["a2b.dropped"], std::to_string(dropped));
}

TEST(CableFaults, StallHoldsOneDirectionAndThenTheSender) {
    CableProcess cable;
    Line a(cable.a());
    Line b(cable.b());
    cable.ctl("stall a2b on");
    // A sender that does not wait: what the line takes before it holds the sender back.
    fcntl(a.fd(), F_SETFL, fcntl(a.fd(), F_GETFL) | O_NONBLOCK);
    const Bytes data = pattern(4 << 20, 7);
    size_t accepted = 0;
    Clock::time_point progress = Clock::now();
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
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a2b.stalled"], "1");
    EXPECT_EQ(status["a2b.stalls"], "1");
    EXPECT_EQ(status["a2b.queued"], "4096");
    EXPECT_EQ(status["b2a.stalled"], "0");

    cable.ctl("stall a2b off");
    EXPECT_EQ(b.receive(accepted), Bytes(data.begin(), data.begin() + accepted));
    EXPECT_EQ(cable.status()["a2b.stalled"], "0");
}

TEST(CableFaults, UnplugFailsTheEndsCallsAndReplugBringsAFreshPty) {
    CableProcess cable;
    Line a(cable.a());
    {
        Line b(cable.b());
        cable.ctl("unplug b");
        // The program on b sees its line hang up: reads end, writes fail.
        pollfd ready = {b.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 2000), 1);
        uint8_t byte = 0;
        EXPECT_LE(read(b.fd(), &byte, 1), 0);
        EXPECT_EQ(write(b.fd(), &byte, 1), -1);
        EXPECT_NE(access(cable.b().c_str(), F_OK), 0) << "the link stays";
        // What a sends meanwhile goes nowhere, and is counted.
        ASSERT_TRUE(a.send(pattern(10, 9)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::map<std::string, std::string> status = cable.status();
        EXPECT_EQ(status["b.plugged"], "0");
        EXPECT_EQ(status["b.unplugs"], "1");
        EXPECT_EQ(status["a2b.lost"], "10");
    }
    cable.ctl("replug b");
    Line b(cable.b());
    const Bytes data = pattern(32, 10);
    ASSERT_TRUE(a.send(data));
    EXPECT_EQ(b.receive(data.size()), data);
    ASSERT_TRUE(b.send(data));
    EXPECT_EQ(a.receive(data.size()), data);
    EXPECT_EQ(cable.status()["b.plugged"], "1");
}

TEST(CableFaults, ResetEndsEveryFaultAndZeroesTheCounts) {
    CableProcess cable("off");
    cable.ctl("pace on");
    cable.ctl("flip both 1");
    cable.ctl("drop a2b burst 2");
    cable.ctl("stall b2a on");
    cable.ctl("unplug a");
    cable.ctl("reset");
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["pace"], "off");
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
    for (const char* key : {"a2b.flipped", "a2b.dropped", "b2a.flipped", "b2a.dropped"}) {
        EXPECT_EQ(status[key], "0") << key;
    }
}

// ---- integrity ----

// 64 MiB each way at once, unpaced, checked byte by byte on the far side as it streams.
TEST(CableIntegrity, SixtyFourMiBBothWaysArriveUnchanged) {
    constexpr size_t kTotal = 64u << 20;
    constexpr size_t kChunk = 1 << 16;
    CableProcess cable("off");
    Line a(cable.a());
    Line b(cable.b());
    auto sendStream = [](Line& line, unsigned seed) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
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
            if (line.receive(kChunk) != expected) {
                return;
            }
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
    checkStream(a, 900, goodAtA);
    readerB.join();
    writerA.join();
    writerB.join();
    EXPECT_TRUE(sentA);
    EXPECT_TRUE(sentB);
    EXPECT_EQ(goodAtB, kTotal);
    EXPECT_EQ(goodAtA, kTotal);
    EXPECT_TRUE(b.receive(1, 200).empty()) << "bytes beyond the stream";
    std::map<std::string, std::string> status = cable.status();
    EXPECT_EQ(status["a2b.bytes"], std::to_string(kTotal));
    EXPECT_EQ(status["b2a.bytes"], std::to_string(kTotal));
}

}  // namespace
