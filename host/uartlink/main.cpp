// uartlink: loads firmware images into a target over a serial port, through libuart.dll.
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cliparams.h"
#include "host/cli_parser.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/frame/frame_job.h"
#include "host/uartlink/kermit/kermit_job.h"
#include "host/uartlink/memory_image.h"
#include "host/uartlink/modem/modem_file_transfer.h"
#include "host/uartlink/modem/modem_transfer.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/stm32/stm32_job.h"
#include "host/uartlink/trace_sink.h"
#include "host/uartlink/uart_plugin.h"
#include "host/uartlink/uboot/uboot_job.h"

namespace {

const char kVersion[] = "uartlink " UARTLINK_VERSION;  // the project's version, from CMake
const char kListKey[] = "list";
const char kTraceKey[] = "trace";

// How long one read call on the port may wait.
constexpr uint32_t kReadTimeoutMs = 100;

const char kUsage[] =
    "usage: uartlink -p PORT[,RATE[,FRAME]] (-ping | -f FILE) [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] -stm32 FILE [-mass-erase] [-go] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-ysend FILE[,FILE...] | -xsend FILE [-1k] |\n"
    "                -yreceive FOLDER | -xreceive FILE) [-overwrite] [-wait SECONDS] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] -uboot FILE [-addr ADDRESS] [-load COMMAND]\n"
    "                [-load-rate RATE] [-verify-only] [-go] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-ksend FILE[,FILE...] [-kprefix all|minimal] |\n"
    "                -kreceive FOLDER [-overwrite]) [-wait SECONDS] [-trace]\n"
    "       uartlink -list | -h | -v\n"
    "  -p PORT[,RATE[,FRAME]]  the serial port, e.g. COM7,115k,8N1; RATE 115200 (default),\n"
    "                          460800 or 921600 (also 115k, 460.8k, 500k, 1M); FRAME data\n"
    "                          bits 5-8, parity N/E/O, stop bits 1/2 (default 8N1)\n"
    "  -ping                   asks the target to answer\n"
    "  -f FILE                 loads the image FILE into the target and verifies it\n"
    "  -stm32 FILE             flashes FILE into an STM32 through its UART bootloader\n"
    "                          (BOOT0 high; the frame defaults to 8E1): erases the pages\n"
    "                          the image covers, writes, verifies by reading back\n"
    "  -mass-erase             with -stm32: erases all flash first\n"
    "  -go                     with -stm32: starts the code at 0x08000000 once verified\n"
    "  -ysend FILE[,FILE...]   sends the files by YMODEM (1K blocks, CRC-16)\n"
    "  -xsend FILE             sends the file by XMODEM, CRC-16 or checksum as the receiver\n"
    "                          asks; -1k: 1K blocks to a CRC-16 receiver\n"
    "  -yreceive FOLDER        receives files by YMODEM into FOLDER (plain names only)\n"
    "  -xreceive FILE          receives one file by XMODEM into FILE\n"
    "  -ksend FILE[,FILE...]   sends the files by Kermit (the longest packets, repeat counts\n"
    "                          and block check the receiver takes)\n"
    "  -kprefix all|minimal    with -ksend: prefix every control character (all, default)\n"
    "                          or only the packet mark and the receiver's end of line\n"
    "                          (minimal), for receivers that take the rest (C-Kermit)\n"
    "  -kreceive FOLDER        receives files by Kermit into FOLDER (plain names only)\n"
    "  -overwrite              a received file may replace an existing one\n"
    "  -wait SECONDS           how long the far end has to start (default 60)\n"
    "  -trace                  shows every byte sent (st:) and received (sr:) and every\n"
    "                          setting, on standard error\n"
    "  -uboot FILE             loads FILE into U-Boot's memory over its console and checks\n"
    "                          it with U-Boot's crc32: stops the autoboot countdown, types\n"
    "                          the load command, sends the file, compares the size U-Boot\n"
    "                          reports and the CRC-32\n"
    "  -addr ADDRESS           with -uboot: where the file goes (default 0x80200000)\n"
    "  -load COMMAND           with -uboot: loady (YMODEM, default), loadx (XMODEM) or\n"
    "                          loadb (Kermit)\n"
    "  -load-rate RATE         with -uboot: U-Boot and the port switch to RATE (115200,\n"
    "                          460800, 921600) for the transfer, and back after it\n"
    "  -verify-only            with -uboot: loads nothing; compares U-Boot's memory with FILE\n"
    "  -go                     with -uboot: then starts the program (go), shows its output\n"
    "                          and its rc; it has 10 s to return to U-Boot\n"
    "  -list                   lists the serial adapters of this machine\n"
    "  -h                      shows this help;  -v  shows the version\n"
    "exit codes: 0 done, 1 target failed, 2 wrong command line, 3 port unusable,\n"
    "            4 file unusable, 5 plug-in unusable, 6 cancelled, 7 line gone\n";

// Every job of uartlink; main is the one place that knows them all.
// U-Boot's loady and loadx answer a block at once, but ask for the data some 4.3 s after
// accepting the YMODEM header; a spoiled block they answer with 'C' (their NAK), which the
// sender passes over: it waits for silence to send the block again.
ModemTiming ubootTiming() {
    ModemTiming timing;
    timing.answerTimeoutMs = 6000;
    timing.maxAttempts = 3;
    return timing;
}

struct Jobs {
    RawImageReader images;
    ModemFileTransfer ymodem{ModemFileTransfer::Kind::kYmodem, ubootTiming()};
    ModemFileTransfer xmodem{ModemFileTransfer::Kind::kXmodem, ubootTiming()};
    KermitFileTransfer kermitTransfer;
    FrameJob frame;
    Stm32Job stm32{images};
    ModemJob modem;
    // XMODEM's last block is filled up, 1023 bytes at most: U-Boot counts what of it it keeps.
    UbootJob uboot{images,
                   {{"loady", "YMODEM", &ymodem},
                    {"loadx", "XMODEM", &xmodem, 1023},
                    {"loadb", "Kermit", &kermitTransfer}}};
    KermitJob kermit;

