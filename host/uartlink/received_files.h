// Received files in a folder: each written first to a part file beside its place and renamed
// into it only when complete, so a failed transfer leaves no half file under a real name and
// never spoils one that was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Where received files go.
class FileStore {
  public:
    virtual ~FileStore() = default;
    // A file begins under `name` (checked by the caller to be a plain name). Throws ToolFailure
    // (file) when it must not or cannot be written.
    virtual void begin(const std::string& name) = 0;
    virtual void write(const uint8_t* data, size_t size) = 0;
    // The file is complete: it now stands under its name.
    virtual void commit() = 0;
};

class ReceivedFiles : public FileStore {
  public:
    // `overwrite`: a complete file may replace one of the same name.
    ReceivedFiles(std::string folder, bool overwrite);
    // Removes the part file of a file that did not complete.
    ~ReceivedFiles() override;
    ReceivedFiles(const ReceivedFiles&) = delete;
    ReceivedFiles& operator=(const ReceivedFiles&) = delete;

    // Throw ToolFailure (file) for a file that exists (without `overwrite`), cannot be
    // created, written or renamed.
    void begin(const std::string& name) override;
    void write(const uint8_t* data, size_t size) override;
    void commit() override;

    // The path of `name` in the folder.
    std::string pathOf(const std::string& name) const;

  private:
    void refuseExisting(const std::string& path) const;
    void abandon();

    std::string folder_;
    bool overwrite_;
    std::FILE* part_ = nullptr;
    std::string partPath_;
    std::string finalPath_;
};
