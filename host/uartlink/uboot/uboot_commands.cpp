#include "host/uartlink/uboot/uboot_commands.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/uboot/uboot_answers.h"

namespace {

// The status is echoed under a name of its own, so that the echo of the command typed cannot
// be taken for it.
const char kStatusName[] = "uartlink_status";

}  // namespace

CommandResult runCommand(UbootConsole& console, const std::string& command, uint32_t timeoutMs,
                         const UbootConsole::LineSink& lines) {
    console.type(command);
    bool echo = true;  // the first line is U-Boot's echo of what was typed
    const UbootConsole::LineSink passOn = [&](const std::string& line) {
        if (!echo && lines) {
            lines(line);
        }
        echo = false;
    };
    std::string answer;
    if (!console.readWithin(&UbootConsole::atPrompt, timeoutMs, "the end of `" + command + "`",
                            passOn, answer)) {
        throw ToolFailure(kExitTarget, "`" + command +
                                           "` did not come back to U-Boot's prompt within " +
                                           std::to_string(timeoutMs / 1000) +
                                           " s; it showed: " + UbootConsole::shownLines(answer, 1));
    }
    CommandResult result;
    result.output = UbootConsole::outputOf(answer);
    const std::string asked = std::string("echo ") + kStatusName + "=$?";
    const std::string status = console.run(asked, 10000);
    std::optional<uint64_t> value;
    try {
        value = UbootAnswers::variable(status, kStatusName);
    } catch (const UbootAnswers::BadAnswer&) {
    }
    if (!value) {
        throw ToolFailure(kExitTarget, "U-Boot gave no status for `" + command + "` (`" + asked +
                                           "`: " + UbootConsole::shownLines(status, 1) + ")");
    }
    result.status = *value;
    return result;
}

CommandResult runChecked(UbootConsole& console, const std::string& command, uint32_t timeoutMs,
                         const UbootConsole::LineSink& lines) {
    CommandResult result = runCommand(console, command, timeoutMs, lines);
    if (result.status != 0) {
        throw ToolFailure(kExitTarget, "`" + command + "` failed in U-Boot ($? = " +
                                           std::to_string(result.status) +
                                           "): " + UbootConsole::shownLines(result.output, 2));
    }
    return result;
}
