// SBL::ParseKiloMegaString against a computation of its own: the number read with 64-bit
// strtoull in automatic base, held to the 32-bit range (a minus sign negating modulo 2^32), times
// 1000 for a k or K anywhere, else 1000000 for an m or M; accepted exactly when all of it fits
// 32 bits, and then with that value. A refused text leaves the value as it was.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/utils.h"

namespace {

constexpr uint64_t kMax32 = UINT32_MAX;

bool NegativeNumber(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    return first < text.size() && text[first] == '-';
}

std::optional<uint64_t> Number(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long read = std::strtoull(start, &end, 0);
    if (end == start || errno == ERANGE) {
        return std::nullopt;
    }
    const uint64_t magnitude = NegativeNumber(text) ? 0 - uint64_t{read} : uint64_t{read};
    if (magnitude > kMax32) {
        return std::nullopt;
    }
    return uint32_t(read);  // the low 32 bits: the magnitude, or its negation modulo 2^32
}

std::optional<uint32_t> Expected(const std::string& text) {
    std::optional<uint64_t> number = Number(text);
    if (!number) {
        return std::nullopt;
    }
    uint64_t factor = 1;
    if (text.find_first_of("kK") != std::string::npos) {
        factor = 1000;
    } else if (text.find_first_of("mM") != std::string::npos) {
        factor = 1000000;
    }
    const uint64_t product = *number * factor;
    if (product > kMax32) {
        return std::nullopt;
    }
    return uint32_t(product);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr unsigned int kUntouched = 0xA5A5A5A5;
    unsigned int value = kUntouched;
    const bool notConverted = SBL::ParseKiloMegaString(text, value);
    const std::optional<uint32_t> expected = Expected(text);
    if (notConverted != !expected) {
        __builtin_trap();
    }
    if (expected ? value != *expected : value != kUntouched) {
        __builtin_trap();
    }
    return 0;
}
