// XMODEM and YMODEM as file transfers for other jobs (U-Boot's loadx and loady): one file to a
// receiver that is waiting for it, Ctrl-C cancelling on the line.
#pragma once

#include "host/uartlink/file_transfer.h"
#include "host/uartlink/modem/modem_line.h"

class ModemFileTransfer : public FileTransfer {
  public:
    enum class Kind {
        kYmodem,  // a batch of the one file: its name and length in block 0, 1K blocks
        kXmodem,  // 1K blocks to a CRC-16 receiver, 128-byte blocks to a checksum one
    };

    explicit ModemFileTransfer(Kind kind, ModemTiming timing = {}) : kind_(kind), timing_(timing) {}

    void send(LineIo& line, const std::string& name, const std::vector<uint8_t>& bytes,
              const std::function<void(uint64_t done)>& progressed) override;

  private:
    Kind kind_;
    ModemTiming timing_;
};
