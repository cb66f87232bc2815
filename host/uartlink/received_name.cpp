#include "host/uartlink/received_name.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr size_t kMaxNameLength = 255;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool hasDriveLetter(const std::string& text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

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

bool hasForbiddenCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || std::string("<>:\"|?*").find(c) != std::string::npos;
    });
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices whatever follows the first
// dot, in any case; so do CONIN$ and CONOUT$.
bool isDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
        return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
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
    if (last.empty() || last == ".") {
        return refuse(why, "no file name");
    }
    if (last.size() > kMaxNameLength) {
        return refuse(why, "longer than 255 bytes");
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
    name = last;
    return true;
}

std::string printableName(const std::string& announced) {
    std::string shown;
    for (const char c : announced) {
        const unsigned char byte = static_cast<unsigned char>(c);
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
