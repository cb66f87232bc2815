// uartlink -uboot FILE: loads a file into U-Boot's memory through one of its load commands
// (loady, loadx, and what else main plugs in), checks it with U-Boot's crc32 and, with -go,
// starts it with `go` and reports what the program returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/file_transfer.h"
#include "host/uartlink/job.h"
#include "host/uartlink/memory_image.h"
#include "host/uartlink/uboot/uboot_image.h"

// One of U-Boot's load commands and how a file reaches it: a transfer that carries the bytes
// of a range to its load address ("loady 0x80200000 921600": the address, and the rate to
// switch to when there is one), or records that carry their own addresses, written as the
// text U-Boot reads line by line ("loads 0 921600": no offset to add to them).
struct UbootLoad {
    std::string command;   // e.g. "loady"
    std::string protocol;  // for the user, e.g. "YMODEM"
    FileTransfer* transfer = nullptr;
    // How many bytes of padding the transfer may add to the file (XMODEM fills its last
    // block), which U-Boot may count as loaded; 0 when the protocol carries the length.
    uint32_t padding = 0;
    const ImageWriter* records = nullptr;  // set instead of the transfer
};

struct UbootRequest {
    std::string path;
    std::optional<uint32_t> address;  // -addr; else U-Boot's own loadaddr
    const UbootLoad* load = nullptr;
    uint32_t loadRate = 0;    // the rate U-Boot is asked to switch to for the load; 0: none
    bool verifyOnly = false;  // no load: compares what U-Boot holds with the file
    bool go = false;
    uint32_t goWaitSeconds = 10;        // for the program to return; 0: started is enough
    std::vector<std::string> commands;  // -run, in order
    uint32_t runWaitSeconds = 30;       // for each of them
    std::optional<uint32_t> flash;      // -flash: where the image goes in flash
    bool bootm = false;
};

// -uboot FILE [-addr ADDRESS] [-load COMMAND] [-load-rate RATE] [-verify-only]
//       [-flash ADDRESS] [-run COMMAND]... [-run-wait SECONDS] [-go | -bootm] [-go-wait SECONDS]
class UbootJob : public Job {
  public:
    // `images` reads the file; `loads` are the load commands the job can use, the first the
    // default.
    UbootJob(const ImageReader& images, std::vector<UbootLoad> loads)
        : images_(images), loads_(std::move(loads)) {}

    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    // Throws ToolFailure: usage for an address, command or rate that does not fit, image for
    // a file that cannot be read or is empty.
    void prepare(ICliParser& cli) override;
    // Wakes U-Boot, loads every range of the image at its address, checks each by crc32 and
    // starts the program when asked; prints "loaded", "verified" and "started" as each holds.
    void run(IComPort& port, bool console) override;

  private:
    // -run and -run-wait; throws ToolFailure (usage) for a command with a line end in it.
    void prepareCommands(ICliParser& cli);
    // The file's image, a raw binary at `rawAddress`; throws ToolFailure (image) when empty.
    MemoryImage readImage(uint32_t rawAddress) const;

    const ImageReader& images_;
    std::vector<UbootLoad> loads_;
    UbootRequest request_;
    MemoryImage image_;
    std::optional<LegacyImage> legacy_;  // -bootm with a legacy uImage: its header
};
