#include "host/uartlink/received_files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "host/uartlink/crc32.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/native_path.h"

namespace fs = std::filesystem;

namespace {

// The longest name a Windows folder holds, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;
const wchar_t kPartSuffix[] = L".part";

[[noreturn]] void fileFailure(const std::string& what, const fs::path& path) {
    throw ToolFailure(kExitImage,
                      "cannot " + what + " " + utf8Text(path) + ": " + std::strerror(errno));
}

// The name as Windows compares names: without regard to case.
std::wstring caseKey(std::wstring name) {
    // Works in place on a counted buffer; "readme.txt" and "README.TXT" give the same key.
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

// NAME.part, with NAME cut short (never inside a surrogate pair) where the whole would not fit
// a folder.
fs::path partName(const std::wstring& name) {
    // The array's size includes the terminating zero, hence the - 1: the suffix takes 5 units and
    // leaves 250 for the name.
    const size_t room = kMaxNameUnits - (sizeof kPartSuffix / sizeof kPartSuffix[0] - 1);
    size_t kept = std::min(name.size(), room);
    if (kept < name.size() && kept > 0 && name[kept - 1] >= 0xD800 && name[kept - 1] <= 0xDBFF) {
        --kept;
    }
    return fs::path(name.substr(0, kept) + kPartSuffix);
}

}  // namespace

ReceivedFiles::ReceivedFiles(std::string folder, bool overwrite, Parts parts)
    : folderText_(std::move(folder)),
      folder_(pathFromUtf8(folderText_)),
      overwrite_(overwrite),
      parts_(parts) {
    std::error_code error;
    if (!fs::is_directory(folder_, error)) {
        throw ToolFailure(kExitImage,
                          "the folder " + folderText_ + " for received files does not exist");
    }
}

ReceivedFiles::~ReceivedFiles() {
    discard();
}

// Joined with the folder's own separator, so the path reads as the user wrote the folder.
std::string ReceivedFiles::pathOf(const std::string& name) const {
    if (folderText_.empty() || folderText_.back() == '/' || folderText_.back() == '\\') {
        return folderText_ + name;
    }
    return folderText_ + (folderText_.find('\\') != std::string::npos ? '\\' : '/') + name;
}

void ReceivedFiles::begin(const std::string& name, std::optional<uint64_t> size) {
    open(name, size, false);
    partSize_ = 0;
}

void ReceivedFiles::resume(const std::string& name, std::optional<uint64_t> size, uint64_t from) {
    open(name, size, true);
    const fs::path part = partPath_;
    std::error_code error;
    fs::resize_file(part, from, error);
    errno = 0;
    if (error || _fseeki64(part_, static_cast<int64_t>(from), SEEK_SET) != 0) {
        fileFailure("go on with", part);
    }
    partSize_ = from;
}

void ReceivedFiles::open(const std::string& name, std::optional<uint64_t> size, bool resuming) {
    discard();
    name_ = name;
    const fs::path file = pathFromUtf8(name);
    if (written_.count(caseKey(file.native())) != 0) {
        throw ToolFailure(kExitImage, "refused to write " + pathOf(name) +
                                          " again: a file of that name came before in this batch");
    }
    if (size) {
        refuseSize(name, *size);
    }
    finalPath_ = folder_ / file;
    refuseExisting(finalPath_, pathOf(name));
    const fs::path part = partPathOf(name);
    std::error_code error;
    if (parts_ == Parts::kRemove && fs::exists(part, error)) {
        throw ToolFailure(kExitImage, "refused to write " + pathOf(name) + ": the file " +
                                          utf8Text(part) + " is in the way");
    }
    errno = 0;
    part_ = _wfopen(part.c_str(), resuming ? L"r+b" : L"wb");
    if (part_ == nullptr) {
        fileFailure(resuming ? "open" : "create", part);
    }
    partPath_ = part;
}

fs::path ReceivedFiles::partPathOf(const std::string& name) const {
    return folder_ / partName(pathFromUtf8(name).native());
}

bool ReceivedFiles::refuses(const std::string& name) const {
    std::error_code error;
    return !overwrite_ && fs::exists(folder_ / pathFromUtf8(name), error);
}

std::optional<uint64_t> ReceivedFiles::partLength(const std::string& name) const {
    std::error_code error;
    const uint64_t length = fs::file_size(partPathOf(name), error);
    return error ? std::nullopt : std::optional<uint64_t>(length);
}

uint32_t ReceivedFiles::partCrc32(const std::string& name, uint64_t length) const {
    const fs::path part = partPathOf(name);
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(_wfopen(part.c_str(), L"rb"),
                                                             &std::fclose);
    if (!in) {
        fileFailure("read", part);
    }
    uint32_t crc = kCrc32Start;
    std::vector<uint8_t> chunk(65536);
    while (length > 0) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        if (std::fread(chunk.data(), 1, wanted, in.get()) != wanted) {
            fileFailure("read", part);
        }
        crc = continueCrc32(crc, chunk.data(), wanted);
        length -= wanted;
    }
    return ~crc;
}

