// uartlink: loads firmware images into a target over a serial port, through libuart.dll.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cliparams.h"
#include "host/cli_parser.h"
#include "host/uartlink/avr/avr_job.h"
#include "host/uartlink/console/console_job.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/frame/frame_job.h"
#include "host/uartlink/image/file_image_reader.h"
#include "host/uartlink/image/srecord.h"
#include "host/uartlink/kermit/kermit_job.h"
#include "host/uartlink/modem/modem_file_transfer.h"
#include "host/uartlink/modem/modem_transfer.h"
#include "host/uartlink/native_path.h"
#include "host/uartlink/option_table.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/stm32/stm32_job.h"
#include "host/uartlink/trace_sink.h"
#include "host/uartlink/uart_plugin.h"
#include "host/uartlink/uboot/uboot_job.h"
#include "host/uartlink/zmodem/zmodem_file_transfer.h"
#include "host/uartlink/zmodem/zmodem_job.h"

namespace {

// The two literals are joined at compile time, so UARTLINK_VERSION has to be a quoted string.
const char kVersion[] = "uartlink " UARTLINK_VERSION;  // the project's version, from CMake
// Keys are kept without their dash, as the parser is asked for them; messages put the dash back.
const char kListKey[] = "list";
const char kTraceKey[] = "trace";

// How long one read call on the port may wait.
constexpr uint32_t kReadTimeoutMs = 100;

const char kUsageHeader[] =
    "usage: uartlink -p PORT[,RATE[,FRAME]] JOB [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] [JOB] -console [-trace]\n"
    "       uartlink -list | -h | -v\n";
const char kUsageFooter[] =
    "exit codes: 0 done, 1 target failed, 2 wrong command line, 3 port unusable,\n"
    "            4 file unusable, 5 plug-in unusable, 6 cancelled, 7 line gone\n";

// The options of the tool itself, the host's keys among them as the host's parser spells them.
std::vector<OptionSpec> toolOptions() {
    return {
        {CLI_PARAMS, true, "PORT[,RATE[,FRAME]]",
         "the serial port, e.g. COM7,115k,8N1; RATE 1200, 2400, 4800, 9600, 19200, 38400, "
         "57600, 115200 (default), 230400, 460800 or 921600 (also 9.6k, 115k, 460.8k, 1M); "
         "FRAME data bits 5-8, parity N/E/O, stop bits 1/2 (default 8N1)"},
        {kTraceKey, false, "",
         "shows every byte sent (st:) and received (sr:) and every setting, on standard error"},
        {kListKey, false, "", "lists the serial adapters of this machine"},
        {CLI_HELP, false, "", "shows this help"},
        {CLI_VERSION, false, "", "shows the version"},
    };
}

// Every job of uartlink; main is the one place that knows them all.
// U-Boot's loady and loadx answer a block at once; a spoiled block they answer with 'C' (their
// NAK). A block goes 3 times at most, refused or unanswered for 6 s each: a dead line ends the
// transfer after 18 s. After the YMODEM header's ACK, loady waits for the first block without
// asking for it (it asks after its own time-out, some 4 s later): the data goes once the line
// has been quiet 0.1 s. U-Boot sends one request and waits 2 s before the next: 20 ms of quiet
// after it is enough.
ModemTiming ubootTiming() {
    ModemTiming timing;
    timing.answerTimeoutMs = 6000;
    timing.maxAttempts = 3;
    timing.giveUpMs = timing.answerTimeoutMs * timing.maxAttempts;
    timing.dataRequestMs = 100;
    timing.promptQuietMs = 20;
    return timing;
}

struct Jobs {
    FileImageReader images;
    ModemFileTransfer ymodem{ModemFileTransfer::Kind::kYmodem, ubootTiming()};
    ModemFileTransfer xmodem{ModemFileTransfer::Kind::kXmodem, ubootTiming()};
    KermitFileTransfer kermitTransfer;
    FrameJob frame;
    Stm32Job stm32{images};
    ModemJob modem;
    SRecordWriter srecords;
    // XMODEM's last block is filled up, 1023 bytes at most: U-Boot counts what of it it keeps.
    UbootJob uboot{images,
                   {{"loady", "YMODEM", &ymodem},
                    {"loadx", "XMODEM", &xmodem, 1023},
                    {"loadb", "Kermit", &kermitTransfer},
                    {"loads", "S-records", nullptr, 0, &srecords}}};
    KermitJob kermit;
    ZmodemJob zmodem;
    AvrJob avr{images};
    // The console's own transfers, at the ordinary timing of a receiver a user started.
    ModemFileTransfer consoleYmodem{ModemFileTransfer::Kind::kYmodem};
    ModemFileTransfer consoleXmodem{ModemFileTransfer::Kind::kXmodem};
    ZmodemFileTransfer consoleZmodem;
    // The console runs alone or after any other job, on the same open port; it answers the
    // far end's sz and rz by ZMODEM.
    ConsoleJob console{{{'y', "YMODEM", &consoleYmodem},
                        {'x', "XMODEM", &consoleXmodem},
                        {'k', "Kermit", &kermitTransfer},
                        {'z', "ZMODEM", &consoleZmodem, &consoleZmodem}}};

