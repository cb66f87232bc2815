#include "host/uartlink/console/console_job.h"

#include <cerrno>
#include <cstring>

#include "host/uartlink/failure.h"
#include "host/uartlink/native_path.h"

namespace {

const char kConsoleKey[] = "console";
const char kLogKey[] = "log";
const char kEchoKey[] = "echo";
const char kEnterKey[] = "enter";
const char kTimestampsKey[] = "timestamps";

}  // namespace

std::vector<OptionSpec> ConsoleJob::options() const {
    return {{kConsoleKey, false, "",
             "the serial console, alone or after the job given, on the same open port: keys to "
             "the port as a VT terminal sends them, the port's bytes to the screen; Ctrl-] then "
             "q leaves, h lists the others (rate, sending a file)"},
            {kLogKey, true, "FILE", "appends every byte received to FILE"},
            {kEchoKey, false, "", "shows the keys typed too"},
            {kEnterKey, true, "cr|lf|crlf", "what Enter sends (default cr)"},
            {kTimestampsKey, false, "", "each line begins with the time it began"}};
}

std::vector<std::string> ConsoleJob::starters() const {
    return {kConsoleKey};
}

void ConsoleJob::prepare(ICliParser& cli) {
    if (cli.IsOptionSet(kEnterKey)) {
        const std::string enter = cli.GetOptionValue(kEnterKey);
        if (!parseEnter(enter, settings_.enter)) {
            throw ToolFailure(kExitUsage, "-enter " + enter + ": give cr, lf or crlf");
        }
    }
    settings_.echo = cli.IsOptionSet(kEchoKey);
    settings_.timestamps = cli.IsOptionSet(kTimestampsKey);
    if (cli.IsOptionSet(kLogKey)) {
        const std::string path = cli.GetOptionValue(kLogKey);
        log_.reset(_wfopen(pathFromUtf8(path).c_str(), L"ab"));
        if (!log_) {
            throw ToolFailure(kExitImage,
                              "cannot open the log " + path + ": " + std::strerror(errno));
        }
        settings_.log = log_.get();
    }
}

void ConsoleJob::run(IComPort& port, bool) {
    runConsole(port, settings_, transfers_);
}
