// uartlink's Kermit jobs, -ksend FILE[,FILE...] and -kreceive FOLDER, and Kermit as the file
// transfer another job loads through (U-Boot's loadb).
#pragma once

#include <string>
#include <vector>

#include "host/uartlink/file_transfer.h"
#include "host/uartlink/job.h"
#include "host/uartlink/kermit/kermit_sender.h"

// -ksend FILE[,FILE...] [-kprefix all|minimal]  -kreceive FOLDER [-overwrite], with -wait SECONDS.
class KermitJob : public Job {
  public:
    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    // Throws ToolFailure: usage for a -wait or -kprefix that does not fit, image for a file to
    // send that cannot be read.
    void prepare(ICliParser& cli) override;
    // Runs the transfer with progress; prints "sent" or "received" with the names and sizes
    // once the far end has accepted everything, then what was agreed and repaired.
    void run(IComPort& port, bool console) override;

  private:
    bool sending_ = false;
    std::string folder_;
    bool overwrite_ = false;
    KermitPrefixing prefixing_ = KermitPrefixing::kLine;
    KermitTiming timing_;
    std::vector<KermitFile> files_;  // read before the port opens
};

// One file into a receiver that waits for it (U-Boot's loadb): the 7-bit control characters
// prefixed (loadb refuses them raw, and takes the 8-bit ones), the receiver's longest packets.
class KermitFileTransfer : public FileTransfer {
  public:
    void send(LineIo& line, const std::string& name, const std::vector<uint8_t>& bytes,
              const std::function<void(uint64_t done)>& progressed) override;
};
