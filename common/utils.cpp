/*
 * Turns option text into numbers and pieces, runs child commands and loads image files, reporting
 * most failures through return values rather than exceptions. ParseKiloMegaString builds on
 * ParseUL, and both answer true on failure, whereas the file functions answer true on success.
 * File and pipe handles sit in unique_ptr owners, so early returns and throws still close them.
 */
#include "common/utils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#define _popen popen
#define _pclose pclose
#endif

namespace SBL {

namespace {

constexpr uint64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

// Skips leading whitespace as std::stoul does, so " -5" counts as negative.
bool startsWithMinus(const std::string& text) {
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return c == '-';
        }
    }
    return false;
}

// unique_ptr doesn't call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openForReading(const char* path) {
    return File(std::fopen(path, "rb"));
}

// The stream's position by the 32-bit position query, or -1 with errno set. A position beyond
// 32 bits fails with EOVERFLOW: the 32-bit query would wrap it on a 32-bit platform, and where
// long is wider the answer stays the same.
long positionIn32Bits(FILE* file) {
    if (ftello64(file) > std::numeric_limits<int32_t>::max()) {
        errno = EOVERFLOW;
        return -1;
    }
    return std::ftell(file);
}

struct PipeCloser {
    void operator()(FILE* pipe) const { _pclose(pipe); }
};

}  // namespace

bool ParseUL(const std::string& text, unsigned int& value) {
    unsigned long converted = 0;
    try {
        // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "10" gives 10.
        converted = std::stoul(text, nullptr, 0);
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    }
    // Where unsigned long is wider than 32 bits, keep the 32-bit range: the magnitude must fit,
    // and a minus sign negates it modulo 2^32.
    uint64_t result = converted;
    // With a 64-bit unsigned long, "-1" converts to 2^64 - 1; negating that gives magnitude 1,
    // which passes, and the cast below stores 0xFFFFFFFF.
    uint64_t magnitude = startsWithMinus(text) ? uint64_t{0} - result : result;
    if (sizeof(unsigned long) > sizeof(uint32_t) && magnitude > kMaxUint32) {
        return true;
    }
    value = static_cast<unsigned int>(result);
    return false;
}

bool ParseKiloMegaString(std::string text, unsigned int& value) {
    unsigned int number = 0;
    if (ParseUL(text, number)) {
        return true;
    }
    uint64_t factor = 1;
    if (text.find_first_of("kK") != std::string::npos) {
        factor = 1000;
    } else if (text.find_first_of("mM") != std::string::npos) {
        factor = 1000000;
    }
    // The 64-bit factor widens the multiplication, so the range check sees the true product:
    // "115k" gives 115000, while "4294968k" gives 4294968000 and is refused.
    uint64_t product = number * factor;
    if (product > kMaxUint32) {
        return true;
    }
    value = static_cast<unsigned int>(product);
    return false;
}

std::vector<std::string> SplitParams(const std::string& text, uint32_t count, char delimiter) {
    if (text.empty()) {
        return {std::string()};
    }
    std::vector<std::string> elements;
    std::stringstream stream(text);
    std::string element;
    while (std::getline(stream, element, delimiter)) {
        elements.push_back(element);
        // Once the cuts are used up, a zero byte becomes the delimiter, so getline takes the
        // remaining text whole: "a,b,c" with count 1 gives "a" and "b,c". Testing for 0 first also
        // keeps the unsigned count from wrapping.
        if (count == 0 || --count == 0) {
            delimiter = '\0';
        }
    }
    return elements;
}

std::string exec(const char* command) {
    std::unique_ptr<FILE, PipeCloser> pipe(_popen(command, "r"));
    if (!pipe) {
        throw std::runtime_error("popen() failed!");
    }
    // Read by byte count: a zero byte in the output is kept like any other.
    std::string output;
    char piece[128];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, pipe.get())) > 0) {
        output.append(piece, got);
    }
    return output;
}

std::string TrimString(const std::string& text) {
    auto blank = [](char c) { return std::isblank(static_cast<unsigned char>(c)) != 0; };
    size_t first = 0;
    while (first < text.size() && blank(text[first])) {
        ++first;
    }
    size_t end = text.size();
    // Stopping at first keeps the length from going negative when the text is all blanks; the
    // result is then empty.
    while (end > first && blank(text[end - 1])) {
        --end;
    }
    return text.substr(first, end - first);
}

bool FileExists(const char* path) {
    return openForReading(path) != nullptr;
}

int64_t GetFileSize(const char* path) {
    if (!FileExists(path)) {
        return -1;
    }
    File file = openForReading(path);
    // The file is opened a second time here, so it may have gone since the check above.
    if (!file) {
        return -1;
    }
    fseeko64(file.get(), 0, SEEK_END);
    return ftello64(file.get());
}

bool GetImageContent(const char* path, unsigned char** buffer, uint32_t* size) {
    File file = openForReading(path);
    if (!file) {
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        std::cout << "Seek end failed for image";
        return false;
    }
    long imageSize = positionIn32Bits(file.get());
    if (imageSize == -1) {
        std::perror("Ftell failed for image");
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        std::cout << "Seek set failed for image";
        return false;
    }
    auto* image = new unsigned char[static_cast<size_t>(imageSize)];
    // An empty file reads 0 of 0 bytes, which counts as success and still hands over a buffer to
    // delete.
    size_t read = std::fread(image, 1, static_cast<size_t>(imageSize), file.get());
    file.reset();
    *buffer = image;
    *size = static_cast<uint32_t>(imageSize);
    return read == static_cast<size_t>(imageSize);
}

}  // namespace SBL

uint8_t Crc(unsigned char* data, uint16_t length) {
    uint8_t crc = 0xFF;
    for (uint16_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The cast drops the bit shifted out at the top. For the single byte 0xFE, crc starts
            // at 0x01, reaches 0x80 after seven shifts, and the eighth leaves 0x1D. Zero length
            // returns 0xFF.
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x1D : crc << 1);
        }
    }
    return crc;
}