void ReceivedFiles::write(const uint8_t* data, size_t size) {
    // Catches files that came without a size or outgrew it. The sum is over the limit here, so
    // refuseSize() is sure to throw and the block is not written.
    if (partSize_ + size > kMaxFileSize) {
        refuseSize(name_, partSize_ + size);
    }
    errno = 0;
    if (std::fwrite(data, 1, size, part_) != size) {
        fileFailure("write", partPath_);
    }
    partSize_ += size;
}

void ReceivedFiles::commit() {
    errno = 0;
    const bool closed = std::fclose(part_) == 0;
    part_ = nullptr;
    if (!closed) {
        fileFailure("write", partPath_);
    }
    refuseExisting(finalPath_, pathOf(name_));  // it may have appeared while the file came
    std::error_code error;
    fs::rename(partPath_, finalPath_, error);
    if (error) {
        throw ToolFailure(kExitImage, "cannot rename " + utf8Text(partPath_) + " to " +
                                          pathOf(name_) + ": " + error.message());
    }
    partPath_.clear();
    written_.insert(caseKey(finalPath_.filename().native()));
}

void ReceivedFiles::refuseSize(const std::string& name, uint64_t size) const {
    if (size > kMaxFileSize) {
        throw ToolFailure(kExitImage, "refused " + pathOf(name) + ": " + std::to_string(size) +
                                          " bytes is too large (at most " +
                                          std::to_string(kMaxFileSize) + ")");
    }
    std::error_code error;
    const fs::space_info space = fs::space(folder_, error);
    // When the free space cannot be found out, the file is let through and a full disk shows up
    // while writing.
    if (!error && size > space.available) {
        throw ToolFailure(kExitImage, "refused " + pathOf(name) + ": " + std::to_string(size) +
                                          " bytes is too large for the " +
                                          std::to_string(space.available) + " bytes free in " +
                                          folderText_);
    }
}

void ReceivedFiles::refuseExisting(const fs::path& path, const std::string& shown) const {
    std::error_code error;
    if (fs::is_directory(path, error)) {  // -overwrite or not: a file never replaces a folder
        throw ToolFailure(kExitImage, "refused to write " + shown + ": it is a folder");
    }
    if (!overwrite_ && fs::exists(path, error)) {
        throw ToolFailure(kExitImage,
                          "refused to overwrite the existing file " + shown + " (give -overwrite)");
    }
}

void ReceivedFiles::discard() {
    if (part_ != nullptr) {
        std::fclose(part_);
        part_ = nullptr;
    }
    std::error_code error;
    if (!partPath_.empty() && (parts_ == Parts::kRemove || partSize_ == 0)) {
        fs::remove(partPath_, error);
    }
    partPath_.clear();
}
