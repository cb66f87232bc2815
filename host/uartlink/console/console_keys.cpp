#include "host/uartlink/console/console_keys.h"

#include <cctype>

namespace {

// Windows virtual-key codes of the keys a VT terminal sends sequences for.
enum VirtualKey : uint16_t {
    kBack = 0x08,
    kTab = 0x09,
    kReturn = 0x0D,
    kEscape = 0x1B,
    kSpace = 0x20,
    kPageUp = 0x21,
    kPageDown = 0x22,
    kEnd = 0x23,
    kHome = 0x24,
    kLeft = 0x25,
    kUp = 0x26,
    kRight = 0x27,
    kDown = 0x28,
    kInsert = 0x2D,
    kDelete = 0x2E,
    kF1 = 0x70,
    kF12 = 0x7B,
};

// xterm's modifier parameter: 1 plus 1 for Shift, 2 for Alt, 4 for Ctrl; 1 for none.
int modifierOf(const KeyPress& key) {
    return 1 + (key.shift ? 1 : 0) + (key.alt ? 2 : 0) + (key.ctrl ? 4 : 0);
}

// CSI LETTER, or CSI 1 ; MODIFIER LETTER with a modifier held.
std::string csiLetter(char letter, int modifier) {
    return modifier == 1 ? std::string("\x1b[") + letter
                         : "\x1b[1;" + std::to_string(modifier) + letter;
}

// CSI NUMBER ~, or CSI NUMBER ; MODIFIER ~.
std::string csiTilde(int number, int modifier) {
    return "\x1b[" + std::to_string(number) +
           (modifier == 1 ? "" : ";" + std::to_string(modifier)) + "~";
}

std::string functionKey(int index, int modifier) {
    if (index < 4) {  // F1-F4: SS3 P to S
        const char letter = static_cast<char>('P' + index);
        return modifier == 1 ? std::string("\x1bO") + letter : csiLetter(letter, modifier);
    }
    static const int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};  // F5-F12
    return csiTilde(kNumbers[index - 4], modifier);
}

// The sequence of a cursor, editing or function key; empty for any other key.
std::string sequenceOf(const KeyPress& key) {
    const int modifier = modifierOf(key);
    switch (key.virtualKey) {
        case kUp:
            return csiLetter('A', modifier);
        case kDown:
            return csiLetter('B', modifier);
        case kRight:
            return csiLetter('C', modifier);
        case kLeft:
            return csiLetter('D', modifier);
        case kHome:
            return csiLetter('H', modifier);
        case kEnd:
            return csiLetter('F', modifier);
        case kInsert:
            return csiTilde(2, modifier);
        case kDelete:
            return csiTilde(3, modifier);
        case kPageUp:
            return csiTilde(5, modifier);
        case kPageDown:
            return csiTilde(6, modifier);
        default:
            break;
    }
    if (key.virtualKey >= kF1 && key.virtualKey <= kF12) {
        return functionKey(key.virtualKey - kF1, modifier);
    }
    return "";
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

bool parseEnter(const std::string& text, EnterSends& enter) {
    if (text == "cr") {
        enter = EnterSends::kCr;
    } else if (text == "lf") {
        enter = EnterSends::kLf;
    } else if (text == "crlf") {
        enter = EnterSends::kCrLf;
    } else {
        return false;
    }
    return true;
}

std::string KeyEncoder::bytesOf(const KeyPress& key) {
    switch (key.virtualKey) {
        case kReturn:
            return enter_ == EnterSends::kCr ? "\r" : enter_ == EnterSends::kLf ? "\n" : "\r\n";
        case kBack:
            return key.ctrl ? "\b" : "\x7f";
        case kEscape:
            return "\x1b";
        case kTab:
            return key.shift ? "\x1b[Z" : "\t";
        case kSpace:
            if (key.ctrl) {
                return std::string(1, '\0');  // Ctrl-Space: NUL, as Ctrl-@
            }
            break;
        default:
            break;
    }
    const std::string sequence = sequenceOf(key);
    return sequence.empty() ? characterBytes(key) : sequence;
}

std::string KeyEncoder::characterBytes(const KeyPress& key) {
    const char16_t unit = key.character;
    std::string bytes;
    if (isHighSurrogate(unit)) {
        highSurrogate_ = unit;
        return bytes;
    }
    char32_t code = unit;
    if (isLowSurrogate(unit)) {
        if (highSurrogate_ == 0) {
            return bytes;
        }
        code = 0x10000 + ((char32_t(highSurrogate_) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
    }
    highSurrogate_ = 0;
    if (code == 0) {
        return bytes;
    }
    // Alt with a character sends ESC first (the meta key of a VT terminal); Ctrl and Alt
    // together are AltGr, which types the character itself.
    if (key.alt && !key.ctrl) {
        bytes += '\x1b';
    }
    appendUtf8(bytes, code);
    return bytes;
}

ConsoleKeys::Outcome ConsoleKeys::take(const KeyPress& key) {
    Outcome outcome;
    const std::string bytes = encoder_.bytesOf(key);
    if (bytes.empty()) {
        return outcome;
    }
    if (!escaped_) {
        if (bytes.size() == 1 && bytes[0] == kEscapeKey) {
            escaped_ = true;
        } else {
            outcome.toPort = bytes;
        }
        return outcome;
    }
    escaped_ = false;
    if (bytes.size() == 1 && bytes[0] == kEscapeKey) {
        outcome.toPort = bytes;
    } else {
        const unsigned char first = static_cast<unsigned char>(bytes[0]);
        outcome.command = bytes.size() == 1 ? static_cast<char>(std::tolower(first)) : '?';
    }
    return outcome;
}
