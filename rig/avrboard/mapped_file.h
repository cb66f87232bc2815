// A file of fixed size mapped into memory and shared with it: what the program writes into the
// mapping is the file's content at once, so the file survives the program and is current
// whenever another program reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MappedFile {
  public:
    // Maps `path`, creating it filled with `fill` when it does not exist, and `spare` bytes of
    // memory after it (filled likewise, kept in no file). Throws std::runtime_error for a file
    // of another size or one that cannot be mapped.
    MappedFile(const std::string& path, size_t size, uint8_t fill, size_t spare = 0);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    // Writes what changed to the file now.
    void sync();

  private:
    uint8_t* data_ = nullptr;
    size_t size_;
    size_t mapped_;  // the file's bytes and the spare ones
};
