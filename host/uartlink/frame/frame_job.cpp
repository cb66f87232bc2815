#include "host/uartlink/frame/frame_job.h"

#include <cstdio>

#include "common/cliparams.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/frame/target_client.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/progress.h"

namespace {

// How long one attempt waits for the target's answer, and how often a frame is sent before the
// load gives up.
constexpr uint32_t kReplyTimeoutMs = 500;
constexpr unsigned kMaxAttempts = 5;

// `digits` is a minimum width with leading zeros: 5 with two digits gives "0x05". Eight digits,
// the prefix and the terminator take 11 characters of the buffer.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string describe(const ImageDigest& digest) {
    return std::to_string(digest.length()) + " bytes, CRC-8 " + hex(digest.crc8(), 2) +
           ", CRC-32 " + hex(digest.crc32(), 8);
}

}  // namespace

std::vector<OptionSpec> FrameJob::options() const {
    return {{CLI_PING, false, "", "asks the target to answer with its identity"},
            {CLI_FILE, true, "FILE",
             "loads the file FILE into the target by the frame protocol and verifies the "
             "target's report of it"}};
}

std::vector<std::string> FrameJob::starters() const {
    return {CLI_PING, CLI_FILE};
}

void FrameJob::prepare(ICliParser& cli) {
    ping_ = cli.IsOptionSet(CLI_PING);
    // A ping wins when both options are given; the file is then not even read.
    if (ping_) {
        return;
    }
    const std::string path = cli.GetOptionValue(CLI_FILE);
    image_ = readFileBytes(path);
}

void FrameJob::run(IComPort& port, bool console) {
    TargetClient client(port, kReplyTimeoutMs, kMaxAttempts);
    if (ping_) {
        std::printf("target on %s answered: %s\n", port.GetName().c_str(), client.ping().c_str());
        return;
    }
    // Built by the same class that decodes the target's report, so length, CRC-8 and CRC-32 are
    // all compared below.
    ImageDigest expected;
    expected.add(image_.data(), static_cast<uint32_t>(image_.size()));
    Progress progress(stdout, image_.size(), console);
    progress.show(0);
    InterruptFlag interrupt;
    const ImageDigest received = client.load(
        image_.data(), static_cast<uint32_t>(image_.size()),
        [&progress](uint32_t done) { progress.show(done); }, &InterruptFlag::raised);
    progress.finish();
    const TargetClient::Resends& resends = client.resends();
    // A frame refused twice and accepted on the third attempt counts as two resends here. The line
    // is printed before the verdict, so it also appears when the verification fails.
    if (resends.total() > 0) {
        std::printf("resent %u frames: %u refused (NAK), %u without an answer\n", resends.total(),
                    resends.refused, resends.unanswered);
    }
    if (received != expected) {
        throw ToolFailure(kExitTarget, "verification failed: the target received " +
                                           describe(received) + ", the file has " +
                                           describe(expected));
    }
    std::printf("verified: %s\n", describe(received).c_str());
}
