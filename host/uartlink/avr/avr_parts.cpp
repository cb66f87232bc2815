/*
 * Looks up a part by its three signature bytes in a fixed table and formats such a signature for
 * messages.
 */
#include "host/uartlink/avr/avr_parts.h"

#include <cstdio>
#include <vector>

namespace Avr {

namespace {

// From the parts' datasheets (memory sizes, "Boot Size Configuration" and the signature bytes).
const std::vector<Part>& parts() {
    // Built on the first call and kept until the program ends, so the pointers findPart hands out,
    // and the reference identify returns, stay valid. Sizes follow Part's order: flash, page,
    // EEPROM, largest boot section.
    static const std::vector<Part> table = {
        {{0x1E, 0x95, 0x0F}, "ATmega328P", 32768, 128, 1024, 4096},
        {{0x1E, 0x94, 0x06}, "ATmega168", 16384, 128, 512, 2048},
        {{0x1E, 0x93, 0x07}, "ATmega8", 8192, 64, 512, 2048},
        {{0x1E, 0x98, 0x01}, "ATmega2560", 262144, 256, 4096, 8192},
        {{0x1E, 0x97, 0x03}, "ATmega1280", 131072, 256, 4096, 8192},
    };
    return table;
}

}  // namespace

const Part* findPart(const Signature& signature) {
    for (const Part& part : parts()) {
        if (part.signature == signature) {
            return &part;
        }
    }
    return nullptr;
}

std::string signatureText(const Signature& signature) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", signature[0], signature[1], signature[2]);
    return text;
}

}  // namespace Avr
