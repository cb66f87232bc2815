// The U-Boot job with a load command the board's U-Boot does not have: the job as main builds
// it, but its table holds "loadz" alone. The case script runs it against the real U-Boot, which
// answers "Unknown command" before any transfer; one that starts anyway fails in words of its
// own.
//   uboot_unknown_load -p PORT -uboot FILE
#include <cstdio>
#include <vector>

#include "common/cliparams.h"
#include "host/cli_parser.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/memory_image.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/uart_plugin.h"
#include "host/uartlink/uboot/uboot_job.h"

namespace {

class NoTransfer : public FileTransfer {
  public:
    void send(LineIo&, const std::string&, const std::vector<uint8_t>&,
              const std::function<void(uint64_t)>&) override {
        throw ToolFailure(kExitTarget, "the job started a transfer U-Boot never asked for");
    }
};

}  // namespace

int main(int argc, char** argv) {
    pugg::Kernel kernel;
    RawImageReader images;
    NoTransfer none;
    UbootJob job(images, {{"loadz", "ZMODEM", &none}});
    std::vector<OptionSpec> options = job.options();
    options.push_back({CLI_PARAMS, true});
    ICliParser* cli = addCommandLineParser(kernel, options);
    if (!cli->Parse(argc, argv)) {
        std::fprintf(stderr, "uboot_unknown_load: %s\n", cli->Error().c_str());
        return kExitUsage;
    }
    try {
        job.prepare(*cli);
        IComPort& port = loadUartPort(kernel);
        OpenPort open(port, parsePortSpec(cli->GetOptionValue(CLI_PARAMS)), 100);
        job.run(port, false);
        return kExitOk;
    } catch (const ToolFailure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "uartlink: %s\n", failure.what());
        return failure.code();
    }
}
