// Received files in a folder: each written first to a part file beside its place and renamed
// into it only when complete, so a failed transfer leaves no half file under a real name and
// never spoils one that was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

// Where received files go.
class FileStore {
  public:
    virtual ~FileStore() = default;
    // A file begins under `name`, UTF-8 (checked by the caller to be a plain name), of `size`
    // bytes when the far end announced it. Throws ToolFailure (file) when it must not or cannot
    // be written.
    virtual void begin(const std::string& name, std::optional<uint64_t> size) = 0;
    virtual void write(const uint8_t* data, size_t size) = 0;
    // The file is complete: it now stands under its name.
    virtual void commit() = 0;
    // The file under way is dropped: nothing of it is left.
    virtual void discard() = 0;
};

class ReceivedFiles : public FileStore {
  public:
    // The largest file taken: what a FAT32 folder holds.
    static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

    // `folder` as the user gave it (ANSI code page). `overwrite`: a complete file may replace
    // one of the same name that was there before.
    ReceivedFiles(std::string folder, bool overwrite);
    // Removes the part file of a file that did not complete.
    ~ReceivedFiles() override;
    ReceivedFiles(const ReceivedFiles&) = delete;
    ReceivedFiles& operator=(const ReceivedFiles&) = delete;

    // Throw ToolFailure (file) for a file that exists (without `overwrite`), that has the name
    // of one written before through this store (without regard to case), that is larger than
    // kMaxFileSize or the room left in the folder, or that cannot be created, written or
    // renamed.
    void begin(const std::string& name, std::optional<uint64_t> size) override;
    void write(const uint8_t* data, size_t size) override;
    void commit() override;
    void discard() override;

    // The path of `name` (UTF-8) in the folder, for messages.
    std::string pathOf(const std::string& name) const;

  private:
    void refuseSize(const std::string& name, uint64_t size) const;
    void refuseExisting(const std::filesystem::path& path, const std::string& shown) const;

    std::string folderText_;
    std::filesystem::path folder_;
    bool overwrite_;
    std::set<std::wstring> written_;  // the names committed, in upper case
    std::FILE* part_ = nullptr;
    uint64_t partSize_ = 0;
    std::filesystem::path partPath_;
    std::filesystem::path finalPath_;
    std::string name_;
};
