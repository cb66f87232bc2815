// ZMODEM as the console uses it: one file sent from its escape key or to a far end's rz, the
// files of a far end's sz received, and the starts of both spotted in what the console
// receives.
#pragma once

#include "host/uartlink/file_transfer.h"
#include "host/uartlink/zmodem/zmodem_line.h"

class ZmodemFileTransfer : public FarEndTransfer {
  public:
    void send(LineIo& line, const std::string& name, const std::vector<uint8_t>& bytes,
              const std::function<void(uint64_t done)>& progressed) override;
    std::unique_ptr<Spotter> spotter() const override;
    FarEndReceipt receive(LineIo& line, const std::string& folder, bool overwrite,
                          const FarEndWatch& watch) override;
    void refuse(LineIo& line) override;

  private:
    ZmodemTiming timing_;
};