    std::vector<Job*> all() { return {&frame, &stm32, &modem, &uboot, &kermit, &zmodem, &avr}; }
    // The jobs that read their file through `images`, and so take its options.
    std::vector<Job*> readingImages() { return {&stm32, &uboot, &avr}; }

    // The tool's options, each job's and those of the image reader.
    OptionTable options() {
        std::vector<OptionGroup> groups = {{{}, toolOptions()}};
        for (const Job* job : all()) {
            groups.push_back({job->starters(), job->options()});
        }
        OptionGroup imageOptions{{}, images.options()};
        for (const Job* job : readingImages()) {
            const std::vector<std::string> starters = job->starters();
            imageOptions.starters.insert(imageOptions.starters.end(), starters.begin(),
                                         starters.end());
        }
        groups.push_back(imageOptions);
        groups.push_back({console.starters(), console.options()});
        return OptionTable(groups);
    }
};

bool asked(ICliParser& cli, const Job& job) {
    const std::vector<std::string> starters = job.starters();
    return std::any_of(starters.begin(), starters.end(),
                       [&cli](const std::string& key) { return cli.IsOptionSet(key); });
}

// The one job the command line asks for, or null when it asks for none; the console, which may
// come after it, aside. Throws ToolFailure (usage) when it asks for two, or gives an option that
// goes with none of the jobs asked for.
Job* requestedJob(ICliParser& cli, Jobs& jobs, const OptionTable& options) {
    Job* requested = nullptr;
    std::vector<std::string> given;
    for (Job* job : jobs.all()) {
        for (const std::string& key : job->starters()) {
            if (cli.IsOptionSet(key)) {
                given.push_back(key);
                requested = job;
            }
        }
    }
    if (given.size() > 1) {
        throw ToolFailure(kExitUsage, dashedList(given, " and ") + " exclude each other: give one");
    }
    std::vector<std::string> starters = given;
    if (asked(cli, jobs.console)) {
        const std::vector<std::string> console = jobs.console.starters();
        starters.insert(starters.end(), console.begin(), console.end());
    }
    options.refuseStrays(cli, starters);
    return requested;
}

// Attaches a sink to the port for as long as this object lives.
class AttachedSink {
  public:
    AttachedSink(IComPort& port, ILinkLogger* sink) : port_(port) { port_.logger = sink; }
    // The port outlives the sink, which is a local of run; without this the port would keep a
    // pointer to a destroyed object.
    ~AttachedSink() { port_.logger = nullptr; }
    // Not copyable, because the destructor of a copy would detach the sink while the first object
    // still needs it.
    AttachedSink(const AttachedSink&) = delete;
    AttachedSink& operator=(const AttachedSink&) = delete;

  private:
    IComPort& port_;
};

void listAdapters(IComPort& port) {
    const auto& adapters = *static_cast<AdapterMap*>(port.Query(nullptr));
    std::vector<IComPort::adapter_props_t> sorted;
    for (const auto& entry : adapters) {
        sorted.push_back(entry.second);
    }
    // COM2 before COM10: shorter names first, then by text.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.port.size() != b.port.size() ? a.port.size() < b.port.size() : a.port < b.port;
    });
    if (sorted.empty()) {
        std::printf("no serial adapters found\n");
    }
    for (const auto& adapter : sorted) {
        std::printf("%-8s %s\n", adapter.port.c_str(), utf8FromAnsi(adapter.description).c_str());
    }
}

