// The console's treatment of the far end's bytes, on any bytes: the stamps put before lines
// take nothing away and add one stamp per line begun; the screen's hold-back of a cut UTF-8
// sequence keeps at most 3 bytes and, chunk after chunk, hands on every byte once, in order;
// NULs leave only the NULs. Also the keys: any key press gives bytes without a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/uartlink/console/console_keys.h"
#include "host/uartlink/console/console_text.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void checkStamps(const std::string& input) {
    size_t stamps = 0;
    LineStamper stamper([&stamps] {
        ++stamps;
        return std::string("\x01S\x01");
    });
    std::string out;
    // In two chunks, split where the input's first byte says.
    const size_t split = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % input.size();
    stamper.stamp(input.data(), split, out);
    stamper.stamp(input.data() + split, input.size() - split, out);
    size_t lines = input.empty() ? 0 : 1;
    for (size_t i = 0; i + 1 < input.size(); ++i) {
        lines += input[i] == '\n' ? 1 : 0;
    }
    check(stamps == lines);
    check(out.size() == input.size() + 3 * stamps);
}

void checkHoldBack(const std::string& input) {
    std::string pending;
    std::string shown;
    for (size_t begin = 0; begin < input.size();) {
        const size_t size = 1 + static_cast<unsigned char>(input[begin]) % 7;
        pending += input.substr(begin, size);
        begin += size;
        const size_t whole = wholeUtf8Prefix(pending);
        check(whole <= pending.size() && pending.size() - whole <= 3);
        shown += pending.substr(0, whole);
        pending.erase(0, whole);
    }
    check(shown + pending == input);
}

void checkKeys(const uint8_t* data, size_t size) {
    KeyEncoder encoder(EnterSends::kCrLf);
    for (size_t i = 0; i + 5 <= size; i += 5) {
        KeyPress key;
        key.virtualKey = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        key.character = static_cast<char16_t>(data[i + 2] | (data[i + 3] << 8));
        key.ctrl = data[i + 4] & 1;
        key.alt = data[i + 4] & 2;
        key.shift = data[i + 4] & 4;
        check(encoder.bytesOf(key).size() <= 16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkStamps(input);
    checkHoldBack(input);
    const std::string shown = withoutNul(input);
    check(shown.find('\0') == std::string::npos);
    check(shown.size() + static_cast<size_t>(std::count(input.begin(), input.end(), '\0')) ==
          input.size());
    checkKeys(data, size);
    return 0;
}
