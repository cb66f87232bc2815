/*
 * Turns payload bytes into framed blocks and back, and a file's name and numbers into the data of
 * block 0 and back. Both block encoders go through frame(), which pads the data and then appends
 * the check; decodeBlock() tests received bytes against the same layout before it hands out their
 * data. Sizes follow from the start byte by way of dataSize(), so both directions agree on them.
 * encodeHeader() and decodeHeader() deal in block data only, which the caller frames or unframes
 * separately. No state is kept between calls.
 */
#include "host/uartlink/modem/modem_block.h"

#include <algorithm>
#include <cstdio>

#include "host/uartlink/received_name.h"

namespace Modem {

namespace {

void appendCheck(std::vector<uint8_t>& bytes, const uint8_t* data, size_t size, Check check) {
    if (check == Check::kSum) {
        bytes.push_back(checksum(data, size));
        return;
    }
    const uint16_t crc = crc16(data, size);
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
}

// `startByte` has to be SOH or STX, as any other leaves no room for data. Data beyond the room is
// cut without a report, so the caller must split it beforehand.
std::vector<uint8_t> frame(uint8_t startByte, uint8_t number, const uint8_t* data, size_t size,
                           Check check, uint8_t pad) {
    const size_t room = dataSize(startByte);
    std::vector<uint8_t> bytes;
    bytes.reserve(3 + room + checkSize(check));
    bytes.push_back(startByte);
    bytes.push_back(number);
    bytes.push_back(static_cast<uint8_t>(255 - number));
    bytes.insert(bytes.end(), data, data + std::min(size, room));
    bytes.resize(3 + room, pad);
    // Taken after the padding is in place, because the check covers it too: decodeBlock() checks
    // all 128 or 1024 bytes and cannot tell data from padding.
    appendCheck(bytes, bytes.data() + 3, room, check);
    return bytes;
}

bool checkMatches(const uint8_t* data, size_t size, const uint8_t* check, Check kind) {
    if (kind == Check::kSum) {
        return check[0] == checksum(data, size);
    }
    const uint16_t crc = crc16(data, size);
    return check[0] == (crc >> 8) && check[1] == (crc & 0xFF);
}

// Reads digits of `base` from `text` at `at` up to a blank or the end; false for no digits, any
// other character or a value beyond 64 bits.
bool readNumber(const std::string& text, size_t& at, unsigned base, uint64_t& value) {
    const size_t start = at;
    value = 0;
    for (; at < text.size() && text[at] != ' '; ++at) {
        // A character below '0' wraps to a huge unsigned value, so the one comparison with `base`
        // refuses it as well.
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Tests for overflow before multiplying. In base 10, 1844674407370955161 may still take
        // the digit 5, giving UINT64_MAX, but not 6.
        if (digit >= base || value > (UINT64_MAX - digit) / base) {
            return false;
        }
        value = value * base + digit;
    }
    return at > start;
}

// The fields after the name: "LENGTH[ MODIFIED[ MODE[ ...]]]", all optional.
bool readFields(const std::string& fields, FileHeader& header) {
    size_t at = 0;
    uint64_t value = 0;
    if (fields.empty()) {
        return true;
    }
    if (!readNumber(fields, at, 10, value)) {
        return false;
    }
    header.length = value;
    // Steps over the blank. At the end, or after a trailing blank, the later fields stay unset;
    // two blanks in a row fail, as readNumber() then finds no digit.
    if (++at >= fields.size()) {
        return true;
    }
    if (!readNumber(fields, at, 8, value)) {
        return false;
    }
    header.modified = value;
    if (++at >= fields.size()) {
        return true;
    }
    if (!readNumber(fields, at, 8, value) || value > UINT32_MAX) {
        return false;
    }
    header.mode = static_cast<uint32_t>(value);
    return true;  // what follows (other senders add more numbers) is not ours to read
}

HeaderDecoding malformed(const char* why) {
    HeaderDecoding decoding;
    decoding.why = why;
    return decoding;
}

}  // namespace

uint8_t checksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return sum;
}

