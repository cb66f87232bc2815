// Reading a file that a job sends or flashes, whole, before the port opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes. Throws ToolFailure (image) when it cannot be opened or read whole, saying
// why.
std::vector<uint8_t> readFileBytes(const std::string& path);

// The file's own name: the last part of `path`, after its last '/', '\\' or ':'.
std::string fileNameOf(const std::string& path);
