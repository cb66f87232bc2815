/*
 * Backs a block of memory with a file of exact size, followed by spare bytes that belong to no
 * file. The constructor creates the file if needed, checks its size, then maps it; the destructor
 * flushes and unmaps. As a failed constructor throws, the other methods can rely on data_ being
 * mapped.
 */
#include "rig/avrboard/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

std::runtime_error failure(const std::string& path, const std::string& what) {
    return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

// A new file holds `size` bytes of `fill`, written whole before it gets its name.
void create(const std::string& path, size_t size, uint8_t fill) {
    // Writing under another name and renaming means an interrupted run leaves no short file at
    // `path`, which the size check would refuse ever after.
    const std::string partial = path + ".new";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw failure(partial, "cannot create");
    }
    const std::vector<uint8_t> bytes(size, fill);
    const bool written = write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
    if (close(fd) != 0 || !written || rename(partial.c_str(), path.c_str()) != 0) {
        throw failure(path, "cannot write");
    }
}

}  // namespace

MappedFile::MappedFile(const std::string& path, size_t size, uint8_t fill, size_t spare)
    : size_(size), mapped_(size + spare) {
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        create(path, size, fill);
    } else if (static_cast<size_t>(status.st_size) != size) {
        throw std::runtime_error(path + ": holds " + std::to_string(status.st_size) +
                                 " bytes, not the " + std::to_string(size) +
                                 " of this part (remove it to start erased)");
    }
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        throw failure(path, "cannot open");
    }
    // The whole span first, anonymous; then the file over its start.
    void* span = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FIXED replaces the start of the reserved span, so the spare bytes follow the file's
    // directly: 32768 of flash and 256 spare make one block of 33024.
    void* mapped = span == MAP_FAILED
                       ? MAP_FAILED
                       : mmap(span, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (mapped == MAP_FAILED) {
        throw failure(path, "cannot map");
    }
    data_ = static_cast<uint8_t*>(mapped);
    std::memset(data_ + size, fill, spare);
}

MappedFile::~MappedFile() {
    sync();
    munmap(data_, mapped_);
}

void MappedFile::sync() {
    // Covers the file's bytes only and returns once they are written.
    msync(data_, size_, MS_SYNC);
}
