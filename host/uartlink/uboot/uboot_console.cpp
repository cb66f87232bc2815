#include "host/uartlink/uboot/uboot_console.h"

#include <algorithm>
#include <chrono>

#include "host/uartlink/failure.h"

namespace {

using std::chrono::milliseconds;

const char kPrompt[] = "=> ";
const char kCountdown[] = "Hit any key to stop autoboot";
constexpr uint8_t kCtrlC = 0x03;

// While U-Boot prints, it is busy; once it has been quiet this long at a prompt, it waits for
// a command. Quiet for kPokeAfter without a prompt, it is poked with Ctrl-C, once every
// kPokeEvery: that stops a command or a boot script, and at an idle prompt only prints
// "<INTERRUPT>" and the prompt again.
constexpr milliseconds kSettled(200);
constexpr milliseconds kPokeAfter(500);
constexpr milliseconds kPokeEvery(1000);
// How long one wait for a byte lasts at most, so that Ctrl-C is seen soon.
constexpr milliseconds kByteWait(20);
// What is kept of the output while waking: enough for the countdown's words and the prompt.
constexpr size_t kKeptWhileWaking = 256;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The text as a message may show it: control characters as blanks, cut to one line.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = ' ';
        }
    }
    return text.size() > 100 ? text.substr(0, 100) + "..." : text;
}

}  // namespace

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

std::string UbootConsole::firstLine(const std::string& text) {
    size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) {
        return "nothing";
    }
    return printable(text.substr(start, text.find_first_of("\r\n", start) - start));
}

bool UbootConsole::wake(uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    std::string seen;
    bool anything = false;
    bool stoppedCountdown = false;
    Clock::time_point lastByte = Clock::now();
    Clock::time_point lastPoke = Clock::now() - kPokeEvery;
    while (Clock::now() < deadline) {
        uint8_t byte = 0;
        if (receiveByte(byte, Clock::now() + kByteWait)) {
            anything = true;
            lastByte = Clock::now();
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
        if (atPrompt(seen) && now - lastByte >= kSettled) {
            return stoppedCountdown;
        }
        if (now - lastByte >= kPokeAfter && now - lastPoke >= kPokeEvery) {
            line_.send(&kCtrlC, 1);
            lastPoke = now;
        }
    }
    const std::string seconds = std::to_string(timeoutMs / 1000);
    if (!anything) {
        throw ToolFailure(kExitTarget, "no U-Boot console on the line: nothing came within " +
                                           seconds + " s, Ctrl-C sent every second");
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
                                  " s; it showed: " + firstLine(text.substr(lineStart)));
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
