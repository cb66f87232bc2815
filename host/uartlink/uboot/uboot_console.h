// U-Boot's console as uartlink types into it: brought to its prompt ("=> "), then command lines
// sent and their answers read up to the next prompt or to a line the caller waits for. Every
// wait ends at its deadline, however much U-Boot goes on printing; what it keeps of an answer is
// bounded: its last lines, each cut at a bound.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "host/uartlink/line_io.h"

class UbootConsole {
  public:
    using Clock = LineIo::Clock;

    // A line longer than this is kept cut to it (a program's output is passed on whole, in
    // pieces of this size); an answer is kept to its last kAnswerKept bytes.
    static constexpr size_t kLineMost = 1024;
    static constexpr size_t kAnswerKept = 16384;

    // Says whether what has been read so far (as kept) holds what the caller waits for.
    using Until = std::function<bool(const std::string& text)>;
    // Takes each whole line of output as it arrives, its CR LF removed, or a piece of
    // kLineMost bytes of a longer one.
    using LineSink = std::function<void(const std::string& line)>;

    // `interrupted` answers true once the user has asked to stop (Ctrl-C); every wait then
    // ends with ToolFailure (cancelled).
    UbootConsole(LineIo& line, std::function<bool()> interrupted)
        : line_(line), interrupted_(std::move(interrupted)) {}

    // How wake found U-Boot.
    enum class Found { kPrompt, kCountdown };
    // Brings U-Boot to its prompt within `timeoutMs`: stops a running autoboot countdown with
    // one key (its words or its ticks seen), waits while it prints, and while it shows nothing
    // cancels a load that waits for its file and interrupts a command (CAN CAN CAN Ctrl-C).
    // Throws ToolFailure (target) when nothing came at all, or no prompt.
    Found wake(uint32_t timeoutMs);
    // The end of what the last wake read (its last 256 bytes).
    const std::string& wakeOutput() const { return wakeOutput_; }

    // Types `command` and Enter.
    void type(const std::string& command);
    // Reads until `until` holds or `timeoutMs` has passed, bytes arriving or not; answers what
    // was read (the echo of the command typed included), as kept. Throws ToolFailure (target)
    // naming `waitingFor` at the deadline, and when U-Boot's start-up banner shows that the
    // board has reset.
    std::string readUntil(const Until& until, uint32_t timeoutMs, const std::string& waitingFor,
                          const LineSink& lines = nullptr);
    // The same, but answers false at the deadline, `text` holding what was read.
    bool readWithin(const Until& until, uint32_t timeoutMs, const std::string& waitingFor,
                    const LineSink& lines, std::string& text);
    // Types `command` and reads its answer up to the prompt; answers the output without the
    // echo and the prompt.
    std::string run(const std::string& command, uint32_t timeoutMs);

    static bool endsWith(const std::string& text, const std::string& end);
    // True when `text` ends with the prompt at the start of a line.
    static bool atPrompt(const std::string& text);
    // The output of a command: what follows the echoed command line, without the prompt.
    static std::string outputOf(const std::string& text);
    // The last `most` lines of `text` that show something (their control characters left out;
    // the prompt and the answers to a poke left out), joined by "; "; "nothing" when there is
    // none. For the failure messages.
    static std::string shownLines(const std::string& text, size_t most);

  private:
    // The next byte, if one arrives by `deadline`. Throws ToolFailure (cancelled) once the user
    // has interrupted (checked before each of the line's read calls).
    std::optional<uint8_t> next(Clock::time_point deadline);

    LineIo& line_;
    std::function<bool()> interrupted_;
    std::string wakeOutput_;
};
