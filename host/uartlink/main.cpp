// uartlink: loads firmware images into a target over a serial port, through libuart.dll.
#include <io.h>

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
#include "host/uartlink/failure.h"
#include "host/uartlink/frame/frame_job.h"
#include "host/uartlink/image/file_image_reader.h"
#include "host/uartlink/image/srecord.h"
#include "host/uartlink/kermit/kermit_job.h"
#include "host/uartlink/modem/modem_file_transfer.h"
#include "host/uartlink/modem/modem_transfer.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/stm32/stm32_job.h"
#include "host/uartlink/trace_sink.h"
#include "host/uartlink/uart_plugin.h"
#include "host/uartlink/uboot/uboot_job.h"
#include "host/uartlink/zmodem/zmodem_job.h"

namespace {

const char kVersion[] = "uartlink " UARTLINK_VERSION;  // the project's version, from CMake
const char kListKey[] = "list";
const char kTraceKey[] = "trace";

// How long one read call on the port may wait.
constexpr uint32_t kReadTimeoutMs = 100;

const char kUsage[] =
    "usage: uartlink -p PORT[,RATE[,FRAME]] (-ping | -f FILE) [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] -stm32 FILE [-mass-erase] [-go]\n"
    "                [-readout-unprotect] [-write-unprotect] [-page-size BYTES]\n"
    "                [-format FORMAT] [-bin-address ADDRESS] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-ysend FILE[,FILE...] | -xsend FILE [-1k] |\n"
    "                -yreceive FOLDER [-overwrite] | -xreceive FILE [-overwrite])\n"
    "                [-wait SECONDS] [-answer-wait SECONDS] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] -uboot FILE [-addr ADDRESS] [-load COMMAND]\n"
    "                [-load-rate RATE] [-verify-only] [-go] [-format FORMAT]\n"
    "                [-bin-address ADDRESS] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-ksend FILE[,FILE...] [-kprefix all|minimal] |\n"
    "                -kreceive FOLDER [-overwrite]) [-wait SECONDS] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-zsend FILE[,FILE...] [-zresume] |\n"
    "                -zreceive FOLDER [-overwrite]) [-zescape all] [-wait SECONDS]\n"
    "                [-answer-wait SECONDS] [-trace]\n"
    "       uartlink -list | -h | -v\n"
    "  -p PORT[,RATE[,FRAME]]  the serial port, e.g. COM7,115k,8N1; RATE 1200, 2400, 4800,\n"
    "                          9600, 19200, 38400, 57600, 115200 (default), 230400, 460800\n"
    "                          or 921600 (also 9.6k, 115k, 460.8k, 1M); FRAME data bits\n"
    "                          5-8, parity N/E/O, stop bits 1/2 (default 8N1)\n"
    "  -ping                   asks the target to answer\n"
    "  -f FILE                 loads the image FILE into the target and verifies it\n"
    "  -stm32 FILE             flashes FILE into an STM32 through its UART bootloader\n"
    "                          (BOOT0 high; the frame defaults to 8E1): erases the pages\n"
    "                          the image covers, writes, verifies by reading back\n"
    "  -mass-erase             with -stm32: erases all flash first\n"
    "  -go                     with -stm32: starts the code once verified, at the image's\n"
    "                          entry point or else 0x08000000\n"
    "  -readout-unprotect      with -stm32: first lifts read protection; the chip then\n"
    "                          erases ALL its flash and resets\n"
    "  -write-unprotect        with -stm32: first lifts write protection; the chip resets\n"
    "  -page-size BYTES        with -stm32: flashes a part uartlink does not know with\n"
    "                          pages of BYTES\n"
    "  -ysend FILE[,FILE...]   sends the files by YMODEM (1K blocks, CRC-16); write a comma\n"
    "                          in a name as ,,\n"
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
    "  -zsend FILE[,FILE...]   sends the files by ZMODEM (streaming, CRC-32 when the\n"
    "                          receiver takes it)\n"
    "  -zresume                with -zsend: asks the receiver to go on from what it holds\n"
    "  -zreceive FOLDER        receives files by ZMODEM into FOLDER (plain names only); a\n"
    "                          file cut off stays as NAME.part for the sender to resume\n"
    "  -zescape all            with -zsend or -zreceive: escapes every control character\n"
    "  -overwrite              a received file may replace an existing one\n"
    "  -wait SECONDS           how long the far end has to start (default 60)\n"
    "  -answer-wait SECONDS    how long the far end may stay silent during a transfer\n"
    "                          before uartlink gives up (default 30)\n"
    "  -trace                  shows every byte sent (st:) and received (sr:) and every\n"
    "                          setting, on standard error\n"
    "  -uboot FILE             loads FILE into U-Boot's memory over its console and checks\n"
    "                          it with U-Boot's crc32: stops the autoboot countdown, types\n"
    "                          the load command, sends the file, compares the size U-Boot\n"
    "                          reports and the CRC-32\n"
    "  -addr ADDRESS           with -uboot: where the file goes (default 0x80200000)\n"
    "  -load COMMAND           with -uboot: loady (YMODEM, default), loadx (XMODEM) or\n"
    "                          loadb (Kermit) or loads (S-records, placed by their own\n"
    "                          addresses)\n"
    "  -load-rate RATE         with -uboot: U-Boot and the port switch to RATE (115200,\n"
    "                          460800, 921600) for the transfer, and back after it\n"
    "  -verify-only            with -uboot: loads nothing; compares U-Boot's memory with FILE\n"
    "  -go                     with -uboot: then starts the program (go), shows its output\n"
    "                          and its rc; it has 10 s to return to U-Boot\n"
    "  -format FORMAT          with -stm32 or -uboot: reads FILE as bin (raw bytes), hex\n"
    "                          (Intel HEX), srec (S-records) or elf; by default as its\n"
    "                          content says\n"
    "  -bin-address ADDRESS    with -stm32 or -uboot: where a raw binary goes (default\n"
    "                          0x08000000 for -stm32, the -addr of -uboot)\n"
    "  -list                   lists the serial adapters of this machine\n"
    "  -h                      shows this help;  -v  shows the version\n"
    "exit codes: 0 done, 1 target failed, 2 wrong command line, 3 port unusable,\n"
    "            4 file unusable, 5 plug-in unusable, 6 cancelled, 7 line gone\n";

// Every job of uartlink; main is the one place that knows them all.
// U-Boot's loady and loadx answer a block at once, but ask for the data some 4.3 s after
// accepting the YMODEM header; a spoiled block they answer with 'C' (their NAK).
ModemTiming ubootTiming() {
    ModemTiming timing;
    timing.answerTimeoutMs = 6000;
    timing.maxAttempts = 3;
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

    std::vector<Job*> all() { return {&frame, &stm32, &modem, &uboot, &kermit, &zmodem}; }
    // The jobs that read their file through `images`, and so take its options.
    std::vector<Job*> readingImages() { return {&stm32, &uboot}; }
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
    const std::vector<OptionSpec> imageOptions = jobs.images.options();
    options.insert(options.end(), imageOptions.begin(), imageOptions.end());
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

// Throws ToolFailure (usage) for an option among `options` that is given, although it is none
// of `starters`, none of them is asked for, and the job asked for (if any) does not own it too.
void refuseStrays(ICliParser& cli, const std::vector<OptionSpec>& options,
                  const std::vector<std::string>& starters, const Job* requested) {
    for (const OptionSpec& option : options) {
        const bool modifier =
            std::find(starters.begin(), starters.end(), option.key) == starters.end();
        const bool requestedOwns = requested && owns(*requested, option.key);
        if (modifier && !requestedOwns && cli.IsOptionSet(option.key)) {
            throw ToolFailure(kExitUsage,
                              "-" + option.key + " goes with " + dashed(starters, " or "));
        }
    }
}

// The one job the command line asks for, or null when it asks for none. Throws ToolFailure
// (usage) when it asks for two, or gives an option of a job it does not ask for, or of the
// image reader without a job that reads images.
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
        if (job != requested) {
            refuseStrays(cli, job->options(), job->starters(), requested);
        }
    }
    const std::vector<Job*> reading = jobs.readingImages();
    if (std::find(reading.begin(), reading.end(), requested) == reading.end()) {
        std::vector<std::string> starters;
        for (const Job* job : reading) {
            const std::vector<std::string> own = job->starters();
            starters.insert(starters.end(), own.begin(), own.end());
        }
        refuseStrays(cli, jobs.images.options(), starters, requested);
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
                          "-yreceive, -xreceive, -ksend, -kreceive, -zsend, -zreceive, -uboot FILE or "
                          "-list (see -h)");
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
