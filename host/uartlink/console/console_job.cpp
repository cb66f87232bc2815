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
    return {{kConsoleKey, false},
            {kLogKey, true},
            {kEchoKey, false},
            {kEnterKey, true},
            {kTimestampsKey, false}};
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
        log_.reset(_wfopen(pathFromAnsi(path).c_str(), L"ab"));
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
