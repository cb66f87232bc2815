// U-Boot's console as uartlink types into it: brought to its prompt ("=> "), then command lines
// sent and their answers read up to the next prompt or to a line the caller waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "host/uartlink/line_io.h"

class UbootConsole {
  public:
    using Clock = LineIo::Clock;

    // Says whether what has been read so far holds what the caller waits for.
    using Until = std::function<bool(const std::string& text)>;
    // Takes each whole line of output as it arrives, its CR LF removed.
    using LineSink = std::function<void(const std::string& line)>;

    // `interrupted` answers true once the user has asked to stop (Ctrl-C); every wait then
    // ends with ToolFailure (cancelled).
    UbootConsole(LineIo& line, std::function<bool()> interrupted)
        : line_(line), interrupted_(std::move(interrupted)) {}

    // Brings U-Boot to its prompt within `timeoutMs`: stops a running autoboot countdown with
    // one key, waits while it prints, and while it shows nothing cancels a load that waits
    // for its file and interrupts a command (CAN CAN CAN Ctrl-C).
    // Answers true when it stopped a countdown. Throws ToolFailure (target) when nothing came
    // at all, or no prompt.
    bool wake(uint32_t timeoutMs);
    // The end of what the last wake read (its last 256 bytes).
    const std::string& wakeOutput() const { return wakeOutput_; }

    // Types `command` and Enter.
    void type(const std::string& command);
    // Reads until `until` holds or `timeoutMs` has passed; answers everything read (the echo
    // of the command typed included), or throws ToolFailure (target) naming `waitingFor`.
    std::string readUntil(const Until& until, uint32_t timeoutMs, const std::string& waitingFor,
                          const LineSink& lines = nullptr);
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
    bool receiveByte(uint8_t& byte, Clock::time_point deadline);

    LineIo& line_;
    std::function<bool()> interrupted_;
    std::string wakeOutput_;
};
