// Numbers as uartlink reads them from its command line and shows them in its messages: one
// form for every job. Inline, so that the portable codecs built natively share them too.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/uartlink/failure.h"

// 0x and upper-case hex digits, at least `digits` of them, e.g. 0x08000000 or 0x3C.
inline std::string hexText(uint64_t value, int digits = 8) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

// The longest wait an option may ask for.
constexpr unsigned kMaxWaitSeconds = 3600;

// The value of "-KEY SECONDS", whole seconds from `least` to `most` in digits. Throws
// ToolFailure (usage) for anything else.
inline unsigned waitSecondsOption(const std::string& key, const std::string& text,
                                  unsigned least = 1, unsigned most = kMaxWaitSeconds) {
    const bool digits = !text.empty() && text.size() <= 9 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long seconds = digits ? std::stoul(text) : 0;
    if (!digits || seconds < least || seconds > most) {
        throw ToolFailure(kExitUsage, "-" + key + " " + text + ": give whole seconds from " +
                                          std::to_string(least) + " to " + std::to_string(most));
    }
    return static_cast<unsigned>(seconds);
}

// A 32-bit address written in decimal or as 0x (or 0X) and hex digits of either case; none for
// anything else, or for more than 32 bits.
inline std::optional<uint32_t> addressFromText(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}
