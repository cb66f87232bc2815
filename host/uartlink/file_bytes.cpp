#include "host/uartlink/file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/uartlink/failure.h"
#include "host/uartlink/native_path.h"

namespace {

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
    throw ToolFailure(kExitImage, "cannot read the file " + path + ": " + why);
}

}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) {
    const std::filesystem::path native = pathFromUtf8(path);
    std::error_code error;
    if (std::filesystem::is_directory(native, error)) {
        unreadable(path, "it is a folder, not a file");
    }
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(_wfopen(native.c_str(), L"rb"),
                                                             &std::fclose);
    const uint64_t size = std::filesystem::file_size(native, error);
    if (!in || error) {
        unreadable(path, errno != 0 ? std::strerror(errno) : error.message());
    }
    if (size > kMaxFileBytes) {
        unreadable(path, std::to_string(size) + " bytes is too large (at most " +
                             std::to_string(kMaxFileBytes) + ")");
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(static_cast<size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, length_error
        unreadable(path, std::to_string(size) + " bytes is more than this process can hold");
    }
    uint8_t chunk[65536];
    while (const size_t got = std::fread(chunk, 1, sizeof chunk, in.get())) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(in.get())) {
        unreadable(path, errno != 0 ? std::strerror(errno) : "a read failed");
    }
    return bytes;
}

std::string fileNameOf(const std::string& path) {
    // "C:\fw\app.bin" gives "app.bin"; a path that ends in a separator gives an empty name.
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> fileListOption(const std::string& text) {
    std::vector<std::string> paths(1);
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ',') {
            paths.back() += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == ',') {
            paths.back() += ',';
            ++at;
        } else {
            paths.emplace_back();
        }
    }
    return paths;
}

std::optional<uint64_t> modifiedTimeOf(const std::string& path) {
    struct _stat64 status = {};
    if (_wstat64(pathFromUtf8(path).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(status.st_mtime);
}
