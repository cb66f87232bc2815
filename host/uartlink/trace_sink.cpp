#include "host/uartlink/trace_sink.h"

namespace {

constexpr uint32_t kBytesPerLine = 16;

}  // namespace

HexTraceSink::~HexTraceSink() {
    std::fputs(repeatsLocked().c_str(), out_);
}

std::string HexTraceSink::repeatsLocked() {
    std::string line;
    if (repeats_ != 0) {
        line = emptyPrefix_ + " (no bytes) " + std::to_string(repeats_) +
               (repeats_ == 1 ? " time more\n" : " times more\n");
    }
    repeats_ = 0;
    emptyPrefix_.clear();
    return line;
}

// Each dump goes out in one write, so that the dumps of two threads do not mix.
void HexTraceSink::LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count == 0 && prefix == emptyPrefix_) {
        ++repeats_;
        return;
    }
    std::string dump = repeatsLocked() + prefix;
    if (count == 0) {
        dump += " (no bytes)";
        emptyPrefix_ = prefix;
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
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs((repeatsLocked() + text + "\n").c_str(), out_);
}
