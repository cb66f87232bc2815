#include "host/uartlink/uboot/uboot_console.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/uboot/uboot_answers.h"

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
// How long one read lasts at most while waking, so that a quiet line is seen (and poked) soon.
constexpr milliseconds kStep(50);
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

// The autoboot countdown runs: its words, or a tick of it ("\b\b\b 1 ": uartlink came in after
// the words).
bool countingDown(const std::string& seen) {
    return seen.find(kCountdown) != std::string::npos || seen.find("\b\b\b") != std::string::npos;
}

std::string withoutCr(const std::string& line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// An answer as the console keeps it: its lines, each cut at kLineMost bytes, kAnswerKept bytes
// at most (the last ones, from a line's start); and the piece of the line being read that the
// line sink has not had yet.
class KeptAnswer {
  public:
    // Adds a byte; answers true when it ended a line.
    bool add(char c) {
        if (c != '\n') {
            if (line_.size() < UbootConsole::kLineMost) {
                line_ += c;
                text_ += c;
            }
            piece_ += c;
            return false;
        }
        text_ += c;
        before_ = ended_;
        ended_ = withoutCr(line_);
        line_.clear();
        if (text_.size() > UbootConsole::kAnswerKept) {
            text_.erase(0, text_.find('\n', text_.size() - UbootConsole::kAnswerKept) + 1);
        }
        return true;
    }
    const std::string& text() const { return text_; }
    bool pieceFull() const { return piece_.size() >= UbootConsole::kLineMost; }
    // What of the line the sink has not had, without its line end.
    std::string takePiece() {
        const std::string piece = withoutCr(piece_);
        piece_.clear();
        return piece;
    }
    // The line just ended is U-Boot's start-up banner.
    bool showsReset() const { return UbootAnswers::isResetBanner(before_, ended_); }

  private:
    std::string text_;
    std::string line_;    // the line being read, as kept
    std::string ended_;   // the last whole line
    std::string before_;  // the one before it
    std::string piece_;
};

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

UbootConsole::Found UbootConsole::wake(uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    std::string& seen = wakeOutput_;
    seen.clear();
    bool anything = false;
    bool stoppedCountdown = false;
    Clock::time_point quietSince = Clock::now();
    Clock::time_point lastPoke = Clock::now() - kPokeEvery;
    while (Clock::now() < deadline) {
        if (const std::optional<uint8_t> byte = next(std::min(deadline, Clock::now() + kStep))) {
            anything = true;
            quietSince = Clock::now();
            seen += static_cast<char>(*byte);
            if (seen.size() > kKeptWhileWaking) {
                seen.erase(0, seen.size() - kKeptWhileWaking);
            }
            if (!stoppedCountdown && countingDown(seen)) {
                // Any key stops it, and U-Boot takes that key: no stray input follows.
                line_.send(&kCtrlC, 1);
                stoppedCountdown = true;
            }
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (atPrompt(seen) && now - quietSince >= kSettled) {
            return stoppedCountdown ? Found::kCountdown : Found::kPrompt;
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

std::optional<uint8_t> UbootConsole::next(Clock::time_point deadline) {
    const LineIo::InterruptWatch watch(line_, [this] {
        if (interrupted_()) {
            throw ToolFailure(kExitCancelled, "interrupted (Ctrl-C)");
        }
    });
    return line_.receiveByte(deadline);
}

void UbootConsole::type(const std::string& command) {
    const std::string line = command + "\r";
    line_.send(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()));
}

std::string UbootConsole::readUntil(const Until& until, uint32_t timeoutMs,
                                    const std::string& waitingFor, const LineSink& lines) {
    std::string text;
    if (!readWithin(until, timeoutMs, waitingFor, lines, text)) {
        throw ToolFailure(kExitTarget, "U-Boot did not show " + waitingFor + " within " +
                                           std::to_string(timeoutMs / 1000) +
                                           " s; it showed: " + shownLines(text, 1));
    }
    return text;
}

bool UbootConsole::readWithin(const Until& until, uint32_t timeoutMs, const std::string& waitingFor,
                              const LineSink& lines, std::string& text) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    KeptAnswer answer;
    while (!until(answer.text())) {
        if (Clock::now() >= deadline) {
            text = answer.text();
            return false;
        }
        const std::optional<uint8_t> byte = next(deadline);
        if (!byte) {
            continue;
        }
        const bool ended = answer.add(static_cast<char>(*byte));
        if (lines && (ended || answer.pieceFull())) {
            lines(answer.takePiece());
        }
        if (ended && answer.showsReset()) {
            throw ToolFailure(kExitTarget,
                              "U-Boot reset (its start-up banner came) while uartlink "
                              "waited for " +
                                  waitingFor);
        }
    }
    text = answer.text();
    return true;
}

std::string UbootConsole::run(const std::string& command, uint32_t timeoutMs) {
    type(command);
    return outputOf(readUntil(&UbootConsole::atPrompt, timeoutMs, "its prompt after " + command));
}
