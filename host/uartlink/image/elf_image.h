// ELF files, 32- and 64-bit little-endian: the bytes of their loadable segments (PT_LOAD) at
// their physical addresses, as a loader that copies a program into memory places them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/memory_image.h"

// The image of the file's PT_LOAD segments: p_filesz bytes from p_offset at p_paddr each (the
// rest up to p_memsz, zeroed by the program's start-up, is not part of the file); the entry is
// e_entry unless it is 0 (none). `file` names it in failures. Throws ToolFailure (image), with
// the file and the offset, for a file cut short (its header, its program headers or a
// segment's bytes beyond the end), a big-endian or otherwise bad header, a segment with more
// file bytes than memory bytes, overlapping segments, a segment or entry beyond 32 bits, and a
// file without loadable bytes (empty).
MemoryImage readElf(const std::vector<uint8_t>& bytes, const std::string& file);
