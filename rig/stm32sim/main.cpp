// stm32sim: a simulated STM32 in its system-memory bootloader, on the Linux end of a
// null-modem cable.
//
//   stm32sim --port PATH [--model f1|f1hd|f4|g0] [--flash FILE] [--baud RATE]
//            [--parity even|none] [--dirty-writes refuse|and] [--protect ADDRESS:LENGTH]
//            [--read-protection off|on] [--stuck-bit ADDRESS:BIT[:WRITES]]
//            [--page-erase-ms N] [--mass-erase-ms N] [--program-us N]
//            [--garble-every N] [--lose-every N] [--silent-after N] [--first-answers agree|differ]
//            [--spoilt-answers N[,N...]] [--final-ack CODE:lost|garbled] [--product-id ID]
//            [--flash-kib N]
//            [--size-register VALUE]
//
// The models are in chip_model.cpp. FILE holds the flash: read at the start when it exists
// (else the flash is erased), written when the program ends (on SIGTERM or SIGINT, or when the
// line fails). A write over programmed cells is refused unless --dirty-writes and. --protect
// write-protects a range (writes into it are refused, its pages are left alone by erases;
// Write Unprotect lifts it); --read-protection on starts read-protected (Read, Write, Go and the
// erases refused; Readout Unprotect erases all flash and lifts it); --stuck-bit keeps one bit
// (0 to 7) of one flash byte at 1, for ever or for its cell's first WRITES writes. Erasing and
// programming take the model's datasheet maxima unless the time options say otherwise; the chip
// loses what arrives meanwhile but the first byte. --garble-every N flips a bit in every Nth
// byte the chip sends, --lose-every N loses every Nth byte that arrives, --silent-after N
// answers nothing once N bytes have arrived, --first-answers differ makes the first answers to
// Get and Get ID differ from the later ones, --spoilt-answers those answers (counted from 1);
// --final-ack CODE:lost|garbled loses or spoils the
// answer the first command CODE (an erase, Readout or Write Unprotect) gives once it is done.
// --product-id makes it report another ID, --flash-kib gives it less flash than the model (a
// smaller member of the line, as its flash-size register says), --size-register makes that
// register hold VALUE whatever the flash (0xFFFF: never programmed). Numbers may be written in hex
// (0x...). The line is 8E1 (the bootloader's frame) unless --parity none; the program checks that
// the device holds the parity asked for (a pty drops the parity bit, but keeps INPCK, which the
// cable counts).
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
#include "rig/stm32sim/chip_model.h"
#include "rig/support/serial_line.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

struct Settings {
    std::string port;
    const ChipModel* model = findModel("f1");
    std::string flashPath;
    LineSettings line;
    MemoryFaults faults;
    LineFaults lineFaults;
    FlashTimes times;
    bool readProtected = false;
    uint32_t productId = 0;  // 0: the model's
    uint32_t flashKib = 0;   // 0: the model's
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "stm32sim: %s\n"
                 "usage: stm32sim --port PATH [--model %s] [--flash FILE] [--baud RATE] "
                 "[--parity even|none] [--dirty-writes refuse|and] [--protect ADDRESS:LENGTH] "
                 "[--read-protection off|on] [--stuck-bit ADDRESS:BIT[:WRITES]] "
                 "[--page-erase-ms N] [--mass-erase-ms N] [--program-us N] [--garble-every N] "
                 "[--lose-every N] [--silent-after N] [--first-answers agree|differ] "
                 "[--spoilt-answers N[,N...]] [--final-ack CODE:lost|garbled] [--product-id ID] "
                 "[--flash-kib N] "
                 "[--size-register VALUE]\n",
                 problem.c_str(), modelKeys().c_str());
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

// "A:B" as two numbers, or "A:B:C" as three where `third` is given.
void numbers(const std::string& text, uint32_t& first, uint32_t& second,
             uint32_t* third = nullptr) {
    const size_t colon = text.find(':');
    const size_t another = colon == std::string::npos ? colon : text.find(':', colon + 1);
    if (colon == std::string::npos || (another != std::string::npos && third == nullptr)) {
        usage("expected NUMBER:NUMBER, not " + text);
    }
    first = number(text.substr(0, colon));
    second = number(text.substr(colon + 1, another - colon - 1));
    if (another != std::string::npos) {
        *third = number(text.substr(another + 1));
    }
}

