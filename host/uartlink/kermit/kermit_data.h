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
#include <optional>
#include <vector>

namespace Kermit {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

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
// What a raw 8-bit line can lose or misread, with and without the 8th bit: the MARK, so that the
// receiver never takes data for the start of a packet; its end-of-line character, which
// C-Kermit takes for the end of a packet wherever it comes; XON and XOFF, which a driver or
// modem set for software flow control swallows; NUL, which a line discipline may take for a
// break and drop, and which C-Kermit's receive, on a line that spoils packets, let cost it
// whole packets of a file it then kept as received; and the receiver's padding character when
// it asks for padding. The rest goes as it is: a receiver that reads by the packet's length
// takes it.
std::bitset<256> prefixLineControls(uint8_t eol, std::optional<uint8_t> pad);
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
