// The Windows console that uartlink's console runs in: keys read raw, the far end's bytes
// written with the console's VT processing, and every console mode put back as it was.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/uartlink/console/console_keys.h"

// While this object lives, the console's input gives every key (no line editing, no echo,
// Ctrl-C a key rather than a signal) and its output processes VT sequences, without a CR added
// to LF (it shows UTF-8, as for all of uartlink's run); the destructor restores the modes as
// they were, so every way out (leaving, a failure, Ctrl-Break) restores them.
class TerminalModes {
  public:
    // Throws ToolFailure (usage) when standard input is not a console.
    TerminalModes();
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    // The input's own modes for a while (a transfer: Ctrl-C then cancels it), or the raw ones.
    void originalInput(bool original);
    // False when the console refused VT processing (a Windows before 10): sequences then show
    // as they are.
    bool processesVt() const { return processesVt_; }
    bool outputIsConsole() const { return outputIsConsole_; }
    HANDLE input() const { return input_; }
    HANDLE output() const { return output_; }

  private:
    HANDLE input_;
    HANDLE output_;
    DWORD inputMode_ = 0;
    DWORD outputMode_ = 0;
    bool outputIsConsole_ = false;
    bool processesVt_ = false;
};

// Waits up to `timeoutMs` for keys; appends each key pressed (as often as it repeats).
void readKeys(HANDLE input, uint32_t timeoutMs, std::vector<KeyPress>& keys);

// The screen, written from two threads (the far end's bytes, uartlink's own lines): NUL
// bytes left out, UTF-8 sequences kept whole, and whether the cursor is at a line's start.
class Screen {
  public:
    explicit Screen(HANDLE output, bool console) : output_(output), console_(console) {}

    // The far end's bytes (or the keys echoed).
    void show(const std::string& bytes);
    // Shows what show() held back for the rest of a UTF-8 sequence that did not come.
    void showHeld();
    // One of uartlink's lines, on a line of its own, "[uartlink] TEXT".
    void say(const std::string& text);
    // Text of uartlink's that the line's bytes must not come between (a prompt): the screen is
    // held, and show() waits, until release().
    void hold();
    void release();
    // A line end when the cursor is not at a line's start.
    void endLine();
    // Writes text as it is.
    void write(const std::string& text);

  private:
    void writeLocked(const std::string& text);

    HANDLE output_;
    bool console_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::string pending_;  // the start of a UTF-8 sequence, waiting for its rest
    bool atLineStart_ = true;
};
