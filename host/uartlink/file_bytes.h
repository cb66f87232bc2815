// Reading a file that a job sends, loads or flashes, whole, before the port opens: the one
// reader of every job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The largest file read: what a 32-bit process can hope to hold, and what a FAT32 folder holds.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;

// The bytes of the file at `path` (UTF-8, as every name inside uartlink). Throws ToolFailure
// (image), "cannot read the file PATH: WHY", for a folder, a file that cannot be opened or read
// whole, one larger than kMaxFileBytes and one larger than this process can hold.
std::vector<uint8_t> readFileBytes(const std::string& path);

// The file's own name: the last part of `path`, after its last '/', '\\' or ':'.
std::string fileNameOf(const std::string& path);

// FILE[,FILE...] as the sending jobs take it: the paths in order, ",," standing for a comma in
// a name.
std::vector<std::string> fileListOption(const std::string& text);

// When the file at `path` was last changed, in seconds since 1970; none when it cannot be told.
std::optional<uint64_t> modifiedTimeOf(const std::string& path);
