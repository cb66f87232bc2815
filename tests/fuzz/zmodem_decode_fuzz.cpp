// uartlink's ZMODEM header and subpacket decoding, on any bytes. The first input byte picks the
// subpacket's CRC (bit 0: CRC-32) and whether the rest is read as headers or as one subpacket
// (bit 1), and how many bytes each feed takes (bits 2-7); the rest is the line. Checks:
// - a header is taken only when its CRC holds, recomputed here bit by bit over the five bytes
//   the line carried (hex digits, or the unescaped binary bytes, taken back from the input);
// - a subpacket is taken only when its CRC over the data and the end byte holds, recomputed
//   here bit by bit from the input's bytes unescaped by this file's own rules;
// - what is taken encodes back to bytes that decode to the same;
// - no read past the input (AddressSanitizer: it is copied to a buffer of exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/uartlink/zmodem/zmodem_codec.h"

using namespace Zmodem;

namespace {

uint16_t bitwiseCrc16(const std::vector<uint8_t>& data) {
    uint16_t crc = 0;
    for (const uint8_t byte : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = (((crc >> 15) ^ (byte >> bit)) & 1) != 0;
            crc = static_cast<uint16_t>((crc << 1) ^ (feedback ? 0x1021 : 0));
        }
    }
    return crc;
}

uint32_t bitwiseCrc32(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t byte : data) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = ((crc ^ (byte >> bit)) & 1) != 0;
            crc = (crc >> 1) ^ (feedback ? 0xEDB88320u : 0);
        }
    }
    return ~crc;
}

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The bytes of `line` unescaped: flow bytes dropped, ZDLE pairs undone; ends kept as they are
// with `ends` marking where each one stood.
std::vector<uint8_t> unescaped(const uint8_t* line, size_t size, std::vector<size_t>& ends) {
    std::vector<uint8_t> out;
    bool escape = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = line[i];
        if (byte == kDle) {
            escape = true;
            continue;
        }
        if ((byte & 0x7F) == kXon || (byte & 0x7F) == kXoff) {
            continue;
        }
        if (!escape) {
            out.push_back(byte);
            continue;
        }
        escape = false;
        if (byte >= 'h' && byte <= 'k') {
            ends.push_back(out.size());
            out.push_back(byte);
        } else {
            out.push_back(byte == 'l' ? 0x7F : byte == 'm' ? 0xFF : byte ^ 0x40);
        }
    }
    return out;
}

bool checkHolds(const std::vector<uint8_t>& covered, const uint8_t* check, bool crc32) {
    if (crc32) {
        const uint32_t crc = bitwiseCrc32(covered);
        return check[0] == (crc & 0xFF) && check[1] == ((crc >> 8) & 0xFF) &&
               check[2] == ((crc >> 16) & 0xFF) && check[3] == (crc >> 24);
    }
    const uint16_t crc = bitwiseCrc16(covered);
    return check[0] == (crc >> 8) && check[1] == (crc & 0xFF);
}

