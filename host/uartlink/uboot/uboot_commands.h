// Commands typed at U-Boot's prompt whose own status counts: U-Boot's `$?` after each, as its
// shell keeps it. For -run and for the steps of writing flash.
#pragma once

#include <cstdint>
#include <string>

#include "host/uartlink/uboot/uboot_console.h"

struct CommandResult {
    uint64_t status = 0;  // U-Boot's $? after the command: 0 when it succeeded
    std::string output;   // what it printed (as the console keeps it), without echo and prompt
};

// Types `command`, passes each line it prints to `lines` (when given) and reads up to the prompt
// within `timeoutMs`, then asks U-Boot for the command's status (`echo $?`). Throws ToolFailure
// (target) when the prompt does not come back in time, or the status is not a number.
CommandResult runCommand(UbootConsole& console, const std::string& command, uint32_t timeoutMs,
                         const UbootConsole::LineSink& lines = nullptr);

// The same; a status other than 0 ends the job: ToolFailure (target) naming the command, its
// status and U-Boot's last lines.
CommandResult runChecked(UbootConsole& console, const std::string& command, uint32_t timeoutMs,
                         const UbootConsole::LineSink& lines = nullptr);
