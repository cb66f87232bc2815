/*
 * Recognizes a firmware file's format from its first bytes, translates between formats and their
 * names, and sends the bytes to the reader that fits. One table serves both directions of the
 * naming, so an option word and its message text stay in step. detectFormat never fails, as
 * whatever it does not recognize counts as raw; errors in the content come up only in decodeImage.
 */
#include "host/uartlink/image/image_format.h"

#include "host/uartlink/image/elf_image.h"
#include "host/uartlink/image/image_builder.h"
#include "host/uartlink/image/intel_hex.h"
#include "host/uartlink/image/srecord.h"

namespace {

struct FormatNames {
    ImageFormat format;
    const char* key;
    const char* title;
};

// Searched by format and by key, so a new format needs a row here as well as a case in
// decodeImage. The first row is also what namesOf falls back on.
constexpr FormatNames kFormats[] = {
    {ImageFormat::kBinary, "bin", "a raw binary"},
    {ImageFormat::kIntelHex, "hex", "Intel HEX"},
    {ImageFormat::kSRecord, "srec", "S-records"},
    {ImageFormat::kElf, "elf", "ELF"},
};

const FormatNames& namesOf(ImageFormat format) {
    for (const FormatNames& names : kFormats) {
        if (names.format == format) {
            return names;
        }
    }
    return kFormats[0];
}

bool startsWithElfMagic(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
           bytes[3] == 'F';
}

MemoryImage rawImage(const std::vector<uint8_t>& bytes, uint32_t address, const std::string& file) {
    // Returns before the builder is involved, because build throws when nothing was placed.
    if (bytes.empty()) {
        return {};
    }
    ImageBuilder image(file);
    image.place(address, bytes.data(), bytes.size(), "");
    return image.build(std::nullopt);
}

}  // namespace

ImageFormat detectFormat(const std::vector<uint8_t>& bytes) {
    if (startsWithElfMagic(bytes)) {
        return ImageFormat::kElf;
    }
    // Leading blanks and empty lines are skipped because the record readers accept them too. The
    // ELF magic is tested before this, since it counts only at offset 0.
    size_t first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                    bytes[first] == '\r' || bytes[first] == '\n')) {
        ++first;
    }
    if (first < bytes.size() && bytes[first] == ':') {
        return ImageFormat::kIntelHex;
    }
    // Needs the digit as well: a file that begins with "Start" stays a raw binary, while "S0"
    // makes it S-records.
    if (first + 1 < bytes.size() && bytes[first] == 'S' && bytes[first + 1] >= '0' &&
        bytes[first + 1] <= '9') {
        return ImageFormat::kSRecord;
    }
    return ImageFormat::kBinary;
}

const char* formatKey(ImageFormat format) {
    return namesOf(format).key;
}

const char* formatTitle(ImageFormat format) {
    return namesOf(format).title;
}

std::optional<ImageFormat> formatOfKey(const std::string& key) {
    for (const FormatNames& names : kFormats) {
        if (key == names.key) {
            return names.format;
        }
    }
    return std::nullopt;
}

MemoryImage decodeImage(const std::vector<uint8_t>& bytes, ImageFormat format, uint32_t rawAddress,
                        const std::string& file) {
    switch (format) {
        case ImageFormat::kIntelHex:
            return readIntelHex(bytes, file);
        case ImageFormat::kSRecord:
            return readSRecords(bytes, file);
        case ImageFormat::kElf:
            return readElf(bytes, file);
        case ImageFormat::kBinary:
            break;
    }
    return rawImage(bytes, rawAddress, file);
}
