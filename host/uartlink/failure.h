// How uartlink ends when something fails: words for the user and the process exit code.
#pragma once

#include <stdexcept>
#include <string>

#include "common/sblexceptions.h"

enum ExitCode {
    kExitOk = 0,
    kExitTarget = 1,     // the far end did not answer, refused, or holds another image
    kExitUsage = 2,      // the command line is wrong
    kExitPort = 3,       // the port cannot be opened or configured
    kExitImage = 4,      // a file cannot be read or written, or does not fit the target
    kExitPlugin = 5,     // libuart.dll cannot be loaded or used
    kExitCancelled = 6,  // the far end cancelled the transfer, or the user interrupted it
    kExitLine = 7,       // the line went away during the transfer
};

class ToolFailure : public std::runtime_error {
  public:
    ToolFailure(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    ExitCode code() const { return code_; }

  private:
    ExitCode code_;
};

// The name of a status code, e.g. "SBL_INVALID_ARGUMENT".
std::string statusName(SBLSTATUS status);
