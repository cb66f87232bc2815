#include "host/uartlink/trace_sink.h"

#include <cstdio>

namespace {

constexpr uint32_t kBytesPerLine = 16;

}  // namespace

// Each dump goes out in one write: the console reads on one thread and writes on another, and
// their dumps must not mix.
void HexTraceSink::LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) {
    std::string dump = prefix;
    if (count == 0) {
        dump += " (no bytes)";
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0 && i % kBytesPerLine == 0) {
            dump += "\n" + std::string(prefix.size(), ' ');
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        dump += hex;
    }
    dump += '\n';
    std::fputs(dump.c_str(), out_);
}

void HexTraceSink::LogMessage(const std::string& text) {
    std::fputs((text + "\n").c_str(), out_);
}
