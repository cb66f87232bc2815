#include "host/uartlink/console/console_text.h"

#include <cstdio>

void LineStamper::stamp(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        if (atLineStart_) {
            out += stamp_();
            atLineStart_ = false;
        }
        out += data[i];
        atLineStart_ = data[i] == '\n';
    }
}

std::string stampText(unsigned hour, unsigned minute, unsigned second, unsigned millisecond) {
    char text[32];
    std::snprintf(text, sizeof text, "[%02u:%02u:%02u.%03u] ", hour % 100, minute % 100,
                  second % 100, millisecond % 1000);
    return text;
}

std::string withoutNul(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c != '\0') {
            shown += c;
        }
    }
    return shown;
}

size_t wholeUtf8Prefix(const std::string& text) {
    // The last lead byte among the last three: does its sequence reach past the end?
    const size_t size = text.size();
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back
        }
        const size_t length = (byte & 0xE0) == 0xC0   ? 2
                              : (byte & 0xF0) == 0xE0 ? 3
                              : (byte & 0xF8) == 0xF0 ? 4
                                                      : 1;
        return length > back ? size - back : size;
    }
    return size;
}
