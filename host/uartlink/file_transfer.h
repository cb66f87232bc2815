// A file-transfer protocol as another job uses it: a bootloader's load command receives one
// file through it (U-Boot's loady through YMODEM, loadb through Kermit). main hands the jobs the
// transfers, so that a job need not know another protocol's folder.
#pragma once

#include <cstdint>
#include <functional>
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
