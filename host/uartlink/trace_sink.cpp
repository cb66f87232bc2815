/*
 * Formats link traffic as text on the stream given to the constructor, which must stay open as
 * long as the sink is used.
 */
#include "host/uartlink/trace_sink.h"

namespace {

constexpr uint32_t kBytesPerLine = 16;

}  // namespace

void HexTraceSink::LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) {
    std::fputs(prefix.c_str(), out_);
    if (count == 0) {
        std::fputs(" (no bytes)", out_);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0 && i % kBytesPerLine == 0) {
            // Width 3 for "st:" prints three spaces, so later rows align under the first.
            std::fprintf(out_, "\n%*s", static_cast<int>(prefix.size()), "");
        }
        std::fprintf(out_, " %02x", data[i]);
    }
    std::fputc('\n', out_);
}

void HexTraceSink::LogMessage(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
}
