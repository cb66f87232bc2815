// The data field of Kermit packets: control prefixing, 8th-bit prefixing and repeat counts, as
// the two ends agreed in their Send-Init exchange. Portable.
//
// A control character (0-31, 127, and with the 8th bit set 128-159, 255) travels as the control
// prefix (QCTL, normally '#') and the character with bit 6 flipped; the prefixes themselves are
// sent behind QCTL. With 8th-bit prefixing, a byte of 128 or more goes as QBIN (normally '&')
// and its low 7 bits. With repeat counts, a run goes as REPT (normally '~'), the count as a
// printable character (up to 94) and the byte once.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kermit {

struct Prefixes {
    uint8_t control = '#';
    uint8_t eighthBit = 0;  // 0: none
    uint8_t repeat = 0;     // 0: none
    // Control characters sent as they are: a receiver that reads by the packet's length takes
    // nearly every one unprefixed. Whatever is not set here is prefixed.
    std::bitset<256> unprefixed;
};

// Every control character prefixed, as the protocol's description has it.
std::bitset<256> prefixAll();
// Only what a receiver that reads by length must not see in the data: the MARK (with and
// without the 8th bit), so that it never takes data for the start of a packet, and its
// end-of-line character, which C-Kermit takes for the end of one wherever it comes.
std::bitset<256> prefixMarkAndEol(uint8_t eol);
// The control characters of 7 bits (0-31, 127) and the MARK with the 8th bit: U-Boot's loadb
// takes the others (128-159, 255) as they are, but not these.
std::bitset<256> prefixSevenBitControls();

// Encodes bytes from `data` into `out` while the field stays within `room` characters; answers
// how many bytes it took (never half of a prefixed or repeated character).
size_t encodeData(const uint8_t* data, size_t size, const Prefixes& prefixes, size_t room,
                  std::vector<uint8_t>& out);

// Decodes a data field into `out`. False when the field is malformed: a prefix at its end, or a
// repeat count out of 1 to 94.
bool decodeData(const uint8_t* field, size_t size, const Prefixes& prefixes,
                std::vector<uint8_t>& out);

}  // namespace Kermit
