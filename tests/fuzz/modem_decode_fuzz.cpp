// The receiver's decoding of XMODEM/YMODEM blocks and YMODEM headers, on any bytes. The first
// input byte picks the check (checksum or CRC-16); the rest is taken as a whole block. Checks:
// - a block is accepted only when its check matches its data, recomputed here bit by bit;
// - a header of an accepted block 0 never yields a name with a folder part, "..", a drive
//   letter or a device name, and an unsafe one is refused;
// - no read past the buffer (AddressSanitizer: the block is copied to a buffer of exactly
//   its size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "host/uartlink/modem/modem_block.h"
#include "host/uartlink/received_name.h"

using namespace Modem;

namespace {

uint16_t bitwiseCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = ((crc >> 15) & 1) != (((data[i] >> bit) & 1) != 0);
            crc = ((crc << 1) & 0xFFFF) ^ (feedback ? 0x1021 : 0);
        }
    }
    return static_cast<uint16_t>(crc);
}

bool checkHolds(const uint8_t* frame, size_t data, Check check) {
    if (check == Check::kSum) {
        unsigned sum = 0;
        for (size_t i = 0; i < data; ++i) {
            sum += frame[3 + i];
        }
        return frame[3 + data] == (sum & 0xFF);
    }
    const uint16_t crc = bitwiseCrc(frame + 3, data);
    return frame[3 + data] == (crc >> 8) && frame[4 + data] == (crc & 0xFF);
}

void checkName(const HeaderDecoding& decoding) {
    if (decoding.result != HeaderResult::kFile) {
        if (!decoding.header.name.empty()) {
            __builtin_trap();
        }
        return;
    }
    const std::string& name = decoding.header.name;
    std::string again;
    std::string why;
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
        name == ".." || !safeReceivedName(name, again, why) || again != name) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Check check = (data[0] & 1) != 0 ? Check::kCrc16 : Check::kSum;
    const size_t frameSize = size - 1;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize == 0 ? 1 : frameSize]);
    std::memcpy(frame.get(), data + 1, frameSize);

    Block block;
    if (decodeBlock(frame.get(), frameSize, check, block) == BlockFault::kNone) {
        const size_t dataBytes = Modem::dataSize(frame[0]);
        if (dataBytes == 0 || frameSize != 3 + dataBytes + checkSize(check) ||
            block.size != dataBytes || block.data != frame.get() + 3 ||
            static_cast<uint8_t>(frame[1] + frame[2]) != 0xFF ||
            !checkHolds(frame.get(), dataBytes, check)) {
            __builtin_trap();
        }
        if (block.number == 0) {
            checkName(decodeHeader(block.data, block.size));
        }
    }
    // The header decoder alone, on the raw bytes too: it must stay inside them.
    checkName(decodeHeader(frame.get(), frameSize));
    return 0;
}