int hexValue(uint8_t digit) {
    digit &= 0x7F;
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// The header that ends at `end` in the line, checked from the line's own bytes.
void checkHeader(const uint8_t* line, size_t end, const HeaderReader& reader) {
    const Header& header = reader.header();
    const std::vector<uint8_t> body = {header.type, header.bytes[0], header.bytes[1],
                                       header.bytes[2], header.bytes[3]};
    if (reader.form() == Form::kHex) {
        // The 14 digits end before the line ends (CR, LF) that follow them.
        bool found = false;
        for (size_t ends = 0; ends <= 2 && !found && end >= 14 + ends; ++ends) {
            std::vector<uint8_t> digits;
            for (size_t i = end - ends - 14; i < end - ends; i += 2) {
                const int high = hexValue(line[i]);
                const int low = hexValue(line[i + 1]);
                if (high < 0 || low < 0) {
                    break;
                }
                digits.push_back(static_cast<uint8_t>(high << 4 | low));
            }
            found = digits.size() == 7 && std::equal(body.begin(), body.end(), digits.begin()) &&
                    checkHolds(body, digits.data() + 5, false);
        }
        require(found);
    } else {
        const bool crc32 = reader.form() == Form::kBin32;
        // Some ZPAD ZDLE form in the line begins the bytes that end here.
        bool found = false;
        const uint8_t form = crc32 ? kBin32Form : kBin16Form;
        for (size_t start = 3; start <= end && !found; ++start) {
            if (line[start - 3] != kPad || line[start - 2] != kDle || line[start - 1] != form) {
                continue;
            }
            std::vector<size_t> ends;
            const std::vector<uint8_t> bytes = unescaped(line + start, end - start, ends);
            found = ends.empty() && bytes.size() == 5 + (crc32 ? 4u : 2u) &&
                    std::equal(body.begin(), body.end(), bytes.begin()) &&
                    checkHolds(body, bytes.data() + 5, crc32);
        }
        require(found);
    }
    // It encodes back to itself.
    HeaderReader again;
    Escaper escaper;
    std::vector<uint8_t> encoded;
    if (reader.form() == Form::kHex) {
        encoded = hexHeader(header);
    } else {
        appendBinaryHeader(header, reader.form() == Form::kBin32, escaper, encoded);
    }
    size_t used = 0;
    require(again.feed(encoded.data(), encoded.size(), used) == HeaderReader::Result::kHeader);
    require(again.header() == header);
}

void readHeaders(const uint8_t* line, size_t size, size_t step) {
    HeaderReader reader;
    size_t at = 0;
    while (at < size) {
        size_t used = 0;
        const HeaderReader::Result result = reader.feed(line + at, std::min(step, size - at), used);
        // A hex header ends at the first byte after it that is no line end, which stays.
        require((used >= 1 || result == HeaderReader::Result::kHeader) &&
                used <= std::min(step, size - at));
        at += used;
        if (result == HeaderReader::Result::kHeader) {
            checkHeader(line, at, reader);
        }
    }
}

void readSubpacket(const uint8_t* line, size_t size, size_t step, bool crc32) {
    SubpacketReader reader(crc32);
    size_t at = 0;
    SubpacketReader::Result result = SubpacketReader::Result::kMore;
    while (at < size && result == SubpacketReader::Result::kMore) {
        size_t used = 0;
        result = reader.feed(line + at, std::min(step, size - at), used);
        require(used >= 1 && used <= std::min(step, size - at));
        at += used;
    }
    if (result != SubpacketReader::Result::kGood) {
        return;
    }
    std::vector<size_t> ends;
    std::vector<uint8_t> bytes = unescaped(line, at, ends);
    const size_t check = crc32 ? 4 : 2;
    require(ends.size() == 1 && ends[0] + 1 + check == bytes.size());
    const std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + ends[0] + 1);
    require(checkHolds(covered, bytes.data() + ends[0] + 1, crc32));
    require(std::equal(reader.data().begin(), reader.data().end(), covered.begin()) &&
            reader.data().size() == ends[0] && reader.end() == covered.back());
    require(reader.data().size() <= kMaxSubpacket);

    Escaper escaper;
    std::vector<uint8_t> encoded;
    appendSubpacket(reader.data().data(), reader.data().size(), reader.end(), crc32, escaper,
                    encoded);
    SubpacketReader again(crc32);
    size_t used = 0;
    require(again.feed(encoded.data(), encoded.size(), used) == SubpacketReader::Result::kGood);
    require(again.data() == reader.data() && again.end() == reader.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool crc32 = (data[0] & 1) != 0;
    const bool headers = (data[0] & 2) == 0;
    const size_t step = 1 + (data[0] >> 2);
    const size_t lineSize = size - 1;
    const std::unique_ptr<uint8_t[]> line(new uint8_t[lineSize == 0 ? 1 : lineSize]);
    std::copy(data + 1, data + size, line.get());
    if (headers) {
        readHeaders(line.get(), lineSize, step);
    } else {
        readSubpacket(line.get(), lineSize, step, crc32);
    }
    return 0;
}
