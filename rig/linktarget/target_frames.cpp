/*
 * Turns frames and image reports into bytes and back, keeping nothing between calls but the two
 * CRC tables. Both encoders share one little-endian writer, and frames are sealed and checked with
 * the same CRC-8. A reader of the line first learns a frame's length from its header through
 * announcedLength(), gathers the rest, then hands the whole run to decode(), which repeats the
 * header check before it uses the length.
 */
#include "rig/linktarget/target_frames.h"

#include <array>

namespace TargetFrames {

namespace {

// Each table entry is the register after one byte's eight steps, from that byte alone.
std::array<uint8_t, 256> crc8Table() {
    std::array<uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reg = value;
        for (int step = 0; step < 8; ++step) {
            // Only bit 7 is tested, so bits shifted above it do no harm and the cast below drops
            // them. From 1, seven shifts give 0x80 and the eighth step gives 0x11D, stored as
            // 0x1D.
            reg = (reg << 1) ^ ((reg & 0x80) != 0 ? 0x1D : 0);
        }
        table[value] = static_cast<uint8_t>(reg);
    }
    return table;
}

std::array<uint32_t, 256> crc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t reg = value;
        for (int step = 0; step < 8; ++step) {
            reg = (reg >> 1) ^ ((reg & 1) != 0 ? 0xEDB88320u : 0);
        }
        table[value] = reg;
    }
    return table;
}

uint32_t crc32(const std::vector<uint8_t>& data) {
    static const std::array<uint32_t, 256> table = crc32Table();
    uint32_t reg = 0xFFFFFFFFu;
    for (const uint8_t byte : data) {
        reg = (reg >> 8) ^ table[(reg ^ byte) & 0xFF];
    }
    return ~reg;
}

void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

uint8_t crc8(const uint8_t* data, size_t size, uint8_t crc) {
    static const std::array<uint8_t, 256> table = crc8Table();
    for (size_t i = 0; i < size; ++i) {
        crc = table[crc ^ data[i]];
    }
    return crc;
}

std::vector<uint8_t> encode(const Frame& frame) {
    std::vector<uint8_t> bytes = {kStartByte, frame.type, frame.sequence};
    appendLittleEndian(bytes, static_cast<uint32_t>(frame.data.size()), 2);
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    bytes.push_back(crc8(bytes.data() + 1, bytes.size() - 1));
    return bytes;
}

std::optional<size_t> announcedLength(const uint8_t* header) {
    const size_t length = header[3] + size_t{header[4]} * 256;
    // Length bytes 00 01 announce 256 and pass; 01 01 announce 257 and are refused.
    if (header[0] != kStartByte || length > kMaxData) {
        return std::nullopt;
    }
    return length;
}

std::optional<Frame> decode(const std::vector<uint8_t>& bytes) {
    if (bytes.size() <= kHeaderSize) {
        return std::nullopt;
    }
    const std::optional<size_t> length = announcedLength(bytes.data());
    // The CRC run leaves out the start byte and the CRC itself: 4 bytes of a 6-byte frame without
    // data.
    if (!length || bytes.size() != kHeaderSize + *length + 1 ||
        crc8(bytes.data() + 1, bytes.size() - 2) != bytes.back()) {
        return std::nullopt;
    }
    return Frame{bytes[1], bytes[2], {bytes.begin() + kHeaderSize, bytes.end() - 1}};
}

ImageReport reportOf(const std::vector<uint8_t>& image) {
    // An empty image reports length 0, CRC-8 0xFF (the preset) and CRC-32 0.
    return {static_cast<uint32_t>(image.size()), crc8(image.data(), image.size()), crc32(image)};
}

std::vector<uint8_t> encode(const ImageReport& report) {
    std::vector<uint8_t> bytes;
    appendLittleEndian(bytes, report.length, 4);
    bytes.push_back(report.crc8);
    appendLittleEndian(bytes, report.crc32, 4);
    return bytes;
}

uint32_t littleEndian32(const uint8_t* bytes) {
    // Each byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace TargetFrames
