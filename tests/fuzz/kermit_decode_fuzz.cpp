// The receiver's decoding of Kermit packets, data fields and Send-Init fields, on any bytes. The
// first input byte picks the block check (1, 2 or 3) and the prefixes in force; the rest is
// taken as one whole packet. Checks:
// - a packet is accepted only when its length fields fit the bytes exactly and its block check
//   (recomputed here, bit by bit for the CRC) and, when extended, its header check hold;
// - the data field decodes to bytes that encode back to a field that decodes the same;
// - no read past the buffer (AddressSanitizer: the packet is copied to a buffer of exactly its
//   size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/uartlink/kermit/kermit_data.h"
#include "host/uartlink/kermit/kermit_packet.h"
#include "host/uartlink/kermit/kermit_params.h"

using namespace Kermit;

namespace {

unsigned bitwiseCrc(const uint8_t* data, size_t size) {
    unsigned crc = 0;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = ((crc ^ (data[i] >> bit)) & 1) != 0;
            crc = (crc >> 1) ^ (feedback ? 0x8408 : 0);
        }
    }
    return crc;
}

bool checkHolds(const uint8_t* frame, size_t size, int checkType) {
    const size_t checked = size - 1 - checkType;
    const uint8_t* check = frame + size - checkType;
    unsigned sum = 0;
    for (size_t i = 1; i <= checked; ++i) {
        sum += frame[i];
    }
    switch (checkType) {
        case 1:
            return check[0] == 32 + ((sum + ((sum >> 6) & 3)) & 63);
        case 2:
            return check[0] == 32 + ((sum >> 6) & 63) && check[1] == 32 + (sum & 63);
        default: {
            const unsigned crc = bitwiseCrc(frame + 1, checked);
            return check[0] == 32 + (crc >> 12) && check[1] == 32 + ((crc >> 6) & 63) &&
                   check[2] == 32 + (crc & 63);
        }
    }
}

bool lengthsHold(const uint8_t* frame, size_t size, int checkType) {
    if (size < 5 || frame[0] != 1) {
        return false;
    }
    if (frame[1] != 32) {
        return frame[1] - 32 >= 2 + checkType && frame[1] - 32 <= 94 &&
               size == 2 + static_cast<size_t>(frame[1] - 32);
    }
    unsigned headerSum = 0;
    for (size_t i = 1; i < 6; ++i) {
        headerSum += frame[i];
    }
    return size >= 7 && frame[6] == 32 + ((headerSum + ((headerSum >> 6) & 3)) & 63) &&
           size == 7 + static_cast<size_t>((frame[4] - 32) * 95 + (frame[5] - 32));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int checkType = 1 + data[0] % 3;
    Prefixes prefixes;
    prefixes.eighthBit = (data[0] & 0x10) != 0 ? '&' : 0;
    prefixes.repeat = (data[0] & 0x20) != 0 ? '~' : 0;
    const size_t frameSize = size - 1;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize == 0 ? 1 : frameSize]);
    std::memcpy(frame.get(), data + 1, frameSize);

    Packet packet;
    if (decodePacket(frame.get(), frameSize, checkType, packet) == PacketFault::kNone) {
        if (!lengthsHold(frame.get(), frameSize, checkType) ||
            !checkHolds(frame.get(), frameSize, checkType) || packet.seq > 63) {
            __builtin_trap();
        }
    }
    // The field decoders alone, on the raw bytes: they must stay inside them.
    std::vector<uint8_t> decoded;
    if (decodeData(frame.get(), frameSize, prefixes, decoded)) {
        std::vector<uint8_t> field;
        if (encodeData(decoded.data(), decoded.size(), prefixes, SIZE_MAX, field) !=
            decoded.size()) {
            __builtin_trap();
        }
        std::vector<uint8_t> again;
        if (!decodeData(field.data(), field.size(), prefixes, again) || again != decoded) {
            __builtin_trap();
        }
    }
    const SendInit init = decodeSendInit(frame.get(), frameSize);
    if (init.maxLength > 94 || init.maxLongLength > kMaxLongLength || init.windowSlots > 31 ||
        init.windowSlots == 0) {
        __builtin_trap();
    }
    return 0;
}
