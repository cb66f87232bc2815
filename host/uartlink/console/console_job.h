// uartlink -console: the serial console, alone on the port or after another job on the same
// open port (-uboot FILE -go -console), with nothing the far end printed between them lost.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/uartlink/console/console_session.h"
#include "host/uartlink/job.h"

// -console [-log FILE] [-echo] [-enter cr|lf|crlf] [-timestamps] [-zfolder FOLDER] [-overwrite]
// [-zsend-on-request FILE]
class ConsoleJob : public Job {
  public:
    // `transfers` are the file transfers the escape key can start, as main hands them over; one
    // whose far end can start on its own is also the answer to such a start.
    explicit ConsoleJob(std::vector<ConsoleTransfer> transfers)
        : transfers_(std::move(transfers)) {}

    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    // Opens the log for appending. Throws ToolFailure: usage for an -enter that does not fit,
    // image for a log that cannot be opened, a -zfolder that is no folder or a
    // -zsend-on-request file that cannot be read.
    void prepare(ICliParser& cli) override;
    // Runs the console until the user leaves; throws ToolFailure when the line goes (line
    // gone) or Ctrl-Break ends it (cancelled).
    void run(IComPort& port, bool console) override;

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::vector<ConsoleTransfer> transfers_;
    ConsoleSettings settings_;
    std::unique_ptr<std::FILE, FileCloser> log_;
};
