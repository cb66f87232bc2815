// uartlink's XMODEM and YMODEM jobs: their options, and one transfer run on the open port with
// progress, Ctrl-C handling and a verdict line.
#pragma once

#include <string>
#include <vector>

#include "host/uartlink/job.h"
#include "host/uartlink/modem/modem_line.h"
#include "host/uartlink/modem/modem_sender.h"
#include "link/icomport.h"

struct ModemRequest {
    enum class Kind { kBatchSend, kSingleSend, kBatchReceive, kSingleReceive };
    Kind kind = Kind::kBatchSend;
    std::vector<std::string> paths;  // the files to send, the folder or the file to receive into
    bool overwrite = false;
    bool longBlocks = false;  // XMODEM sending: 1K blocks to a CRC-16 receiver
    ModemTiming timing;
};

// -ysend FILE[,FILE...] (",," a comma in a name)  -xsend FILE  -yreceive FOLDER  -xreceive FILE,
// with -overwrite (receiving), -1k (-xsend), -wait SECONDS (for the start) and -answer-wait
// SECONDS (silence of the far end during the transfer before giving up, default 30).
class ModemJob : public Job {
  public:
    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    // Throws ToolFailure: usage for a wait that is not a whole number of seconds from 1 to 3600
    // or a modifier the transfer would not use, image for a file to send that cannot be read
    // whole.
    void prepare(ICliParser& cli) override;
    // Runs the transfer, printing progress and, once it has succeeded, "sent" or "received"
    // with the names and sizes.
    void run(IComPort& port, bool console) override;

  private:
    ModemRequest request_;
    std::vector<OutgoingFile> files_;  // read before the port opens
};
