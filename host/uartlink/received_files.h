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

    // What becomes of part files. kRemove: a file that did not complete leaves nothing, and a
    // part file already there is in the way. kKeep: it stays under its part name, so that a
    // later receive can go on from it (resume), and one already there is replaced by a file
    // begun from its start.
    enum class Parts { kRemove, kKeep };

    // `folder` as the user gave it (ANSI code page). `overwrite`: a complete file may replace
    // one of the same name that was there before.
    ReceivedFiles(std::string folder, bool overwrite, Parts parts = Parts::kRemove);
    // Removes the part file of a file that did not complete (with Parts::kRemove).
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

    // True when a file of `name` stands in the folder and may not be replaced (no overwrite).
    bool refuses(const std::string& name) const;
    // The length of the part file an earlier receive of `name` left, or nothing.
    std::optional<uint64_t> partLength(const std::string& name) const;
    // The CRC-32 of the part file's first `length` bytes. Throws ToolFailure (file) when it
    // cannot be read.
    uint32_t partCrc32(const std::string& name, uint64_t length) const;
    // Begins `name` by going on with its part file after its first `from` bytes (what follows
    // them is cut off). Throws as begin does.
    void resume(const std::string& name, std::optional<uint64_t> size, uint64_t from);

  private:
    std::filesystem::path partPathOf(const std::string& name) const;
    void open(const std::string& name, std::optional<uint64_t> size, bool resuming);
    void refuseSize(const std::string& name, uint64_t size) const;
    void refuseExisting(const std::filesystem::path& path, const std::string& shown) const;

    std::string folderText_;
    std::filesystem::path folder_;
    bool overwrite_;
    Parts parts_;
    std::set<std::wstring> written_;  // the names committed, in upper case
    std::FILE* part_ = nullptr;
    uint64_t partSize_ = 0;
    std::filesystem::path partPath_;
    std::filesystem::path finalPath_;
    std::string name_;
};