    std::vector<Job*> all() { return {&frame, &stm32, &modem, &uboot, &kermit}; }
};

bool owns(const Job& job, const std::string& key) {
    const std::vector<OptionSpec> options = job.options();
    return std::any_of(options.begin(), options.end(),
                       [&key](const OptionSpec& option) { return option.key == key; });
}

// The host keys uartlink acts on, as the host's parser spells them, its own, and each job's.
std::vector<OptionSpec> uartlinkOptions(Jobs& jobs) {
    const std::vector<std::string> used = {CLI_PARAMS, CLI_HELP, CLI_VERSION};
    std::vector<OptionSpec> options;
    for (const OptionSpec& option : hostOptions()) {
        if (std::find(used.begin(), used.end(), option.key) != used.end()) {
            options.push_back(option);
        }
    }
    options.push_back({kListKey, false});
    options.push_back({kTraceKey, false});
    // Jobs may share a modifier (-go): the parser takes each key once.
    for (const Job* job : jobs.all()) {
        for (const OptionSpec& option : job->options()) {
            const bool known =
                std::any_of(options.begin(), options.end(),
                            [&option](const OptionSpec& taken) { return taken.key == option.key; });
            if (!known) {
                options.push_back(option);
            }
        }
    }
    return options;
}

std::string dashed(const std::vector<std::string>& keys, const char* last) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == keys.size() ? last : ", ") + ("-" + keys[i]);
    }
    return text;
}

// The one job the command line asks for, or null when it asks for none. Throws ToolFailure
// (usage) when it asks for two, or gives an option of a job it does not ask for.
Job* requestedJob(ICliParser& cli, Jobs& jobs) {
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
        throw ToolFailure(kExitUsage, dashed(given, " and ") + " exclude each other: give one");
    }
    for (Job* job : jobs.all()) {
        const std::vector<std::string> starters = job->starters();
        for (const OptionSpec& option : job->options()) {
            const bool modifier =
                std::find(starters.begin(), starters.end(), option.key) == starters.end();
            const bool requestedOwns = requested && owns(*requested, option.key);
            if (job != requested && modifier && !requestedOwns && cli.IsOptionSet(option.key)) {
                throw ToolFailure(kExitUsage,
                                  "-" + option.key + " goes with " + dashed(starters, " or "));
            }
        }
    }
    return requested;
}

// Attaches a sink to the port for as long as this object lives.
class AttachedSink {
  public:
    AttachedSink(IComPort& port, ILinkLogger* sink) : port_(port) { port_.logger = sink; }
    ~AttachedSink() { port_.logger = nullptr; }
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
        std::printf("%-8s %s\n", adapter.port.c_str(), adapter.description.c_str());
    }
}

int run(pugg::Kernel& kernel, ICliParser& cli, Jobs& jobs) {
    if (cli.IsOptionSet(CLI_HELP)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (cli.IsOptionSet(CLI_VERSION)) {
        std::printf("%s\n", kVersion);
        return kExitOk;
    }
    const bool list = cli.IsOptionSet(kListKey);
    Job* job = requestedJob(cli, jobs);
    if (!job && !list) {
        throw ToolFailure(kExitUsage,
                          "nothing to do: give -ping, -f FILE, -stm32 FILE, -ysend, -xsend, "
                          "-yreceive, -xreceive, -ksend, -kreceive, -uboot FILE or -list (see -h)");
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
        job->prepare(cli);
    }

    IComPort& port = loadUartPort(kernel);
    HexTraceSink sink(stderr);
    AttachedSink attached(port, cli.IsOptionSet(kTraceKey) ? &sink : nullptr);
    if (list) {
        listAdapters(port);
    }
    if (job) {
        OpenPort open(port, portSpec, kReadTimeoutMs);
        job->run(port, _isatty(_fileno(stdout)) != 0);
    }
    return kExitOk;
}

int fail(ExitCode code, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "uartlink: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // One kernel for the parser and the plug-in: plug-ins reach the parser through it. It
    // outlives every use of the port, since it releases the plug-in.
    pugg::Kernel kernel;
    Jobs jobs;
    ICliParser* cli = addCommandLineParser(kernel, uartlinkOptions(jobs));
    if (!cli->Parse(argc, argv)) {
        return fail(kExitUsage, cli->Error() + " (see uartlink -h)");
    }
    try {
        return run(kernel, *cli, jobs);
    } catch (const ToolFailure& failure) {
        return fail(failure.code(), failure.what());
    } catch (SblException& error) {
        return fail(kExitPlugin, "the plug-in failed: " + statusName(error.GetLastErrorCode()));
    } catch (const std::exception& error) {
        return fail(kExitPlugin, error.what());
    }
}
