// The host tool's shared support code: option values, child commands, text, image files, CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SBL {

// Conversions answer true when the text was NOT converted; the value is written on success only.

// An unsigned 32-bit number in automatic base (decimal, 0x hexadecimal, leading-0 octal);
// characters after the number are ignored. A leading minus negates modulo 2^32.
bool ParseUL(const std::string& text, unsigned int& value);

// ParseUL, then times 1000 when the text holds a k or K anywhere, else times 1000000 when it
// holds an m or M. A product that does not fit 32 bits is not converted.
bool ParseKiloMegaString(std::string text, unsigned int& value);

// Cuts the text at the delimiter, at most `count` times (0 counts as 1); the rest after the last
// cut is one element. Never empty: an empty text gives one empty element.
std::vector<std::string> SplitParams(const std::string& text, uint32_t count, char delimiter);

// Runs the command through the command processor and answers its whole standard output, read
// in text mode. Throws std::runtime_error("popen() failed!") when it cannot be started.
std::string exec(const char* command);

// The text without the blanks (space, tab) at its start and end.
std::string TrimString(const std::string& text);

// Whether the file can be opened for reading.
bool FileExists(const char* path);

// The file's size in bytes, or -1.
int64_t GetFileSize(const char* path);

// Reads the whole file into a new buffer of exactly its size, owned by the caller (delete[]).
// Answers true when every byte was read. When the file cannot be opened or measured the
// out-parameters are left untouched; after a short read they still hold the buffer and size.
bool GetImageContent(const char* path, unsigned char** buffer, uint32_t* size);

}  // namespace SBL

// CRC-8 (polynomial 0x1D, initial 0xFF, not reflected, no final XOR) over `length` bytes.
uint8_t Crc(unsigned char* data, uint16_t length);
