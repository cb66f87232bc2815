/*
 * Switches the console between its saved modes and raw ones, turns key events into KeyPress
 * records, and puts text on the screen for several threads under one lock. Far-end bytes come
 * through show, which waits while a prompt holds the screen; the prompt's own text goes through
 * write, which does not wait. Each hold needs its release, or a thread inside show stays blocked.
 */
#include "host/uartlink/console/console_terminal.h"

#include "host/uartlink/console/console_text.h"
#include "host/uartlink/failure.h"

namespace {

// Input modes that cook the keys: the rest of the console's modes are kept.
constexpr DWORD kCookedInput = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                               ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                               ENABLE_VIRTUAL_TERMINAL_INPUT;
// With DISABLE_NEWLINE_AUTO_RETURN a bare LF moves down without returning to column 0, hence the
// "\r\n" in the texts written here.
constexpr DWORD kTerminalOutput = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                                  ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

KeyPress keyPressOf(const KEY_EVENT_RECORD& event) {
    KeyPress key;
    key.virtualKey = event.wVirtualKeyCode;
    key.character = static_cast<char16_t>(event.uChar.UnicodeChar);
    const DWORD state = event.dwControlKeyState;
    key.ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    key.alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    key.shift = (state & SHIFT_PRESSED) != 0;
    return key;
}

}  // namespace

TerminalModes::TerminalModes()
    : input_(GetStdHandle(STD_INPUT_HANDLE)), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    // Throws before any mode is changed: the destructor does not run for a constructor that
    // throws, so nothing would be restored.
    if (!GetConsoleMode(input_, &inputMode_)) {
        throw ToolFailure(kExitUsage, "-console reads keys from a console: standard input is none");
    }
    outputIsConsole_ = GetConsoleMode(output_, &outputMode_) != 0;
    SetConsoleMode(input_, inputMode_ & ~kCookedInput);
    if (outputIsConsole_) {
        processesVt_ = SetConsoleMode(output_, outputMode_ | kTerminalOutput) != 0;
        // A console that rejects the VT flags still gets processed output, so CR, LF and backspace
        // work.
        if (!processesVt_) {
            SetConsoleMode(output_, outputMode_ | ENABLE_PROCESSED_OUTPUT);
        }
    }
}

TerminalModes::~TerminalModes() {
    if (outputIsConsole_) {
        SetConsoleMode(output_, outputMode_);
    }
    SetConsoleMode(input_, inputMode_);
}

void TerminalModes::originalInput(bool original) {
    SetConsoleMode(input_, original ? inputMode_ : inputMode_ & ~kCookedInput);
}

void readKeys(HANDLE input, uint32_t timeoutMs, std::vector<KeyPress>& keys) {
    // Mouse, focus and key-up events signal the handle too, so this can return early with no keys
    // added.
    if (WaitForSingleObject(input, timeoutMs) != WAIT_OBJECT_0) {
        return;
    }
    INPUT_RECORD records[256];
    DWORD count = 0;
    if (!ReadConsoleInputW(input, records, 256, &count)) {
        return;
    }
    for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& record = records[i];
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const KeyPress key = keyPressOf(record.Event.KeyEvent);
        // One record can stand for several presses: a repeat count of 3 adds the key three times.
        for (WORD repeat = 0; repeat < record.Event.KeyEvent.wRepeatCount; ++repeat) {
            keys.push_back(key);
        }
    }
}

void Screen::show(const std::string& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    pending_ += withoutNul(bytes);
    // On a console, a character cut between two calls stays in pending_: C3 waits until A9
    // arrives, then both are written together. Other outputs get everything at once.
    const size_t whole = console_ ? wholeUtf8Prefix(pending_) : pending_.size();
    writeLocked(pending_.substr(0, whole));
    pending_.erase(0, whole);
}

// Gives up waiting for the rest of a cut sequence and writes its bytes as they are.
void Screen::showHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    writeLocked(pending_);
    pending_.clear();
}

void Screen::say(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeLocked((atLineStart_ ? "" : "\r\n") + ("[uartlink] " + text + "\r\n"));
}

void Screen::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
    if (!atLineStart_) {
        writeLocked("\r\n");
    }
}

void Screen::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void Screen::endLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!atLineStart_) {
        writeLocked("\r\n");
    }
}

void Screen::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeLocked(text);
}

void Screen::writeLocked(const std::string& text) {
    if (text.empty()) {
        return;
    }
    DWORD written = 0;
    if (console_) {
        WriteConsoleA(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        WriteFile(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    // Only the last byte counts: after "login: " this is false, so say starts with a line break.
    atLineStart_ = text.back() == '\n';
}
