#include "host/uartlink/uboot/uboot_console.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/uartlink/failure.h"

namespace {

using std::chrono::milliseconds;

const char kPrompt[] = "=> ";
const char kCountdown[] = "Hit any key to stop autoboot";
constexpr uint8_t kCtrlC = 0x03;
// CAN CAN CAN ends a load command that waits for its file (its transfer is cancelled); at the
// prompt each CAN (Ctrl-X) only erases the line typed so far. Then Ctrl-C stops a command or a
// boot script, and at an idle prompt only prints "<INTERRUPT>" and the prompt again.
const uint8_t kPoke[] = {0x18, 0x18, 0x18, kCtrlC};

// While U-Boot prints, it is busy; once it has been quiet this long at a prompt, it waits for
// a command. Quiet for kPokeAfter without a prompt, it is poked, at most once every
// kPokeEvery: a load that lost its place in a block takes a poke as the block's bytes and
// waits for the rest, so it must see its own time-out (about 2 s) pass before the next poke
// reaches it as a cancel.
constexpr milliseconds kSettled(200);
constexpr milliseconds kPokeAfter(500);
constexpr milliseconds kPokeEvery(3000);
// How long one wait for a byte lasts at most, so that Ctrl-C is seen soon.
constexpr milliseconds kByteWait(20);
// What is kept of the output while waking: enough for the countdown's words and the prompt.
constexpr size_t kKeptWhileWaking = 256;

// The text as a message may show it: without control characters, cut to one line.
std::string printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
            shown += c;
        }
    }
    return shown.size() > 100 ? shown.substr(0, 100) + "..." : shown;
}

}  // namespace

bool UbootConsole::endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool UbootConsole::atPrompt(const std::string& text) {
    return text == kPrompt || endsWith(text, std::string("\n") + kPrompt);
}

std::string UbootConsole::outputOf(const std::string& text) {
    const size_t echoEnd = text.find("\r\n");
    std::string output = echoEnd == std::string::npos ? "" : text.substr(echoEnd + 2);
    if (atPrompt(output)) {
        output.resize(output.size() - (sizeof(kPrompt) - 1));
    }
    return output;
}

std::string UbootConsole::shownLines(const std::string& text, size_t most) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = printable(text.substr(start, end - start));
        const bool ours = line.find("<INTERRUPT>") != std::string::npos;  // a poke's answer
        if (line.find_first_not_of(' ') != std::string::npos && line != kPrompt && !ours) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    std::string shown;
    for (size_t i = lines.size() > most ? lines.size() - most : 0; i < lines.size(); ++i) {
        shown += (shown.empty() ? "" : "; ") + lines[i];
    }
    return shown.empty() ? "nothing" : shown;
}

bool UbootConsole::wake(uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    std::string& seen = wakeOutput_;
    seen.clear();
    bool anything = false;
    bool stoppedCountdown = false;
    Clock::time_point quietSince = Clock::now();
    Clock::time_point lastPoke = Clock::now() - kPokeEvery;
    while (Clock::now() < deadline) {
        uint8_t byte = 0;
        if (receiveByte(byte, Clock::now() + kByteWait)) {
            anything = true;
            quietSince = Clock::now();
            seen += static_cast<char>(byte);
            if (seen.size() > kKeptWhileWaking) {
                seen.erase(0, seen.size() - kKeptWhileWaking);
            }
            if (!stoppedCountdown && seen.find(kCountdown) != std::string::npos) {
                // Any key stops it, and U-Boot takes that key: no stray input follows.
                line_.send(&kCtrlC, 1);
                stoppedCountdown = true;
            }
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (atPrompt(seen) && now - quietSince >= kSettled) {
            return stoppedCountdown;
        }
        if (now - quietSince >= kPokeAfter && now - lastPoke >= kPokeEvery) {
            line_.send(kPoke, sizeof kPoke);
            lastPoke = now;
        }
    }
    const std::string seconds = std::to_string(timeoutMs / 1000);
    if (!anything) {
        throw ToolFailure(kExitTarget, "no U-Boot console on the line: nothing came within " +
                                           seconds +
                                           " s, CAN CAN CAN Ctrl-C sent into the silence");
    }
    throw ToolFailure(kExitTarget, "no U-Boot prompt within " + seconds + " s; the line showed: " +
                                       printable(seen.substr(seen.find_last_of('\n') + 1)));
}

bool UbootConsole::receiveByte(uint8_t& byte, Clock::time_point deadline) {
    for (;;) {
        if (interrupted_()) {
            throw ToolFailure(kExitCancelled, "interrupted (Ctrl-C)");
        }
        const Clock::time_point step = std::min(deadline, Clock::now() + kByteWait);
        if (line_.receive(&byte, 1, step) == 1) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

void UbootConsole::type(const std::string& command) {
    const std::string line = command + "\r";
    line_.send(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()));
}

std::string UbootConsole::readUntil(const Until& until, uint32_t timeoutMs,
                                    const std::string& waitingFor, const LineSink& lines) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    std::string text;
    size_t lineStart = 0;
    while (!until(text)) {
        uint8_t byte = 0;
        if (!receiveByte(byte, deadline)) {
            throw ToolFailure(kExitTarget,
                              "U-Boot did not show " + waitingFor + " within " +
                                  std::to_string(timeoutMs / 1000) +
                                  " s; it showed: " + shownLines(text.substr(lineStart), 1));
        }
        text += static_cast<char>(byte);
        if (byte == '\n') {
            if (lines) {
                std::string line = text.substr(lineStart);
                line.erase(line.find_last_not_of("\r\n") + 1);
                lines(line);
            }
            lineStart = text.size();
        }
    }
    return text;
}

std::string UbootConsole::run(const std::string& command, uint32_t timeoutMs) {
    type(command);
    return outputOf(readUntil(&UbootConsole::atPrompt, timeoutMs, "its prompt after " + command));
}