size_t checkSize(Check check) {
    return check == Check::kSum ? 1 : 2;
}

size_t dataSize(uint8_t startByte) {
    return startByte == kSoh ? kShortData : startByte == kStx ? kLongData : 0;
}

size_t frameSize(uint8_t startByte, Check check) {
    const size_t data = dataSize(startByte);
    return data == 0 ? 0 : 3 + data + checkSize(check);
}

std::vector<uint8_t> encodeBlock(uint8_t number, const uint8_t* data, size_t size, Check check,
                                 uint8_t pad) {
    return frame(size <= kShortData ? kSoh : kStx, number, data, size, check, pad);
}

std::vector<uint8_t> encodeLongBlock(uint8_t number, const uint8_t* data, size_t size, Check check,
                                     uint8_t pad) {
    return frame(kStx, number, data, size, check, pad);
}

BlockFault decodeBlock(const uint8_t* bytes, size_t size, Check check, Block& block) {
    if (size == 0 || dataSize(bytes[0]) == 0) {
        return BlockFault::kNoStart;
    }
    if (size != frameSize(bytes[0], check)) {
        return BlockFault::kWrongLength;
    }
    // Block 5 travels with 250, and 5 + 250 = 255.
    if (static_cast<uint8_t>(bytes[1] + bytes[2]) != 0xFF) {
        return BlockFault::kBadNumber;
    }
    const size_t data = dataSize(bytes[0]);
    if (!checkMatches(bytes + 3, data, bytes + 3 + data, check)) {
        return BlockFault::kBadCheck;
    }
    block.number = bytes[1];
    // Points into the caller's bytes, so the block is good only until that buffer is reused or
    // freed.
    block.data = bytes + 3;
    block.size = data;
    return BlockFault::kNone;
}

std::optional<std::vector<uint8_t>> encodeHeader(const FileHeader& header) {
    std::string text = header.name;
    text.push_back('\0');
    // The fields are told apart by position alone, so each is written only when the one before it
    // is: a time without a length is dropped. Length 1024, time 8 and mode 420 become "1024 10
    // 644" after the NUL.
    if (!header.name.empty() && header.length) {
        text += std::to_string(*header.length);
        char octal[48];
        if (header.modified) {
            std::snprintf(octal, sizeof octal, " %llo",
                          static_cast<unsigned long long>(*header.modified));
            text += octal;
            if (header.mode) {
                std::snprintf(octal, sizeof octal, " %o", static_cast<unsigned>(*header.mode));
                text += octal;
            }
        }
    }
    if (text.size() > kLongData) {
        return std::nullopt;
    }
    std::vector<uint8_t> data(text.begin(), text.end());
    data.resize(text.size() <= kShortData ? kShortData : kLongData, 0);
    return data;
}

HeaderDecoding decodeHeader(const uint8_t* data, size_t size) {
    const uint8_t* const end = data + size;
    const uint8_t* const nameEnd = std::find(data, end, 0);
    if (nameEnd == end) {
        return malformed("the name has no NUL after it");
    }
    HeaderDecoding decoding;
    decoding.announced.assign(data, nameEnd);
    if (decoding.announced.empty()) {
        decoding.result = HeaderResult::kEndOfBatch;
        return decoding;
    }
    // The numbers may run to the very end of the data; without a closing NUL, the end of the data
    // ends them.
    const uint8_t* const fieldsEnd = std::find(nameEnd + 1, end, 0);
    if (!readFields(std::string(nameEnd + 1, fieldsEnd), decoding.header)) {
        // The result is still kMalformed, its initial value; fields read before the bad one stay
        // set.
        decoding.why = "the length, time or mode is not a number";
        return decoding;
    }
    if (!safeReceivedName(decoding.announced, decoding.header.name, decoding.why)) {
        // Leaves no name in the header that a caller could write to by mistake; `announced` still
        // has it for messages.
        decoding.header.name.clear();
        decoding.result = HeaderResult::kRefusedName;
        return decoding;
    }
    decoding.result = HeaderResult::kFile;
    return decoding;
}

}  // namespace Modem
