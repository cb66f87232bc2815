// uartlink's serial console on an open port: the keys typed go to the far end at once, the
// far end's bytes to the screen and the log as they come, and the escape key's commands
// (leave, change the rate, send a file, help) reach uartlink itself. A transfer the far end
// starts on its own (ZMODEM's sz or rz typed on the board's shell) is answered.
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
    // The same protocol when its far end can start a transfer on its own (ZMODEM's sz and rz):
    // the console then answers such starts.
    FarEndTransfer* farEnd = nullptr;
};

struct ConsoleSettings {
    EnterSends enter = EnterSends::kCr;
    bool echo = false;         // typed keys shown on the screen too
    bool timestamps = false;   // each line stamped with the time it began
    std::FILE* log = nullptr;  // every byte received, when given
    // Where the files a far end sends on its own land, and whether they may replace files there.
    std::string folder = ".";
    bool overwrite = false;
    // The file a far end's receiver gets without a question, when given.
    std::string sendOnRequest;
};

// Runs the console until the user leaves by the escape key (returns). Throws ToolFailure: line
// gone when the port fails, cancelled when Ctrl-Break or the console's closing ends it, usage
// when standard input is not a console.
void runConsole(IComPort& port, const ConsoleSettings& settings,
                const std::vector<ConsoleTransfer>& transfers);
