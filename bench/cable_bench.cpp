// The cable's benchmark: paced throughput of a long raw stream both ways at once against the
// nominal rate, for each rate and frame, and the latency the cable adds to a one-byte round
// trip beyond the two character times. A benchmark, not a test: it prints figures and judges
// nothing.
//
//   cable_bench UARTCABLE
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/cable/cable_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// What one end received of the other's stream: characters per second from the first arrival
// to the last one before the end of the run (the first read's bytes open the window).
struct Arrivals {
    Clock::time_point first;
    Clock::time_point last;
    size_t firstBytes = 0;
    size_t total = 0;

    void add(size_t count, Clock::time_point now) {
        if (total == 0) {
            first = now;
            firstBytes = count;
        }
        last = now;
        total += count;
    }
    double charsPerSecond() const {
        return total > firstBytes ? double(total - firstBytes) / seconds(last - first) : 0;
    }
};

// One end sending as fast as the line takes and reading what comes, until `until`.
void runEnd(PtyLine& line, Clock::time_point until, Arrivals& arrivals) {
    fcntl(line.fd(), F_SETFL, fcntl(line.fd(), F_GETFL) | O_NONBLOCK);
    const Bytes outgoing = pattern(4096, 1);
    size_t offset = 0;
    uint8_t incoming[4096];
    while (Clock::now() < until) {
        pollfd ready = {line.fd(), POLLIN | POLLOUT, 0};
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        if (ready.revents & POLLOUT) {
            const ssize_t n = write(line.fd(), outgoing.data() + offset, outgoing.size() - offset);
            offset = n > 0 ? (offset + size_t(n)) % outgoing.size() : offset;
        }
        if (ready.revents & POLLIN) {
            const ssize_t n = read(line.fd(), incoming, sizeof incoming);
            if (n > 0) {
                arrivals.add(size_t(n), Clock::now());
            }
        }
    }
}

void throughput(const std::string& program, const Frame& frame, const char* name,
                double runSeconds) {
    CableProcess cable(program, "on");
    PtyLine a(cable.a());
    PtyLine b(cable.b());
    if (!cable.running() || !a.apply(frame) || !b.apply(frame)) {
        std::printf("| %u | %s | the cable did not come up |\n", frame.baud, name);
        return;
    }
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(runSeconds));
    Arrivals atA;
    Arrivals atB;
    std::thread endB([&] { runEnd(b, until, atB); });
    runEnd(a, until, atA);
    endB.join();
    const double nominal = double(frame.baud) / frame.bitsPerChar();
    std::printf("| %u | %s | %u | %.1f | %.1f | %.4f | %.1f | %.4f |\n", frame.baud, name,
                frame.bitsPerChar(), nominal, atB.charsPerSecond(), atB.charsPerSecond() / nominal,
                atA.charsPerSecond(), atA.charsPerSecond() / nominal);
}

// Round trips of one byte from a to an echo on b; the times beyond two character times.
void latency(const std::string& program, unsigned baud, const char* pace, int trips) {
    CableProcess cable(program, pace);
    PtyLine a(cable.a());
    PtyLine b(cable.b());
    const Frame frame{baud, false, Parity::kNone};
    if (!cable.running() || !a.apply(frame) || !b.apply(frame)) {
        std::printf("| %u | %s | the cable did not come up |\n", baud, pace);
        return;
    }
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done) {
            const Bytes byte = b.receive(1, 50);
            if (!byte.empty()) {
                b.send(byte);
            }
        }
    });
    const double charTime = std::string(pace) == "on" ? frame.lineSeconds(1) : 0;
    std::vector<double> added;
    for (int i = 0; i < trips; ++i) {
        const uint8_t byte = uint8_t(i);
        const Clock::time_point sent = Clock::now();
        if (!a.send(&byte, 1) || a.receive(1, 1000).size() != 1) {
            break;
        }
        added.push_back((seconds(Clock::now() - sent) - 2 * charTime) * 1e6);
    }
    done = true;
    echo.join();
    if (added.empty()) {
        std::printf("| %u | %s | no answer |\n", baud, pace);
        return;
    }
    std::sort(added.begin(), added.end());
    std::printf("| %u | %s | %.1f | %.1f | %.1f | %.1f |\n", baud, pace, 2 * charTime * 1e6,
                added[added.size() / 2], added[added.size() * 99 / 100], added.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cable_bench UARTCABLE\n");
        return 2;
    }
    const std::string program = argv[1];
    std::printf(
        "Paced throughput, a long raw stream both ways at once (characters per second)\n\n"
        "| baud | frame | bits per char | nominal | a to b | ratio | b to a | ratio |\n"
        "|---|---|---|---|---|---|---|---|\n");
    for (unsigned baud : {9600u, 115200u, 460800u, 921600u}) {
        const double runSeconds = baud == 9600 ? 3 : 4;
        throughput(program, {baud, false, Parity::kNone}, "8N1", runSeconds);
        throughput(program, {baud, true, Parity::kEven}, "8E2", runSeconds);
    }
    std::printf(
        "\nOne-byte round trips to an echo, 8N1 (microseconds; added = round trip less "
        "two character times)\n\n"
        "| baud | pacing | two char times | added, median | added, 99th percentile "
        "| added, worst |\n|---|---|---|---|---|---|\n");
    for (unsigned baud : {9600u, 115200u, 460800u, 921600u}) {
        latency(program, baud, "on", baud == 9600 ? 100 : 500);
    }
    latency(program, 921600, "off", 500);
    return 0;
}
