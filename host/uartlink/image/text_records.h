// What Intel HEX and S-record files share: lines of one record each, a start character and then
// bytes written as pairs of hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RecordLine {
    std::string where;           // "line N", counting from 1
    char type;                   // S-records: the digit after 'S'; 0 otherwise
    std::vector<uint8_t> bytes;  // the hex pairs after the start (and the type digit)
};

// Calls `record` for each line of `text` that holds more than blanks, in order. A line ends at
// LF, with or without CR before it; blanks at its ends are passed over, and so are DOS
// end-of-file marks (Ctrl-Z) and blank lines after the last record. Each record begins with
// `start`, followed by a type digit when `typed` (S-records). Throws ToolFailure (image),
// naming the file and line, for a line that begins otherwise, a character that is not a hex
// digit, or an odd number of digits.
void forEachRecord(const std::vector<uint8_t>& text, const std::string& file, char start,
                   bool typed, const std::function<void(const RecordLine&)>& record);

// Throws ToolFailure (image) for a record of other than `wanted` bytes: "record cut short"
// when it has fewer, "bad record" when more, then `stated` (what its count says) and `held`.
void checkLength(const RecordLine& record, const std::string& file, size_t wanted,
                 const std::string& stated, size_t held);

// Throws ToolFailure (image) unless the record's last byte is the checksum that `checksumOf`
// makes of the sum of the bytes before it.
void checkChecksum(const RecordLine& record, const std::string& file,
                   uint8_t (*checksumOf)(unsigned sum));

// The value of `count` bytes from `bytes[at]`, most significant first.
uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count);