bool chooseFault(const std::string& key, const std::string& value, Settings& settings) {
    if (key == "--dirty-writes" && (value == "refuse" || value == "and")) {
        settings.faults.andIntoWritten = value == "and";
    } else if (key == "--protect") {
        uint32_t length = 0;
        numbers(value, settings.faults.protectedBegin, length);
        settings.faults.protectedEnd = settings.faults.protectedBegin + length;
    } else if (key == "--read-protection" && (value == "off" || value == "on")) {
        settings.readProtected = value == "on";
    } else if (key == "--garble-every" && number(value) != 0) {
        settings.lineFaults.garbleEvery = number(value);
    } else if (key == "--lose-every" && number(value) != 0) {
        settings.lineFaults.loseEvery = number(value);
    } else if (key == "--silent-after" && number(value) != 0) {
        settings.lineFaults.silentAfter = number(value);
    } else if (key == "--final-ack") {
        const size_t colon = value.find(':');
        const std::string fate = colon == std::string::npos ? "" : value.substr(colon + 1);
        if (fate != "lost" && fate != "garbled") {
            usage("--final-ack takes CODE:lost or CODE:garbled");
        }
        settings.lineFaults.finalAckCommand = number(value.substr(0, colon));
        settings.lineFaults.finalAckLost = fate == "lost";
    } else if (key == "--first-answers" && (value == "agree" || value == "differ")) {
        settings.lineFaults.spoiltAnswers.assign(value == "differ" ? 1 : 0, 1);
    } else if (key == "--spoilt-answers") {
        settings.lineFaults.spoiltAnswers.clear();
        for (size_t from = 0; from <= value.size();) {
            const size_t comma = std::min(value.find(',', from), value.size());
            settings.lineFaults.spoiltAnswers.push_back(number(value.substr(from, comma - from)));
            from = comma + 1;
        }
    } else if (key == "--stuck-bit") {
        uint32_t bit = 0;
        uint32_t writes = 0;
        numbers(value, settings.faults.stuckAddress, bit, &writes);
        if (bit > 7) {
            usage("a bit is 0 to 7");
        }
        settings.faults.stuckMask = static_cast<uint8_t>(1u << bit);
        settings.faults.stuckWrites = writes;
    } else {
        return false;
    }
    return true;
}

void choose(const std::string& key, const std::string& value, Settings& settings) {
    if (key == "--port") {
        settings.port = value;
    } else if (key == "--model") {
        settings.model = findModel(value);
        if (settings.model == nullptr) {
            usage("the model is " + modelKeys());
        }
    } else if (key == "--flash") {
        settings.flashPath = value;
    } else if (key == "--baud") {
        settings.line.speed = number(value);
        const uint32_t rates[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                  57600, 115200, 230400, 460800, 921600};
        if (std::find(std::begin(rates), std::end(rates), settings.line.speed) == std::end(rates)) {
            usage("the rate is a standard one from 1200 to 921600");
        }
    } else if (key == "--parity" && (value == "none" || value == "even")) {
        settings.line.evenParity = value == "even";
    } else if (key == "--product-id" && number(value) != 0 && number(value) <= 0xFFFF) {
        settings.productId = number(value);
    } else if (key == "--flash-kib" && number(value) != 0) {
        settings.flashKib = number(value);
    } else if (key == "--size-register" && number(value) <= 0xFFFF) {
        settings.faults.sizeRegister = static_cast<int32_t>(number(value));
    } else if (key == "--page-erase-ms") {
        settings.times.pageEraseMs = number(value);
    } else if (key == "--mass-erase-ms") {
        settings.times.massEraseMs = number(value);
    } else if (key == "--program-us") {
        settings.times.programUs = number(value);
    } else if (!chooseFault(key, value, settings)) {
        usage("unknown option or value: " + key + " " + value);
    }
}

Settings parse(int argc, char** argv) {
    Settings settings;
    settings.line.evenParity = true;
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

// The model as the options change it: another product ID, or less flash (the first pages of
// the model's, as a smaller member of the line has).
ChipModel modelOf(const Settings& settings) {
    ChipModel model = *settings.model;
    if (settings.productId != 0) {
        model.productId = static_cast<uint16_t>(settings.productId);
    }
    while (settings.flashKib != 0 && model.flashSize() > settings.flashKib * 1024) {
        model.pageSizes.pop_back();
        model.pageEraseMs.pop_back();
    }
    if (settings.flashKib != 0 && model.flashSize() != settings.flashKib * 1024) {
        usage("--flash-kib " + std::to_string(settings.flashKib) + ": no whole number of pages");
    }
    return model;
}

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    const ChipModel model = modelOf(settings);
    ChipMemory memory(model, settings.faults);
    memory.setReadProtection(settings.readProtected);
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
    if (line.evenParity() != settings.line.evenParity) {
        std::fprintf(stderr, "stm32sim: %s does not hold the parity asked for (%s)\n",
                     settings.port.c_str(), settings.line.evenParity ? "even" : "none");
        return 1;
    }
    std::fprintf(stderr, "stm32sim: ready on %s as %s (ID 0x%03X), %s parity\n",
                 settings.port.c_str(), model.name.c_str(), model.productId,
                 settings.line.evenParity ? "even" : "no");
    Bootloader bootloader(line, model, memory, settings.lineFaults, settings.times, stopRequested);
    bootloader.serve();
    if (!settings.flashPath.empty() && !saveFlash(settings.flashPath, memory.flash())) {
        std::fprintf(stderr, "stm32sim: cannot save the flash to %s\n", settings.flashPath.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "stm32sim: stopped; received %lu bytes, sent %lu bytes, %.3f s from the first "
                 "received to the last sent\n",
                 bootloader.received(), bootloader.sent(), bootloader.busySeconds());
    return 0;
}
