#include "host/uartlink/option_number.h"

#include "host/uartlink/failure.h"

unsigned optionNumber(const std::string& key, const std::string& text, unsigned low, unsigned high,
                      const std::string& unit) {
    constexpr size_t kMaxDigits = 9;
    const bool digits = !text.empty() && text.size() <= kMaxDigits &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (!digits || value < low || value > high) {
        throw ToolFailure(kExitUsage, "-" + key + " " + text + ": give " + unit + " from " +
                                          std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<unsigned>(value);
}
