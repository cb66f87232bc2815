#include "host/uartlink/received_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/uartlink/failure.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fileFailure(const std::string& what, const std::string& path) {
    throw ToolFailure(kExitImage, "cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

ReceivedFiles::ReceivedFiles(std::string folder, bool overwrite)
    : folder_(std::move(folder)), overwrite_(overwrite) {
    std::error_code error;
    if (!fs::is_directory(fs::u8path(folder_), error)) {
        throw ToolFailure(kExitImage,
                          "the folder " + folder_ + " for received files does not exist");
    }
}

ReceivedFiles::~ReceivedFiles() {
    abandon();
}

// Joined with the folder's own separator, so the path reads as the user wrote the folder.
std::string ReceivedFiles::pathOf(const std::string& name) const {
    if (folder_.empty() || folder_.back() == '/' || folder_.back() == '\\') {
        return folder_ + name;
    }
    return folder_ + (folder_.find('\\') != std::string::npos ? '\\' : '/') + name;
}

void ReceivedFiles::begin(const std::string& name) {
    abandon();
    finalPath_ = pathOf(name);
    refuseExisting(finalPath_);
    partPath_ = pathOf(name + ".part");
    std::error_code error;
    if (fs::exists(fs::u8path(partPath_), error)) {
        throw ToolFailure(kExitImage, "refused to write " + finalPath_ + ": the file " + partPath_ +
                                          " is in the way");
    }
    errno = 0;
    part_ = std::fopen(partPath_.c_str(), "wb");
    if (part_ == nullptr) {
        fileFailure("create", partPath_);
    }
}

void ReceivedFiles::write(const uint8_t* data, size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, part_) != size) {
        fileFailure("write", partPath_);
    }
}

void ReceivedFiles::commit() {
    errno = 0;
    const bool closed = std::fclose(part_) == 0;
    part_ = nullptr;
    if (!closed) {
        fileFailure("write", partPath_);
    }
    refuseExisting(finalPath_);  // it may have appeared while the file came
    std::error_code error;
    fs::rename(fs::u8path(partPath_), fs::u8path(finalPath_), error);
    if (error) {
        throw ToolFailure(kExitImage, "cannot rename " + partPath_ + " to " + finalPath_ + ": " +
                                          error.message());
    }
    partPath_.clear();
}

void ReceivedFiles::refuseExisting(const std::string& path) const {
    std::error_code error;
    if (!overwrite_ && fs::exists(fs::u8path(path), error)) {
        throw ToolFailure(kExitImage,
                          "refused to overwrite the existing file " + path + " (give -overwrite)");
    }
}

void ReceivedFiles::abandon() {
    if (part_ != nullptr) {
        std::fclose(part_);
        part_ = nullptr;
    }
    if (!partPath_.empty()) {
        std::error_code error;
        fs::remove(fs::u8path(partPath_), error);
        partPath_.clear();
    }
}
