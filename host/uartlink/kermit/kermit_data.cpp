/*
 * Converts between file bytes and the characters of a packet's data field, in both directions.
 * encodeData builds one unit at a time (repeat count, 8th-bit prefix, control prefix, character)
 * and decodeData takes the prefixes off in that same order, so both must be given the same prefix
 * characters. The bitset functions choose which control characters encodeByte leaves raw;
 * decodeData does not consult that set, because a raw character simply passes through.
 */
#include "host/uartlink/kermit/kermit_data.h"

#include "host/uartlink/kermit/kermit_packet.h"

namespace Kermit {

namespace {

// toChar(94) is 126, the last printable character; 95 would give DEL.
constexpr unsigned kMaxRepeat = 94;

bool isControl(uint8_t byte) {
    const uint8_t low = byte & 0x7F;
    return low < 32 || low == 127;
}

bool isPrefix(uint8_t byte, const Prefixes& prefixes) {
    // Without the tests against 0, a NUL byte would count as a prefix whenever one of these is
    // switched off.
    return byte == prefixes.control || (prefixes.eighthBit != 0 && byte == prefixes.eighthBit) ||
           (prefixes.repeat != 0 && byte == prefixes.repeat);
}

// One byte as it travels, without repeat count.
void encodeByte(uint8_t byte, const Prefixes& prefixes, std::vector<uint8_t>& out) {
    // The 8th bit goes first, so the tests below see the low 7 bits: 0x81 becomes '&', '#', 'A'
    // with the usual prefixes. The unprefixed set is then looked up by the 7-bit value too.
    if (prefixes.eighthBit != 0 && (byte & 0x80) != 0) {
        out.push_back(prefixes.eighthBit);
        byte &= 0x7F;
    }
    if (isControl(byte) && !prefixes.unprefixed[byte]) {
        out.push_back(prefixes.control);
        out.push_back(ctl(byte));
    } else if (isPrefix(byte, prefixes)) {
        out.push_back(prefixes.control);
        out.push_back(byte);
    } else {
        out.push_back(byte);
    }
}

size_t runLength(const uint8_t* data, size_t size) {
    size_t run = 1;
    while (run < size && run < kMaxRepeat && data[run] == data[0]) {
        ++run;
    }
    return run;
}

}  // namespace

std::bitset<256> prefixAll() {
    return {};
}

std::bitset<256> prefixSevenBitControls() {
    std::bitset<256> unprefixed;
    for (unsigned byte = 128; byte < 256; ++byte) {
        unprefixed[byte] = isControl(static_cast<uint8_t>(byte)) && byte != (kMark | 0x80);
    }
    return unprefixed;
}

std::bitset<256> prefixLineControls(uint8_t eol, std::optional<uint8_t> pad) {
    std::bitset<256> unprefixed;
    for (unsigned byte = 0; byte < 256; ++byte) {
        unprefixed[byte] = isControl(static_cast<uint8_t>(byte));
    }
    std::vector<uint8_t> kept = {0, kMark, eol, kXon, kXoff};
    if (pad) {
        kept.push_back(*pad);
    }
    for (const uint8_t byte : kept) {
        unprefixed[byte & 0x7F] = false;
        unprefixed[byte | 0x80] = false;
    }
    return unprefixed;
}

size_t encodeData(const uint8_t* data, size_t size, const Prefixes& prefixes, size_t room,
                  std::vector<uint8_t>& out) {
    size_t taken = 0;
    std::vector<uint8_t> unit;
    while (taken < size) {
        unit.clear();
        encodeByte(data[taken], prefixes, unit);
        size_t run = prefixes.repeat != 0 ? runLength(data + taken, size - taken) : 1;
        // A count costs two more characters, so it must save more than that: three 'A' go as they
        // are, four go as "~$A"; a control character of two characters gains from three on.
        if (run * unit.size() > 2 + unit.size()) {
            unit.insert(unit.begin(), {prefixes.repeat, toChar(static_cast<unsigned>(run))});
        } else {
            run = 1;
        }
        // Room is measured against all of `out`, including what it held before. A unit that does
        // not fit is left out whole, so the answer can be 0.
        if (out.size() + unit.size() > room) {
            break;
        }
        out.insert(out.end(), unit.begin(), unit.end());
        taken += run;
    }
    return taken;
}

// On false, `out` keeps what was decoded before the fault.
bool decodeData(const uint8_t* field, size_t size, const Prefixes& prefixes,
                std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < size) {
        unsigned count = 1;
        if (prefixes.repeat != 0 && field[i] == prefixes.repeat) {
            // The count and at least one character must follow. A count character below a blank
            // wraps in unChar to a value above 94 and is refused here as well.
            if (i + 2 >= size || unChar(field[i + 1]) == 0 || unChar(field[i + 1]) > kMaxRepeat) {
                return false;
            }
            count = unChar(field[i + 1]);
            i += 2;
        }
        uint8_t high = 0;
        if (prefixes.eighthBit != 0 && field[i] == prefixes.eighthBit) {
            if (++i == size) {
                return false;
            }
            high = 0x80;
        }
        uint8_t byte = field[i];
        if (byte == prefixes.control) {
            if (++i == size) {
                return false;
            }
            byte = field[i];
            const uint8_t low = byte & 0x7F;
            // Only '?' to '_' stand for control characters ('A' for 1, '?' for 127). Anything else
            // behind the control prefix is a quoted prefix and stands for itself.
            if (low >= 0x3F && low <= 0x5F) {
                byte = ctl(byte);
            }
        }
        // The 8th bit is put back after the control character is restored: "~$&#A" gives four
        // bytes of 0x81.
        out.insert(out.end(), count, static_cast<uint8_t>(byte | high));
        ++i;
    }
    return true;
}

}  // namespace Kermit
