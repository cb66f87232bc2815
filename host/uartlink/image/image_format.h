// The formats a firmware file comes in, told apart by content: an ELF file by its magic bytes,
// Intel HEX by ':' and S-records by 'S' and a digit at the start of its first record; anything
// else is a raw binary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/memory_image.h"

enum class ImageFormat { kBinary, kIntelHex, kSRecord, kElf };

ImageFormat detectFormat(const std::vector<uint8_t>& bytes);

// The format's name as -format takes it ("bin", "hex", "srec", "elf"), and its long name for
// messages ("a raw binary", "Intel HEX", ...).
const char* formatKey(ImageFormat format);
const char* formatTitle(ImageFormat format);
// The format of a -format value, none for another word.
std::optional<ImageFormat> formatOfKey(const std::string& key);

// The image the file's bytes hold in `format`; a raw binary goes at `rawAddress` (an empty one
// is an empty image). `file` names it in failures. Throws ToolFailure (image) as the format's
// reader says, and for a raw binary that reaches beyond 32 bits.
MemoryImage decodeImage(const std::vector<uint8_t>& bytes, ImageFormat format, uint32_t rawAddress,
                        const std::string& file);
