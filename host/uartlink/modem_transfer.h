// uartlink's XMODEM and YMODEM commands: their options, and one transfer run on the open port
// with progress, Ctrl-C handling and a verdict line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "host/uartlink/modem_line.h"
#include "link/icomport.h"

// -ysend FILE[,FILE...]  -xsend FILE  -yreceive FOLDER  -xreceive FILE, with -overwrite, -1k
// and -wait SECONDS.
std::vector<OptionSpec> modemOptions();

struct ModemRequest {
    enum class Kind { kBatchSend, kSingleSend, kBatchReceive, kSingleReceive };
    Kind kind = Kind::kBatchSend;
    std::vector<std::string> paths;  // the files to send, the folder or the file to receive into
    bool overwrite = false;
    bool longBlocks = false;  // XMODEM sending: 1K blocks to a CRC-16 receiver
    ModemTiming timing;
};

// The transfer the command line asks for, or nothing when it asks for none. Throws ToolFailure
// (usage) for two transfers at once, or a start time-out that is not a whole number of seconds
// from 1 to 3600.
std::optional<ModemRequest> modemRequest(ICliParser& cli);

// Runs the transfer on the open port, printing progress and, once it has succeeded, "sent" or
// "received" with the names and sizes. Throws ToolFailure with the code of the failure.
void runModemTransfer(IComPort& port, const ModemRequest& request);
