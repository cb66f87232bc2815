/*
 * Decides whether a name announced by the far end may become a file name here, and puts it into
 * UTF-8. safeReceivedName() tests the whole text for absolute paths, drive letters and parent
 * parts, then drops the folders and tests the last part alone. The length and device tests look at
 * the UTF-8 form, so Latin-1 names are judged by their characters. The first failing test gives
 * the reason, and the name is written only after all have passed. printableName() stands apart and
 * only makes text for display.
 */
#include "host/uartlink/received_name.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

// The longest name a Windows folder holds, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool hasDriveLetter(const std::string& text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Splits at both kinds of separator and compares whole parts: "a/../b" has one, "a..b" has not.
bool hasParentPart(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        if (text.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Bytes from 0x80 on pass, so the characters of UTF-8 and Latin-1 names stay allowed.
bool hasForbiddenCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || std::string("<>:\"|?*").find(c) != std::string::npos;
    });
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a cut end).
size_t utf8SequenceAt(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // 0xC0 and 0xC1 could only start overlong forms, and leads past 0xF4 only code points beyond
    // U+10FFFF. The size test keeps the loop below inside the text.
    if (length == 0 || lead < 0xC2 || lead > 0xF4 || at + length > text.size()) {
        return 0;
    }
    // The mask keeps the lead's payload bits. E2 82 AC has length 3, so the mask is 0x0F: 0x2,
    // then 0x82, then 0x20AC.
    uint32_t point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length; anything lower is an
    // overlong form, such as E0 80 80.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid =
        point >= smallest[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    return valid ? length : 0;
}

bool isUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceAt(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// The UTF-16 units of valid UTF-8 text: one a character, two past U+FFFF (four-byte forms).
size_t utf16Units(const std::string& text) {
    size_t units = 0;
    // Needs valid UTF-8: a length of 0 would keep the loop from advancing. announcedNameAsUtf8()
    // ensures that for its caller.
    for (size_t at = 0; at < text.size(); at += utf8SequenceAt(text, at)) {
        units += utf8SequenceAt(text, at) == 4 ? 2 : 1;
    }
    return units;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9, and COM and LPT with a
// superscript 1, 2 or 3 name devices whatever follows the first dot, in any case, and with
// blanks or dots before that dot: Windows drops those.
bool isDeviceName(const std::string& name) {
    // Converted first so that a superscript sent as the single Latin-1 byte B9 becomes C2 B9 and
    // matches below. Without a dot the whole name is the stem.
    std::string stem = announcedNameAsUtf8(name.substr(0, name.find('.')));
    // For a stem that is empty or all blanks the search gives npos, and npos + 1 is 0: everything
    // is erased and no device matches.
    stem.erase(stem.find_last_not_of(". ") + 1);
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
        return true;
    }
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) {
        return false;
    }
    // Exactly one digit or superscript must remain, so "COM10" and "COMMAND" are ordinary names.
    const std::string number = stem.substr(3);
    const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
    return digit || number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool refuse(std::string& why, const char* reason) {
    why = reason;
    return false;
}

}  // namespace

bool safeReceivedName(const std::string& announced, std::string& name, std::string& why) {
    if (!announced.empty() && isSeparator(announced[0])) {
        return refuse(why, "an absolute path");
    }
    if (hasDriveLetter(announced)) {
        return refuse(why, "a drive letter");
    }
    if (hasParentPart(announced)) {
        return refuse(why, "a \"..\" part");
    }
    const size_t lastSeparator = announced.find_last_of("/\\");
    const std::string last =
        lastSeparator == std::string::npos ? announced : announced.substr(lastSeparator + 1);
    // "docs/" leaves an empty part and "docs/." a single dot; ".." was refused above. From here on
    // last.back() is valid.
    if (last.empty() || last == ".") {
        return refuse(why, "no file name");
    }
    // Measured as Windows will store it: 200 Latin-1 bytes of accented letters become 400 UTF-8
    // bytes but count as 200 units.
    if (utf16Units(announcedNameAsUtf8(last)) > kMaxNameUnits) {
        return refuse(why, "longer than 255 characters");
    }
    if (hasForbiddenCharacter(last)) {
        return refuse(why, "a character that file names cannot hold");
    }
    if (last.back() == '.' || last.back() == ' ') {
        return refuse(why, "a trailing dot or blank");
    }
    if (isDeviceName(last)) {
        return refuse(why, "a Windows device name");
    }
    name = announcedNameAsUtf8(last);
    return true;
}

std::string announcedNameAsUtf8(const std::string& announced) {
    if (isUtf8(announced)) {
        return announced;
    }
    std::string text;
    for (const char c : announced) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Latin-1 codes equal the first 256 code points, so two bytes are enough: E9 becomes
            // C3 A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string printableName(const std::string& announced) {
    std::string shown;
    for (const char c : announced) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so an escape in the output cannot be confused
        // with the same text in the name.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}
