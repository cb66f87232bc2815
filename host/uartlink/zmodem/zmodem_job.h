// uartlink's ZMODEM jobs: -zsend FILE[,FILE...] and -zreceive FOLDER.
#pragma once

#include <string>
#include <vector>

#include "host/uartlink/job.h"
#include "host/uartlink/zmodem/zmodem_sender.h"

// -zsend FILE[,FILE...] [-zresume] [-zescape all]  -zreceive FOLDER [-overwrite] [-zescape all],
// with -wait SECONDS and -answer-wait SECONDS.
class ZmodemJob : public Job {
  public:
    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    // Throws ToolFailure: usage for an option that does not fit, image for a file to send that
    // cannot be read.
    void prepare(ICliParser& cli) override;
    // Runs the transfer with progress; prints "sent" or "received" for each file once the far
    // end has it, then what was used and repaired. A receive that skipped files (they stand in
    // the folder) fails once the batch is through (file).
    void run(IComPort& port, bool console) override;

  private:
    void send(LineIo& io, bool console);
    void receive(LineIo& io, bool console);

    bool sending_ = false;
    std::string folder_;
    bool overwrite_ = false;
    bool escapeAll_ = false;
    bool resume_ = false;
    ZmodemTiming timing_;
    std::vector<ZmodemFile> files_;  // read before the port opens
};
