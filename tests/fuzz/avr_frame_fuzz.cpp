// The decoding of STK500 v2 messages as the Mega's bootloader sends them: a header's announced
// size and a whole message. A message that decodes must encode back to exactly the same bytes,
// a header whose size is taken announces one within bounds, and nothing may read beyond the
// input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/uartlink/avr/stk500v2_frame.h"

using namespace Avr;

namespace {

void require(bool property) {
    if (!property) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    if (size >= kHeaderSize) {
        const std::optional<size_t> body = bodySizeOf(bytes.data());
        require(!body || (*body >= 1 && *body <= kMaxBody));
    }
    const std::optional<Message> message =
        decodeMessage(bytes.empty() ? nullptr : bytes.data(), size);
    if (message) {
        require(encodeMessage(*message) == bytes);
    }
    return 0;
}
