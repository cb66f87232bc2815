// uartlink's serial console on an open port: the keys typed go to the far end at once, the
// far end's bytes to the screen and the log as they come, and the escape key's commands
// (leave, change the rate, send a file, help) reach uartlink itself.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/uartlink/console/console_keys.h"
#include "host/uartlink/file_transfer.h"
#include "link/icomport.h"

// A file transfer the console can start (Ctrl-] and its key), as main hands it over.
struct ConsoleTransfer {
    char key;              // e.g. 'y'
    std::string protocol;  // for the user, e.g. "YMODEM"
    FileTransfer* transfer;
};

struct ConsoleSettings {
    EnterSends enter = EnterSends::kCr;
    bool echo = false;         // typed keys shown on the screen too
    bool timestamps = false;   // each line stamped with the time it began
    std::FILE* log = nullptr;  // every byte received, when given
};

// Runs the console until the user leaves by the escape key (returns). Throws ToolFailure: line
// gone when the port fails, cancelled when Ctrl-Break or the console's closing ends it, usage
// when standard input is not a console.
void runConsole(IComPort& port, const ConsoleSettings& settings,
                const std::vector<ConsoleTransfer>& transfers);
