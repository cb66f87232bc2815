// A firmware image as the jobs that place bytes at addresses take it: ranges of bytes at their
// addresses, sorted and apart, and the entry point where the file names one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct MemoryRange {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // never empty

    // One past the last address, in 64 bits: a range may end at the top of the address space.
    uint64_t end() const { return uint64_t{address} + bytes.size(); }
};

struct MemoryImage {
    std::vector<MemoryRange> ranges;  // by address, none overlapping another
    std::optional<uint32_t> entry;
    // The format whose own addresses placed the ranges (e.g. "Intel HEX"); empty for a raw
    // binary, placed at the address the job or -bin-address gave.
    std::string ownAddresses;
};

// Reads the file a job places in memory. The jobs take it from main, so that they need not know
// the file formats.
class ImageReader {
  public:
    virtual ~ImageReader() = default;
    // The file's image; a file without addresses of its own (a raw binary) goes at
    // `rawAddress`. Throws ToolFailure (image) for a file that cannot be read or used.
    virtual MemoryImage read(const std::string& path, uint32_t rawAddress) const = 0;
};

// Writes an image as a text that carries its addresses (S-records, which U-Boot's loads places
// by their own addresses). main hands it to the jobs that send images so.
class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    virtual std::string write(const MemoryImage& image) const = 0;
};

// Every file as a raw binary at the address given.
class RawImageReader : public ImageReader {
  public:
    MemoryImage read(const std::string& path, uint32_t rawAddress) const override;
};
