#include "host/uartlink/frame/image_digest.h"

#include "common/utils.h"
#include "host/uartlink/crc32.h"
#include "host/uartlink/frame/link_protocol.h"

namespace {

// Crc always starts its register at 0xFF. One byte b fed to a register r gives the same as
// Crc over the single byte r ^ b ^ 0xFF, so the register carries on byte by byte.
uint8_t continueCrc8(uint8_t crc, uint8_t byte) {
    uint8_t folded = static_cast<uint8_t>(crc ^ byte ^ 0xFF);
    return Crc(&folded, 1);
}

}  // namespace

void ImageDigest::add(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc8_ = continueCrc8(crc8_, data[i]);
    }
    crc32_ = continueCrc32(crc32_, data, size);
    length_ += static_cast<uint32_t>(size);
}

std::vector<uint8_t> ImageDigest::encode() const {
    std::vector<uint8_t> bytes;
    LinkProtocol::putU32(bytes, length_);
    bytes.push_back(crc8_);
    LinkProtocol::putU32(bytes, crc32());
    return bytes;
}

bool ImageDigest::decode(const std::vector<uint8_t>& bytes, ImageDigest& digest) {
    if (bytes.size() != kEncodedSize) {
        return false;
    }
    digest.length_ = LinkProtocol::getU32(bytes.data());
    digest.crc8_ = bytes[4];
    digest.crc32_ = ~LinkProtocol::getU32(bytes.data() + 5);
    return true;
}

bool ImageDigest::operator==(const ImageDigest& other) const {
    return length_ == other.length_ && crc8_ == other.crc8_ && crc32_ == other.crc32_;
}
