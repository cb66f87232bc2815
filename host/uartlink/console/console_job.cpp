#include "host/uartlink/console/console_job.h"

#include <cerrno>
#include <cstring>

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/native_path.h"
#include "host/uartlink/received_files.h"

namespace {

const char kConsoleKey[] = "console";
const char kLogKey[] = "log";
const char kEchoKey[] = "echo";
const char kEnterKey[] = "enter";
const char kTimestampsKey[] = "timestamps";
const char kFolderKey[] = "zfolder";
const char kOverwriteKey[] = "overwrite";
const char kSendOnRequestKey[] = "zsend-on-request";

}  // namespace

std::vector<OptionSpec> ConsoleJob::options() const {
    return {{kConsoleKey, false, "",
             "the serial console, alone or after the job given, on the same open port: keys to "
             "the port as a VT terminal sends them, the port's bytes to the screen; Ctrl-] then "
             "q leaves, h lists the others (rate, sending a file); sz and rz typed there are "
             "answered by ZMODEM"},
            {kLogKey, true, "FILE", "appends every byte received to FILE"},
            {kEchoKey, false, "", "shows the keys typed too"},
            {kEnterKey, true, "cr|lf|crlf", "what Enter sends (default cr)"},
            {kTimestampsKey, false, "", "each line begins with the time it began"},
            {kFolderKey, true, "FOLDER",
             "where the files land that the far end sends by ZMODEM on its own (sz typed "
             "there; default the current folder)"},
            {kOverwriteKey, false, "", "such a file may replace an existing one"},
            {kSendOnRequestKey, true, "FILE",
             "sends FILE when the far end asks for a file by ZMODEM (rz typed there), without "
             "asking for its name"}};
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
    settings_.overwrite = cli.IsOptionSet(kOverwriteKey);
    if (cli.IsOptionSet(kFolderKey)) {
        settings_.folder = cli.GetOptionValue(kFolderKey);
        ReceivedFiles(settings_.folder, settings_.overwrite);  // refuses a folder that is not there
    }
    if (cli.IsOptionSet(kSendOnRequestKey)) {
        settings_.sendOnRequest = cli.GetOptionValue(kSendOnRequestKey);
        readFileBytes(settings_.sendOnRequest);  // refuses a file that cannot be read, now
    }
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
