/*
 * Reads a raw file whole into one range at the given address; an empty file gives no range.
 */
#include "host/uartlink/memory_image.h"

#include <utility>

#include "host/uartlink/file_bytes.h"

MemoryImage RawImageReader::read(const std::string& path, uint32_t rawAddress) const {
    MemoryImage image;
    std::vector<uint8_t> bytes = readFileBytes(path);
    if (!bytes.empty()) {
        image.ranges.push_back({rawAddress, std::move(bytes)});
    }
    return image;
}
