// stm32sim: a simulated STM32 in its system-memory bootloader, on the Linux end of a
// null-modem cable.
//
//   stm32sim --port PATH [--model f1|f4] [--flash FILE] [--baud RATE] [--parity none|even]
//            [--dirty-writes refuse|and] [--protect ADDRESS:LENGTH] [--stuck-bit ADDRESS:BIT]
//            [--garble-every N] [--lose-every N]
//
// f1 is a medium-density STM32F103 (ID 0x410, 128 KiB in 1 KiB pages, Erase), f4 an
// STM32F405/407 (ID 0x413, 1 MiB in sectors of 16, 64 and 128 KiB, Extended Erase). FILE holds
// the flash: read at the start when it exists (else the flash is erased), written when the
// program ends (on SIGTERM or SIGINT, or when the line fails). A write over programmed cells is
// refused unless --dirty-writes and. --protect write-protects a range (writes into it are
// refused, its pages are left alone by erases); --stuck-bit keeps one bit (0 to 7) of one flash
// byte at 1; --garble-every N flips a bit in every Nth byte the chip sends, --lose-every N loses
// every Nth byte that arrives. Numbers may be written in hex (0x...). The line takes 8N1 as well as
// 8E1: a pty carries no parity; --parity even sets it on the device all the same, --baud its rate.
//
// It prints "stm32sim: ready" on standard error once the line is open.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "rig/stm32sim/bootloader.h"
#include "rig/stm32sim/chip_memory.h"
#include "rig/support/serial_line.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

struct Settings {
    std::string port;
    uint16_t partId = 0x410;
    std::string flashPath;
    LineSettings line;
    MemoryFaults faults;
    LineFaults lineFaults;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "stm32sim: %s\n"
                 "usage: stm32sim --port PATH [--model f1|f4] [--flash FILE] [--baud RATE] "
                 "[--parity none|even] [--dirty-writes refuse|and] [--protect ADDRESS:LENGTH] "
                 "[--stuck-bit ADDRESS:BIT] [--garble-every N] [--lose-every N]\n",
                 problem.c_str());
    std::exit(2);
}

uint32_t number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul) {
        usage("not a number: " + text);
    }
    return static_cast<uint32_t>(value);
}

// "A:B" as two numbers.
void pair(const std::string& text, uint32_t& first, uint32_t& second) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        usage("expected NUMBER:NUMBER, not " + text);
    }
    first = number(text.substr(0, colon));
    second = number(text.substr(colon + 1));
}

void choose(const std::string& key, const std::string& value, Settings& settings) {
    if (key == "--port") {
        settings.port = value;
    } else if (key == "--model" && (value == "f1" || value == "f4")) {
        settings.partId = value == "f1" ? 0x410 : 0x413;
    } else if (key == "--flash") {
        settings.flashPath = value;
    } else if (key == "--baud") {
        settings.line.speed = number(value);
        const uint32_t rates[] = {9600, 57600, 115200, 460800, 921600};
        if (std::find(std::begin(rates), std::end(rates), settings.line.speed) == std::end(rates)) {
            usage("the rate is 9600, 57600, 115200, 460800 or 921600");
        }
    } else if (key == "--parity" && (value == "none" || value == "even")) {
        settings.line.evenParity = value == "even";
    } else if (key == "--dirty-writes" && (value == "refuse" || value == "and")) {
        settings.faults.andIntoWritten = value == "and";
    } else if (key == "--protect") {
        uint32_t length = 0;
        pair(value, settings.faults.protectedBegin, length);
        settings.faults.protectedEnd = settings.faults.protectedBegin + length;
    } else if (key == "--garble-every" && number(value) != 0) {
        settings.lineFaults.garbleEvery = number(value);
    } else if (key == "--lose-every" && number(value) != 0) {
        settings.lineFaults.loseEvery = number(value);
    } else if (key == "--stuck-bit") {
        uint32_t bit = 0;
        pair(value, settings.faults.stuckAddress, bit);
        if (bit > 7) {
            usage("a bit is 0 to 7");
        }
        settings.faults.stuckMask = static_cast<uint8_t>(1u << bit);
    } else {
        usage("unknown option or value: " + key + " " + value);
    }
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 == argc) {
            usage(std::string("missing value after ") + argv[i]);
        }
        choose(argv[i], argv[i + 1], settings);
    }
    if (settings.port.empty()) {
        usage("--port is required");
    }
    return settings;
}

void loadFlash(const std::string& path, std::vector<uint8_t>& flash) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return;  // a new chip: erased
    }
    const std::vector<uint8_t> content{std::istreambuf_iterator<char>(file), {}};
    if (content.size() != flash.size()) {
        usage(path + " holds " + std::to_string(content.size()) + " bytes, the flash " +
              std::to_string(flash.size()));
    }
    flash = content;
}

// Written beside and renamed over the file, so a reader never sees half of it.
bool saveFlash(const std::string& path, const std::vector<uint8_t>& flash) {
    const std::string fresh = path + ".new";
    std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(flash.data()),
               static_cast<std::streamsize>(flash.size()));
    file.close();
    return file && std::rename(fresh.c_str(), path.c_str()) == 0;
}

void catchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    const Stm32::Part& part = *Stm32::findPart(settings.partId);
    ChipMemory memory(part, settings.faults);
    if (!settings.flashPath.empty()) {
        loadFlash(settings.flashPath, memory.flash());
    }
    catchStopSignals();
    SerialLine line(settings.port, settings.line);
    if (!line.isOpen()) {
        std::fprintf(stderr, "stm32sim: cannot open %s: %s\n", settings.port.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "stm32sim: ready on %s as %s (ID 0x%03X)\n", settings.port.c_str(),
                 part.name.c_str(), part.id);
    Bootloader bootloader(line, part, memory, settings.lineFaults, stopRequested);
    bootloader.serve();
    if (!settings.flashPath.empty() && !saveFlash(settings.flashPath, memory.flash())) {
        std::fprintf(stderr, "stm32sim: cannot save the flash to %s\n", settings.flashPath.c_str());
        return 1;
    }
    std::fprintf(stderr, "stm32sim: stopped; received %lu bytes, sent %lu bytes\n",
                 bootloader.received(), bootloader.sent());
    return 0;
}