int run(pugg::Kernel& kernel, ICliParser& cli, Jobs& jobs, const OptionTable& options) {
    if (cli.IsOptionSet(CLI_HELP)) {
        std::fputs(options.help(kUsageHeader, kUsageFooter).c_str(), stdout);
        return kExitOk;
    }
    if (cli.IsOptionSet(CLI_VERSION)) {
        std::printf("%s\n", kVersion);
        return kExitOk;
    }
    const bool list = cli.IsOptionSet(kListKey);
    Job* job = requestedJob(cli, jobs, options);
    Job* console = asked(cli, jobs.console) ? &jobs.console : nullptr;
    if (!job) {
        job = console;  // alone on the port
        console = nullptr;
    }
    if (!job && !list) {
        std::vector<std::string> starters = options.starters();
        starters.push_back(kListKey);
        throw ToolFailure(kExitUsage,
                          "nothing to do: give " + dashedList(starters, " or ") + " (see -h)");
    }
    if (job && !cli.IsOptionSet(CLI_PARAMS)) {
        const std::vector<std::string> starters = job->starters();
        const auto given =
            std::find_if(starters.begin(), starters.end(),
                         [&cli](const std::string& key) { return cli.IsOptionSet(key); });
        throw ToolFailure(kExitUsage, "-" + *given + " needs the port: -p PORT[,RATE[,FRAME]]");
    }
    PortSpec portSpec;
    if (job) {
        portSpec = parsePortSpec(cli.GetOptionValue(CLI_PARAMS));
        job->defaultFrame(portSpec);
        jobs.images.prepare(cli);
        job->prepare(cli);
        if (console) {
            console->prepare(cli);
        }
    }

    IComPort& port = loadUartPort(kernel);
    HexTraceSink sink(stderr);
    AttachedSink attached(port, cli.IsOptionSet(kTraceKey) ? &sink : nullptr);
    if (list) {
        listAdapters(port);
    }
    if (job) {
        OpenPort open(port, portSpec, kReadTimeoutMs);
        const bool terminal = _isatty(_fileno(stdout)) != 0;
        job->run(port, terminal);
        // The port stays open: what the far end sends after the job's verdict waits in it.
        if (console) {
            console->run(port, terminal);
        }
    }
    return kExitOk;
}

// The console shows UTF-8 for as long as this object lives, then what it showed before.
class Utf8Console {
  public:
    Utf8Console() : before_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
    ~Utf8Console() {
        if (before_ != 0) {  // 0: there was no console
            SetConsoleOutputCP(before_);
        }
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    UINT before_;
};

int fail(ExitCode code, const std::string& message) {
    // Pushes out what was already printed, so that it stands before the error when both streams go
    // to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "uartlink: %s\n", message.c_str());
    return code;
}

}  // namespace

int main() {
    // Names stay UTF-8 from the command line to the messages: a console shows them so.
    const Utf8Console console;
    const std::vector<std::string> words = commandLineWords();
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    // One kernel for the parser and the plug-in: plug-ins reach the parser through it. It
    // outlives every use of the port, since it releases the plug-in.
    pugg::Kernel kernel;
    Jobs jobs;
    const OptionTable options = jobs.options();
    ICliParser* cli = addCommandLineParser(kernel, options.parserOptions());
    if (!cli->Parse(static_cast<int>(argv.size()), argv.data())) {
        return fail(kExitUsage, cli->Error() + " (see uartlink -h)");
    }
    try {
        return run(kernel, *cli, jobs, options);
    } catch (const ToolFailure& failure) {
        return fail(failure.code(), failure.what());
    } catch (SblException& error) {
        return fail(kExitPlugin, "the plug-in failed: " + statusName(error.GetLastErrorCode()));
    } catch (const std::bad_alloc&) {
        return fail(kExitImage, "out of memory: the file is too large to hold");
    } catch (const std::length_error& error) {
        return fail(kExitImage, std::string("the file is too large to hold: ") + error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        return fail(kExitImage, error.what());
    } catch (const std::ios_base::failure& error) {
        return fail(kExitImage, error.what());
    } catch (const std::exception& error) {
        return fail(kExitPlugin, error.what());
    }
}
