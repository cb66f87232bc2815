#include "host/uartlink/image/intel_hex.h"

#include <optional>

#include "host/uartlink/image/image_builder.h"
#include "host/uartlink/image/text_records.h"

namespace {

enum RecordType : uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

constexpr size_t kFraming = 5;  // count, offset (2), type, checksum
constexpr uint32_t kSegmentSize = 0x10000;

// The two's complement of the sum's low byte: all bytes of a record sum to 0.
uint8_t hexChecksum(unsigned sum) {
    // The end record's bytes 00 00 00 01 sum to 1 and give 0xFF, as in ":00000001FF". A low byte
    // of 0 gives 0x100, which the cast cuts to 0.
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

class HexReader {
  public:
    explicit HexReader(const std::string& file) : file_(file), image_(file) {}

    void take(const RecordLine& record) {
        if (ended_) {
            failImage(file_, record.where, "bad record: a record after the end-of-file record");
        }
        checkFraming(record);
        const std::vector<uint8_t>& bytes = record.bytes;
        const uint32_t offset = bigEndian(bytes, 1, 2);
        const size_t count = bytes[0];
        const uint8_t* data = bytes.data() + 4;
        switch (bytes[3]) {
            case kData:
                placeData(offset, data, count, record.where);
                break;
            case kEndOfFile:
                expectCount(record, 0);
                ended_ = true;
                break;
            case kExtendedSegment:
                expectCount(record, 2);
                base_ = bigEndian(bytes, 4, 2) << 4;
                segmented_ = true;
                break;
            case kStartSegment:
                expectCount(record, 4);
                setEntry((bigEndian(bytes, 4, 2) << 4) + bigEndian(bytes, 6, 2), record.where);
                break;
            case kExtendedLinear:
                expectCount(record, 2);
                base_ = bigEndian(bytes, 4, 2) << 16;
                segmented_ = false;
                break;
            case kStartLinear:
                expectCount(record, 4);
                setEntry(bigEndian(bytes, 4, 4), record.where);
                break;
            default:
                failImage(file_, record.where,
                          "bad record: unknown record type " + hexText(bytes[3], 2));
        }
    }

    MemoryImage finish() {
        // Without this test, a file cut off exactly between two lines would pass as a shorter but
        // valid image.
        if (!ended_) {
            failImage(file_, "", "truncated: no end-of-file record (type 01)");
        }
        return image_.build(entry_);
    }

  private:
    void checkFraming(const RecordLine& record) const {
        const std::vector<uint8_t>& bytes = record.bytes;
        if (bytes.size() < kFraming) {
            failImage(file_, record.where,
                      "bad record: " + std::to_string(bytes.size()) +
                          " bytes, fewer than any record holds (5)");
        }
        checkLength(record, file_, kFraming + bytes[0],
                    "its count says " + std::to_string(bytes[0]) + " data bytes",
                    bytes.size() - kFraming);
        checkChecksum(record, file_, hexChecksum);
    }

    void expectCount(const RecordLine& record, size_t count) const {
        if (record.bytes[0] != count) {
            failImage(file_, record.where,
                      "bad record: type " + hexText(record.bytes[3], 2) + " holds " +
                          std::to_string(count) + " data bytes, not " +
                          std::to_string(record.bytes[0]));
        }
    }

    void placeData(uint32_t offset, const uint8_t* data, size_t count, const std::string& where) {
        // Splits a record that crosses the segment's end. With offset 0xFFF0 and 0x20 bytes, first
        // is 0x10: 16 bytes go to base + 0xFFF0 and the other 16 to the base itself.
        if (segmented_ && offset + count > kSegmentSize) {
            const size_t first = kSegmentSize - offset;
            image_.place(uint64_t{base_} + offset, data, first, where);
            image_.place(base_, data + first, count - first, where);
            return;
        }
        image_.place(uint64_t{base_} + offset, data, count, where);
    }

    void setEntry(uint32_t entry, const std::string& where) {
        if (entry_ && *entry_ != entry) {
            failImage(file_, where,
                      "bad record: a second start address, " + hexText(entry) + ", after " +
                          hexText(*entry_));
        }
        entry_ = entry;
    }

    // A reference, so the caller's string must outlive the reader; image_ keeps a copy of its own.
    const std::string& file_;
    ImageBuilder image_;
    // Until a base record arrives, offsets are used as plain addresses in linear mode.
    uint32_t base_ = 0;
    bool segmented_ = false;
    bool ended_ = false;
    std::optional<uint32_t> entry_;
};

}  // namespace

MemoryImage readIntelHex(const std::vector<uint8_t>& text, const std::string& file) {
    HexReader reader(file);
    forEachRecord(text, file, ':', false,
                  [&reader](const RecordLine& record) { reader.take(record); });
    return reader.finish();
}
