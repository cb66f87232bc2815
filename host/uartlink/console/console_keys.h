// The keys typed into uartlink's console as the far end receives them: each key as the bytes a
// VT terminal (xterm) sends for it, and one escape key, Ctrl-], whose next key is a command to
// uartlink itself. Portable: the Windows key events are read elsewhere.
#pragma once

#include <cstdint>
#include <string>

// One key pressed, as the Windows console reports it.
struct KeyPress {
    uint16_t virtualKey = 0;  // the Windows virtual-key code
    char16_t character = 0;   // the UTF-16 unit the key types; 0 for none
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// What Enter sends: CR (as a terminal does), LF, or CR LF.
enum class EnterSends { kCr, kLf, kCrLf };

// "cr", "lf" or "crlf"; false for anything else.
bool parseEnter(const std::string& text, EnterSends& enter);

// The escape key (Ctrl-], 0x1D, as telnet's): boards do not need it.
constexpr char kEscapeKey = 0x1D;

// Turns keys into the bytes a VT terminal sends: characters in UTF-8 (a surrogate pair across
// two keys), Enter as asked, Backspace as DEL, Escape as ESC, control keys as their control
// codes, the cursor, editing and function keys as xterm's sequences (with the modifier
// parameter when Shift, Alt or Ctrl is held), Alt with a character as ESC and the character.
class KeyEncoder {
  public:
    explicit KeyEncoder(EnterSends enter) : enter_(enter) {}

    // The bytes of the key; empty for a key that sends nothing (Shift alone, an unknown key,
    // the first half of a surrogate pair).
    std::string bytesOf(const KeyPress& key);

  private:
    std::string characterBytes(const KeyPress& key);

    EnterSends enter_;
    char16_t highSurrogate_ = 0;
};

// The keys of the console: the bytes for the far end, or a command for uartlink after the
// escape key. The escape key typed twice sends it.
class ConsoleKeys {
  public:
    struct Outcome {
        std::string toPort;  // bytes to send, possibly none
        char command = 0;    // the key after the escape key, lower-cased; 0 for none
    };

    explicit ConsoleKeys(EnterSends enter) : encoder_(enter) {}

    Outcome take(const KeyPress& key);

  private:
    KeyEncoder encoder_;
    bool escaped_ = false;
};
