// linktarget: a simulated target device on the Linux end of a null-modem cable.
//
//   linktarget --port PATH [--copy FILE] [--corrupt-every N] [--drop-every N] [--slow-every N]
//              [--vanish-after N] [--store-flipped N] [--store-short N] [--store-same-crc8 N]
//       speaks uartlink's frame protocol; writes the received image to FILE when it ends.
//       The --store-* faults ACK the Nth stored data frame but keep it changed: its first byte
//       inverted, its last byte left out, or its first two bytes changed so that the image's
//       CRC-8 stays the same and only its CRC-32 tells the copy from the file
//   linktarget --port PATH --echo
//       sends every byte back (the far end of the round-trip benchmark)
//   linktarget --port PATH --absorb N
//       answers one byte after every N bytes received (the far end of the bulk benchmark)
//
// It prints "target: ready" on standard error once the line is open, and runs until it is
// stopped (or, with --vanish-after, until it leaves the line).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rig/linktarget/target_frames.h"
#include "rig/linktarget/target_session.h"
#include "rig/support/serial_line.h"

namespace {

// Silence between two bytes of one frame that ends the frame.
constexpr int kFrameGapMs = 200;

struct Settings {
    std::string port;
    std::string copyPath;
    Faults faults;
    StoredFaults storedFaults;
    bool echo = false;
    unsigned long absorb = 0;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "linktarget: %s\n"
                 "usage: linktarget --port PATH [--copy FILE] [--corrupt-every N] "
                 "[--drop-every N] [--slow-every N] [--vanish-after N] [--store-flipped N] "
                 "[--store-short N] [--store-same-crc8 N] | --echo | --absorb N\n",
                 problem);
    std::exit(2);
}

unsigned long count(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) {
        usage("counts are whole numbers from 1 on");
    }
    return value;
}

// The fault counts, by option.
std::vector<std::pair<std::string, unsigned*>> faultOptions(Settings& settings) {
    return {{"--corrupt-every", &settings.faults.corruptEvery},
            {"--drop-every", &settings.faults.dropEvery},
            {"--slow-every", &settings.faults.slowEvery},
            {"--vanish-after", &settings.faults.vanishAfter},
            {"--store-flipped", &settings.storedFaults.flipAt},
            {"--store-short", &settings.storedFaults.shortAt},
            {"--store-same-crc8", &settings.storedFaults.sameCrc8At}};
}

Settings parse(int argc, char** argv) {
    Settings settings;
    const auto faults = faultOptions(settings);
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--echo") {
            settings.echo = true;
            continue;
        }
        if (i + 1 == argc) {
            usage(("missing value after " + key).c_str());
        }
        const char* value = argv[++i];
        const auto fault = std::find_if(faults.begin(), faults.end(),
                                        [&key](const auto& option) { return option.first == key; });
        if (fault != faults.end()) {
            *fault->second = static_cast<unsigned>(count(value));
        } else if (key == "--port") {
            settings.port = value;
        } else if (key == "--copy") {
            settings.copyPath = value;
        } else if (key == "--absorb") {
            settings.absorb = count(value);
        } else {
            usage(("unknown option " + key).c_str());
        }
    }
    if (settings.port.empty()) {
        usage("--port is required");
    }
    return settings;
}

int echo(SerialLine& line) {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        const long got = line.readSome(buffer.data(), buffer.size(), -1);
        if (got < 0 || !line.writeAll(buffer.data(), static_cast<size_t>(got))) {
            return 1;
        }
    }
}

int absorb(SerialLine& line, unsigned long size) {
    std::vector<uint8_t> buffer(65536);
    unsigned long pending = size;
    for (;;) {
        const long got = line.readSome(buffer.data(), std::min<unsigned long>(pending, 65536), -1);
        if (got < 0) {
            return 1;
        }
        pending -= static_cast<unsigned long>(got);
        if (pending == 0) {
            const uint8_t done = 'K';
            if (!line.writeAll(&done, 1)) {
                return 1;
            }
            pending = size;
        }
    }
}

// Reads the rest of a frame whose start byte has come; false when it broke off or its header
// is not a frame header.
bool readFrame(SerialLine& line, std::vector<uint8_t>& bytes) {
    bytes.resize(TargetFrames::kHeaderSize);
    if (!line.readExact(bytes.data() + 1, TargetFrames::kHeaderSize - 1, kFrameGapMs)) {
        return false;
    }
    const std::optional<size_t> length = TargetFrames::announcedLength(bytes.data());
    if (!length) {
        return false;
    }
    bytes.resize(TargetFrames::kHeaderSize + *length + 1);
    return line.readExact(bytes.data() + TargetFrames::kHeaderSize, *length + 1, kFrameGapMs);
}

int serve(SerialLine& line, TargetSession& session) {
    std::vector<uint8_t> bytes;
    for (;;) {
        uint8_t first = 0;
        const long got = line.readSome(&first, 1, -1);
        if (got < 0) {
            std::fprintf(stderr, "target: the line failed\n");
            return 1;
        }
        if (first != TargetFrames::kStartByte) {
            continue;  // between frames: hunt for the next start byte
        }
        bytes.assign(1, first);
        if (!readFrame(line, bytes)) {
            std::fprintf(stderr, "target: broken frame discarded\n");
            continue;
        }
        const std::vector<uint8_t> answer = session.receive(bytes);
        if (session.vanished()) {
            return 0;
        }
        if (!answer.empty() && !line.writeAll(answer.data(), answer.size())) {
            std::fprintf(stderr, "target: cannot answer\n");
            return 1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    SerialLine line(settings.port);
    if (!line.isOpen()) {
        std::fprintf(stderr, "target: cannot open %s: %s\n", settings.port.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "target: ready on %s\n", settings.port.c_str());
    if (settings.echo) {
        return echo(line);
    }
    if (settings.absorb != 0) {
        return absorb(line, settings.absorb);
    }
    TargetSession session(settings.faults, settings.storedFaults, settings.copyPath);
    return serve(line, session);
}
