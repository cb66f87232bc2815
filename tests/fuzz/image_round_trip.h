// What the image readers' fuzz targets check of every input: the reader reads only the input's
// bytes (AddressSanitizer: they are copied to a buffer of exactly their size), refuses only with
// ToolFailure (image), and an image it accepts is sorted, apart, merged and within 32 bits, and
// reads back equal once written as S-records (an image without entry reads back with entry 0,
// the address its end record carries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/image/srecord.h"
#include "host/uartlink/memory_image.h"

using ImageRead = std::function<MemoryImage(const std::vector<uint8_t>&, const std::string&)>;

inline void checkImageRoundTrip(const uint8_t* data, size_t size, const ImageRead& read) {
    const std::vector<uint8_t> input(data, data + size);
    MemoryImage image;
    try {
        image = read(input, "fuzz");
    } catch (const ToolFailure& failure) {
        if (failure.code() != kExitImage) {
            __builtin_trap();
        }
        return;
    }
    if (image.ranges.empty()) {
        __builtin_trap();  // an accepted file places data
    }
    for (size_t i = 0; i < image.ranges.size(); ++i) {
        const MemoryRange& range = image.ranges[i];
        if (range.bytes.empty() || range.end() > (uint64_t{1} << 32)) {
            __builtin_trap();
        }
        if (i > 0 && range.address <= image.ranges[i - 1].end()) {
            __builtin_trap();  // overlapping, unsorted, or adjacent and not merged
        }
    }
    const std::string written = writeSRecords(image);
    const MemoryImage back =
        readSRecords(std::vector<uint8_t>(written.begin(), written.end()), "written");
    if (back.ranges.size() != image.ranges.size() || back.entry != image.entry.value_or(0)) {
        __builtin_trap();
    }
    for (size_t i = 0; i < image.ranges.size(); ++i) {
        if (back.ranges[i].address != image.ranges[i].address ||
            back.ranges[i].bytes != image.ranges[i].bytes) {
            __builtin_trap();
        }
    }
}
