#include "host/uartlink/uboot/uboot_image.h"

#include "host/uartlink/crc32.h"
#include "host/uartlink/failure.h"

namespace {

constexpr uint32_t kLegacyMagic = 0x27051956;
constexpr uint32_t kFitMagic = 0xd00dfeed;
constexpr size_t kNameAt = 32;
constexpr size_t kNameSize = 32;

uint32_t bigEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace

std::optional<LegacyImage> legacyImageOf(const std::vector<uint8_t>& bytes,
                                         const std::string& path) {
    if (bytes.size() < kLegacyHeaderSize || bigEndianAt(bytes, 0) != kLegacyMagic) {
        return std::nullopt;
    }
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + kLegacyHeaderSize);
    const uint32_t headerCrc = bigEndianAt(header, 4);
    for (size_t i = 4; i < 8; ++i) {
        header[i] = 0;
    }
    if (crc32Of(header) != headerCrc) {
        throw ToolFailure(kExitImage, path +
                                          ": the uImage header's CRC differs from the one it "
                                          "holds (a damaged header)");
    }
    LegacyImage image;
    image.dataSize = bigEndianAt(bytes, 12);
    image.load = bigEndianAt(bytes, 16);
    image.entry = bigEndianAt(bytes, 20);
    image.type = bytes[30];
    for (size_t i = kNameAt; i < kNameAt + kNameSize && bytes[i] != 0; ++i) {
        image.name += static_cast<char>(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '?');
    }
    if (image.dataSize > bytes.size() - kLegacyHeaderSize) {
        throw ToolFailure(kExitImage, path + ": the uImage header announces " +
                                          std::to_string(image.dataSize) +
                                          " bytes of data, the file holds fewer");
    }
    return image;
}

bool isFit(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && bigEndianAt(bytes, 0) == kFitMagic;
}
