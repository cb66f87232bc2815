/*
 * Turns the text of a record file into byte vectors, one for each line that is not blank, and
 * checks and reads those vectors. forEachRecord cuts the text into lines, takes off the start
 * character and type digit, and has hexPairs decode the rest before the callback sees it. The
 * callback's side then uses checkLength, checkChecksum and bigEndian on the bytes; the last two
 * index without a bounds test, so the length has to be settled first. Nothing is kept between
 * calls, and bad input ends in failImage with the file and line.
 */
#include "host/uartlink/image/text_records.h"

#include <string_view>

#include "host/uartlink/image/image_builder.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// DOS tools end a text file with Ctrl-Z.
constexpr char kDosEnd = 0x1A;

// The text without what may trail the last record: blank lines and DOS end marks.
std::string_view withoutTrailer(std::string_view text) {
    // The three kinds may come in any mix, so an ending such as LF, Ctrl-Z, CR, LF goes as a
    // whole. A Ctrl-Z with a record after it stays and is refused there.
    while (!text.empty() && (blank(text.back()) || text.back() == '\n' || text.back() == kDosEnd)) {
        text.remove_suffix(1);
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string shown(char c) {
    if (c > ' ' && c < 0x7F) {
        return std::string("'") + c + "'";
    }
    // The cast keeps a char of 0x80 or more from being sign-extended where char is signed.
    return hexText(static_cast<unsigned char>(c), 2);
}

std::vector<uint8_t> hexPairs(std::string_view digits, const std::string& file,
                              const std::string& where) {
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    // All characters are tested before the count, so a stray character is named as such rather
    // than as an odd number of digits. The decoding loop below can then rely on valid digits and
    // on i + 1 being in range.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (hexDigit(digits[i]) < 0) {
            failImage(file, where,
                      "bad record: " + shown(digits[i]) + " where a hex digit belongs");
        }
    }
    if (digits.size() % 2 != 0) {
        failImage(file, where, "bad record: an odd number of hex digits");
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    }
    return bytes;
}

}  // namespace

void forEachRecord(const std::vector<uint8_t>& text, const std::string& file, char start,
                   bool typed, const std::function<void(const RecordLine&)>& record) {
    const std::string_view all =
        withoutTrailer({reinterpret_cast<const char*>(text.data()), text.size()});
    size_t number = 0;
    // An empty text runs no turn and is no failure. After a last line without LF, begin ends one
    // past the size, which also stops the loop.
    for (size_t begin = 0; begin < all.size();) {
        size_t end = all.find('\n', begin);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        std::string_view line = all.substr(begin, end - begin);
        begin = end + 1;
        // Counted before the blank test, so that the number matches what an editor shows.
        ++number;
        while (!line.empty() && blank(line.front())) {
            line.remove_prefix(1);
        }
        while (!line.empty() && blank(line.back())) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        RecordLine parsed;
        parsed.where = "line " + std::to_string(number);
        if (line.front() != start) {
            failImage(
                file, parsed.where,
                "bad record: it begins with " + shown(line.front()) + ", not " + shown(start));
        }
        line.remove_prefix(1);
        parsed.type = 0;
        if (typed) {
            // The start character may have been the whole line, so emptiness is tested before
            // front().
            if (line.empty() || line.front() < '0' || line.front() > '9') {
                failImage(file, parsed.where, "bad record: no type digit after " + shown(start));
            }
            parsed.type = line.front();
            line.remove_prefix(1);
        }
        // A line with nothing after its start gives an empty vector, not a failure; the callback
        // must allow for that.
        parsed.bytes = hexPairs(line, file, parsed.where);
        record(parsed);
    }
}

// The bytes 12 34 (hex) give 0x1234. The range must lie within the vector, and a count above 4
// would shift the first bytes out.
uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

void checkLength(const RecordLine& record, const std::string& file, size_t wanted,
                 const std::string& stated, size_t held) {
    // The test goes by the size of bytes; `held` serves the message only, so a caller may count in
    // the terms of its own format.
    if (record.bytes.size() != wanted) {
        failImage(file, record.where,
                  std::string(record.bytes.size() < wanted ? "record cut short" : "bad record") +
                      ": " + stated + ", the line holds " + std::to_string(held));
    }
}

// Needs at least one byte, since the last one is taken as the checksum and left out of the sum.
void checkChecksum(const RecordLine& record, const std::string& file,
                   uint8_t (*checksumOf)(unsigned sum)) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < record.bytes.size(); ++i) {
        sum += record.bytes[i];
    }
    const uint8_t needed = checksumOf(sum);
    if (record.bytes.back() != needed) {
        failImage(file, record.where,
                  "bad checksum " + hexText(record.bytes.back(), 2) + " (the record's bytes need " +
                      hexText(needed, 2) + ")");
    }
}
