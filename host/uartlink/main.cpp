// uartlink: loads firmware images into a target over a serial port, through libuart.dll.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cliparams.h"
#include "common/utils.h"
#include "host/cli_parser.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/modem_transfer.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/stm32_flash.h"
#include "host/uartlink/target_client.h"
#include "host/uartlink/trace_sink.h"
#include "host/uartlink/uart_plugin.h"

namespace {

const char kVersion[] = "uartlink " UARTLINK_VERSION;  // the project's version, from CMake
const char kListKey[] = "list";
const char kTraceKey[] = "trace";
const char kStm32Key[] = "stm32";
const char kMassEraseKey[] = "mass-erase";
const char kGoKey[] = "go";

// How long one attempt waits for the target's answer, how long one read call may wait, and how
// often a frame is sent before the load gives up.
constexpr uint32_t kReplyTimeoutMs = 500;
constexpr uint32_t kReadTimeoutMs = 100;
constexpr unsigned kMaxAttempts = 5;

const char kUsage[] =
    "usage: uartlink -p PORT[,RATE[,FRAME]] (-ping | -f FILE) [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] -stm32 FILE [-mass-erase] [-go] [-trace]\n"
    "       uartlink -p PORT[,RATE[,FRAME]] (-ysend FILE[,FILE...] | -xsend FILE [-1k] |\n"
    "                -yreceive FOLDER | -xreceive FILE) [-overwrite] [-wait SECONDS] [-trace]\n"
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
    "  -overwrite              a received file may replace an existing one\n"
    "  -wait SECONDS           how long the far end has to start (default 60)\n"
    "  -trace                  shows every byte sent (st:) and received (sr:) and every\n"
    "                          setting, on standard error\n"
    "  -list                   lists the serial adapters of this machine\n"
    "  -h                      shows this help;  -v  shows the version\n"
    "exit codes: 0 done, 1 target failed, 2 wrong command line, 3 port unusable,\n"
    "            4 file unusable, 5 plug-in unusable, 6 cancelled, 7 line gone\n";

// The host keys uartlink acts on, as the host's parser spells them, and its own.
std::vector<OptionSpec> uartlinkOptions() {
    const std::vector<std::string> used = {CLI_PARAMS, CLI_FILE, CLI_PING, CLI_HELP, CLI_VERSION};
    std::vector<OptionSpec> options;
    for (const OptionSpec& option : hostOptions()) {
        if (std::find(used.begin(), used.end(), option.key) != used.end()) {
            options.push_back(option);
        }
    }
    options.push_back({kListKey, false});
    options.push_back({kTraceKey, false});
    options.push_back({kStm32Key, true});
    options.push_back({kMassEraseKey, false});
    options.push_back({kGoKey, false});
    const std::vector<OptionSpec> modem = modemOptions();
    options.insert(options.end(), modem.begin(), modem.end());
    return options;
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

struct Image {
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t size = 0;
};

Image readImage(const std::string& path) {
    unsigned char* buffer = nullptr;
    Image image;
    errno = 0;
    const bool whole = SBL::GetImageContent(path.c_str(), &buffer, &image.size);
    image.bytes.reset(buffer);  // handed over after a short read too
    if (!whole) {
        const std::string why = errno != 0 ? std::strerror(errno) : "it could not be read whole";
        throw ToolFailure(kExitImage, "cannot read the image file " + path + ": " + why);
    }
    return image;
}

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

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string describe(const ImageDigest& digest) {
    return std::to_string(digest.length()) + " bytes, CRC-8 " + hex(digest.crc8(), 2) +
           ", CRC-32 " + hex(digest.crc32(), 8);
}

void loadImage(TargetClient& client, const Image& image) {
    ImageDigest expected;
    expected.add(image.bytes.get(), image.size);
    Progress progress(stdout, image.size, _isatty(_fileno(stdout)) != 0);
    progress.show(0);
    const ImageDigest received = client.load(image.bytes.get(), image.size,
                                             [&progress](uint32_t done) { progress.show(done); });
    progress.finish();
    const TargetClient::Resends& resends = client.resends();
    if (resends.total() > 0) {
        std::printf("resent %u frames: %u refused (NAK), %u without an answer\n", resends.total(),
                    resends.refused, resends.unanswered);
    }
    if (received != expected) {
        throw ToolFailure(kExitTarget, "verification failed: the target received " +
                                           describe(received) + ", the file has " +
                                           describe(expected));
    }
    std::printf("verified: %s\n", describe(received).c_str());
}

int run(pugg::Kernel& kernel, ICliParser& cli) {
    if (cli.IsOptionSet(CLI_HELP)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (cli.IsOptionSet(CLI_VERSION)) {
        std::printf("%s\n", kVersion);
        return kExitOk;
    }
    const bool ping = cli.IsOptionSet(CLI_PING);
    const bool load = cli.IsOptionSet(CLI_FILE);
    const bool list = cli.IsOptionSet(kListKey);
    const bool stm32 = cli.IsOptionSet(kStm32Key);
    const std::optional<ModemRequest> modem = modemRequest(cli);
    const bool usesPort = ping || load || stm32 || modem;
    if (!usesPort && !list) {
        throw ToolFailure(kExitUsage,
                          "nothing to do: give -ping, -f FILE, -stm32 FILE, -ysend, -xsend, "
                          "-yreceive, -xreceive or -list (see -h)");
    }
    if (load && stm32) {
        throw ToolFailure(kExitUsage, "-f and -stm32 exclude each other: give one");
    }
    if (!stm32 && (cli.IsOptionSet(kMassEraseKey) || cli.IsOptionSet(kGoKey))) {
        throw ToolFailure(kExitUsage, "-mass-erase and -go go with -stm32 FILE");
    }
    if ((ping || load) && !cli.IsOptionSet(CLI_PARAMS)) {
        throw ToolFailure(kExitUsage, "-ping and -f need the port: -p PORT[,RATE[,FRAME]]");
    }
    if (stm32 && !cli.IsOptionSet(CLI_PARAMS)) {
        throw ToolFailure(kExitUsage, "-stm32 needs the port: -p PORT[,RATE[,FRAME]]");
    }
    if (modem && !cli.IsOptionSet(CLI_PARAMS)) {
        throw ToolFailure(kExitUsage, "a transfer needs the port: -p PORT[,RATE[,FRAME]]");
    }
    PortSpec portSpec = usesPort ? parsePortSpec(cli.GetOptionValue(CLI_PARAMS)) : PortSpec();
    if (stm32 && portSpec.options.find(',') == std::string::npos) {
        portSpec.parity = 'E';  // the bootloader's line is 8E1 unless the option says otherwise
    }
    const Image image = load    ? readImage(cli.GetOptionValue(CLI_FILE))
                        : stm32 ? readImage(cli.GetOptionValue(kStm32Key))
                                : Image();

    IComPort& port = loadUartPort(kernel);
    HexTraceSink sink(stderr);
    AttachedSink attached(port, cli.IsOptionSet(kTraceKey) ? &sink : nullptr);
    if (list) {
        listAdapters(port);
    }
    if (usesPort) {
        OpenPort open(port, portSpec, kReadTimeoutMs);
        TargetClient client(port, kReplyTimeoutMs, kMaxAttempts);
        if (ping) {
            std::printf("target on %s answered: %s\n", port.GetName().c_str(),
                        client.ping().c_str());
        }
        if (load) {
            loadImage(client, image);
        }
        if (stm32) {
            LineIo line(port);
            const Stm32Job job{cli.IsOptionSet(kMassEraseKey), cli.IsOptionSet(kGoKey),
                               _isatty(_fileno(stdout)) != 0};
            flashStm32(line, image.bytes.get(), image.size, job);
        }
        if (modem) {
            runModemTransfer(port, *modem);
        }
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
    ICliParser* cli = addCommandLineParser(kernel, uartlinkOptions());
    if (!cli->Parse(argc, argv)) {
        return fail(kExitUsage, cli->Error() + " (see uartlink -h)");
    }
    try {
        return run(kernel, *cli);
    } catch (const ToolFailure& failure) {
        return fail(failure.code(), failure.what());
    } catch (SblException& error) {
        return fail(kExitPlugin, "the plug-in failed: " + statusName(error.GetLastErrorCode()));
    } catch (const std::exception& error) {
        return fail(kExitPlugin, error.what());
    }
}
