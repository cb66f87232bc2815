#include "host/uartlink/image/srecord.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "host/uartlink/image/image_builder.h"
#include "host/uartlink/image/text_records.h"

namespace {

constexpr size_t kDataPerRecord = 32;

// The address width of each record type, 0 for the reserved S4.
size_t addressWidth(char type) {
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

// The ones' complement of the sum's low byte.
uint8_t sChecksum(unsigned sum) {
    // The end record's bytes 03 00 00 sum to 3 and give 0xFC, as in "S9030000FC".
    return static_cast<uint8_t>(~sum);
}

class SRecordReader {
  public:
    explicit SRecordReader(const std::string& file) : file_(file), image_(file) {}

    void take(const RecordLine& record) {
        if (entry_) {
            failImage(file_, record.where, "bad record: a record after the end record");
        }
        const size_t width = addressWidth(record.type);
        if (width == 0) {
            failImage(file_, record.where,
                      std::string("bad record: S") + record.type + " is reserved");
        }
        checkFraming(record, width);
        const uint32_t address = bigEndian(record.bytes, 1, width);
        const uint8_t* data = record.bytes.data() + 1 + width;
        const size_t size = record.bytes.size() - 2 - width;
        switch (record.type) {
            case '0':
                break;  // the header: a name or comment
            case '1':
            case '2':
            case '3':
                image_.place(address, data, size, record.where);
                ++dataRecords_;
                counted_ = false;
                break;
            case '5':
            case '6':
                expectNoData(record, size);
                if (address != dataRecords_) {
                    failImage(file_, record.where,
                              "bad record: the count record says " + std::to_string(address) +
                                  " data records, the file has " + std::to_string(dataRecords_) +
                                  " before it");
                }
                counted_ = true;
                break;
            default:
                expectNoData(record, size);
                entry_ = address;
        }
    }

    MemoryImage finish() {
        // srec_cat writes a count record and no end record unless told a start address.
        if (!entry_ && !counted_) {
            failImage(file_, "",
                      "truncated: no end record (S7, S8 or S9), and no count record (S5 or S6) "
                      "after the last data record");
        }
        return image_.build(entry_);
    }

  private:
    void checkFraming(const RecordLine& record, size_t width) const {
        const std::vector<uint8_t>& bytes = record.bytes;
        if (bytes.size() < 2 + width) {
            failImage(file_, record.where,
                      std::string("bad record: S") + record.type + " needs " +
                          std::to_string(2 + width) + " bytes or more, the line holds " +
                          std::to_string(bytes.size()));
        }
        // The count covers the address, data and checksum but not itself, hence the extra 1.
        checkLength(record, file_, 1u + bytes[0],
                    "its count says " + std::to_string(bytes[0]) + " bytes follow",
                    bytes.size() - 1);
        checkChecksum(record, file_, sChecksum);
    }

    void expectNoData(const RecordLine& record, size_t size) const {
        if (size != 0) {
            failImage(file_, record.where,
                      std::string("bad record: S") + record.type + " carries no data, this one " +
                          std::to_string(size) + " bytes");
        }
    }

    const std::string& file_;
    ImageBuilder image_;
    uint32_t dataRecords_ = 0;
    bool counted_ = false;  // a count record that matched follows the last data record
    std::optional<uint32_t> entry_;
};

void appendRecord(std::string& out, char type, size_t width, uint32_t address, const uint8_t* data,
                  size_t size) {
    std::vector<uint8_t> bytes;
    // The count has to fit one byte. The longest record written here has 4 + 32 + 1 = 37.
    bytes.push_back(static_cast<uint8_t>(width + size + 1));
    // Highest address byte first. The test comes before the decrement, so the unsigned i ends
    // after 0 without another pass.
    for (size_t i = width; i-- > 0;) {
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data, data + size);
    unsigned sum = 0;
    for (uint8_t byte : bytes) {
        sum += byte;
    }
    bytes.push_back(sChecksum(sum));
    out += 'S';
    out += type;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    out += '\n';
}

}  // namespace

MemoryImage readSRecords(const std::vector<uint8_t>& text, const std::string& file) {
    SRecordReader reader(file);
    forEachRecord(text, file, 'S', true,
                  [&reader](const RecordLine& record) { reader.take(record); });
    return reader.finish();
}

std::string writeSRecords(const MemoryImage& image) {
    uint64_t top = image.entry.value_or(0);
    if (!image.ranges.empty()) {
        // Relies on the ranges being in address order, so that the last one holds the highest
        // byte.
        top = std::max(top, image.ranges.back().end() - 1);
    }
    const size_t width = top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4;
    // Widths 2, 3 and 4 give data types '1', '2' and '3', and end types '9', '8' and '7'. An image
    // at 0x08000000 needs width 4, so it is written as S3 and S7.
    const char dataType = static_cast<char>('1' + width - 2);
    const char endType = static_cast<char>('9' - (width - 2));
    std::string out;
    appendRecord(out, '0', 2, 0, nullptr, 0);
    for (const MemoryRange& range : image.ranges) {
        for (size_t at = 0; at < range.bytes.size(); at += kDataPerRecord) {
            const size_t size = std::min(kDataPerRecord, range.bytes.size() - at);
            appendRecord(out, dataType, width, static_cast<uint32_t>(range.address + at),
                         range.bytes.data() + at, size);
        }
    }
    // An end record is required by readSRecords, so one is written even without an entry; such an
    // image reads back with entry 0 rather than none.
    appendRecord(out, endType, width, image.entry.value_or(0), nullptr, 0);
    return out;
}
