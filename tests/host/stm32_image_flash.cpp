// Flashes an image of several ranges into a chip through uartlink's STM32 flashing and the real
// plug-in, for the cases of images a raw file cannot give:
//   stm32_image_flash PORT[,RATE[,FRAME]] [-go] [-entry ADDRESS] ADDRESS:FILE...
// Each file is a range at its address. Prints what uartlink prints; exits with its codes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/memory_image.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/stm32/stm32_flash.h"
#include "host/uartlink/uart_plugin.h"

namespace {

uint32_t address(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

int flash(int argc, char** argv, pugg::Kernel& kernel) {
    if (argc < 3) {
        throw ToolFailure(kExitUsage,
                          "usage: stm32_image_flash PORT [-go] [-entry ADDRESS] "
                          "ADDRESS:FILE...");
    }
    Stm32Request request;
    MemoryImage image;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-go") {
            request.go = true;
        } else if (arg == "-entry" && i + 1 < argc) {
            image.entry = address(argv[++i]);
        } else {
            const size_t colon = arg.find(':');
            image.ranges.push_back(
                {address(arg.substr(0, colon)), readFileBytes(arg.substr(colon + 1))});
        }
    }
    PortSpec portSpec = parsePortSpec(argv[1]);
    if (portSpec.options.find(',') == std::string::npos) {
        portSpec.parity = 'E';
    }
    IComPort& port = loadUartPort(kernel);
    OpenPort open(port, portSpec, 100);
    LineIo line(port);
    flashStm32(line, image, request, [] { return false; });
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    pugg::Kernel kernel;
    try {
        return flash(argc, argv, kernel);
    } catch (const ToolFailure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "uartlink: %s\n", failure.what());
        return failure.code();
    }
}
