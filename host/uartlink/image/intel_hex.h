// Intel HEX files: data records (00) at 16-bit offsets from an extended segment (02) or
// extended linear (04) base address, the end-of-file record (01), and the start address as
// CS:IP (03) or EIP (05).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/memory_image.h"

// The image the file's records place; `file` names it in failures. In segment addressing a
// record's offset wraps within its 64 KiB segment, as the format has it; in linear addressing
// the data runs on. Throws ToolFailure (image), with the file and line, for a bad checksum, a
// bad or unknown record, a record after the end-of-file record, overlapping data, data beyond
// 32 bits, two different start addresses, a file without its end-of-file record (truncated)
// and a file without data (empty).
MemoryImage readIntelHex(const std::vector<uint8_t>& text, const std::string& file);
