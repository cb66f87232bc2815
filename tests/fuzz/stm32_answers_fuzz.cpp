// The parsing of an STM32 bootloader's answers: the first byte picks Get, Get Version or Get ID,
// the rest is the answer. An answer that parses must encode back to exactly the same bytes, and
// nothing may read beyond the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/uartlink/stm32/stm32_codec.h"

using namespace Stm32;

namespace {

void require(bool property) {
    if (!property) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // A copy of exactly the answer's size, so that a read past its end is caught.
    const std::vector<uint8_t> answer(data + 1, data + size);
    const uint8_t* bytes = answer.empty() ? nullptr : answer.data();
    switch (data[0] % 3) {
        case 0: {
            GetAnswer parsed;
            if (parseGet(bytes, answer.size(), parsed)) {
                require(encodeGet(parsed) == answer);
                require(getAnswerSize(answer[0]) == answer.size());
                eraseKindOf(parsed);
            }
            break;
        }
        case 1: {
            VersionAnswer parsed;
            if (parseVersion(bytes, answer.size(), parsed)) {
                require(encodeVersion(parsed) == answer);
            }
            break;
        }
        default: {
            uint16_t id = 0;
            if (parseId(bytes, answer.size(), id)) {
                require(encodeId(id) == answer);
            }
            break;
        }
    }
    return 0;
}
