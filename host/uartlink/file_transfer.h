// A file-transfer protocol as another job uses it: a bootloader's load command receives one
// file through it (U-Boot's loady through YMODEM, loadb through Kermit), the console sends one
// from its escape key, and answers a transfer the far end starts on its own (ZMODEM's sz and rz
// typed on a board's shell). main hands the jobs the transfers, so that a job need not know
// another protocol's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/uartlink/line_io.h"

class FileTransfer {
  public:
    virtual ~FileTransfer() = default;
    // Sends one file to a receiver that is waiting for it, calling `progressed` with the bytes
    // accepted so far. Throws ToolFailure with the code of the failure (cancelled, line gone,
    // the receiver refused).
    virtual void send(LineIo& line, const std::string& name, const std::vector<uint8_t>& bytes,
                      const std::function<void(uint64_t done)>& progressed) = 0;
};

// What a far end asks for when it starts a transfer on its own.
enum class FarEndRequest {
    kNone,
    kSendsFiles,  // its sender has started: receive what it sends
    kWantsFile,   // its receiver has started: send it a file
};

// A file the far end sent, or offered and had refused.
struct FarEndFile {
    std::string path;      // where it stands (or would), UTF-8
    uint64_t size = 0;     // the bytes received
    uint64_t from = 0;     // the bytes a part file of an earlier transfer held (a resume)
    bool skipped = false;  // it stood in the folder already, and no overwrite was allowed
};

// What a far end sent: its files, and the bytes that came after the transfer (its shell's
// prompt), text for the console.
struct FarEndReceipt {
    std::vector<FarEndFile> files;
    std::string after;
};

// The progress of the files the far end sends, one at a time.
struct FarEndWatch {
    std::function<void(const std::string& name, uint64_t size)> begins;
    std::function<void(uint64_t done)> progressed;
    std::function<void()> ends;
};

// A protocol whose far end can start a transfer on its own: a console spots the start in the
// bytes it receives and answers it, by receiving what the far end sends or by sending it a file
// (FileTransfer::send), or tells it that no file comes.
class FarEndTransfer : public FileTransfer {
  public:
    // Spots a far end's start in the stream of bytes received, wherever the reads cut it.
    class Spotter {
      public:
        virtual ~Spotter() = default;
        // Takes the next bytes received and appends to `text` those that are no start; the bytes
        // that may begin one are held until the next tell. Answers what the far end asks for
        // once a whole start has come: the bytes after it are the transfer's, and dropped.
        virtual FarEndRequest take(const uint8_t* data, size_t size, std::string& text) = 0;
        // The bytes held, once the line has gone quiet: they were text after all.
        virtual std::string release() = 0;
    };

    virtual std::unique_ptr<Spotter> spotter() const = 0;
    // Receives the files of a far end whose sender has started, into `folder` (the core's
    // received-name rules, part files kept while incomplete); a file that stands there is
    // refused unless `overwrite`. Answers what became of each. Throws ToolFailure as a
    // receiving job fails (cancelled, line gone, a refused name, the far end stopped).
    virtual FarEndReceipt receive(LineIo& line, const std::string& folder, bool overwrite,
                                  const FarEndWatch& watch) = 0;
    // Tells a far end whose receiver waits that no file comes, so that it leaves.
    virtual void refuse(LineIo& line) = 0;
};
