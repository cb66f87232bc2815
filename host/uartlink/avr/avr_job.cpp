/*
 * Connects the -avr command line to Avr::flash. options and starters declare the keys, prepare
 * turns their values into request_ and reads the image files, and run hands that request to the
 * flasher with the port. prepare has to come before run, since run adds only the console setting
 * to what prepare stored.
 */
#include "host/uartlink/avr/avr_job.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/numbers.h"

namespace {

const char kAvrKey[] = "avr";
const char kEepromKey[] = "eeprom";
const char kProtocolKey[] = "avr-protocol";
const char kBootSizeKey[] = "boot-size";
const char kWaitKey[] = "wait";
const char kVerifyOnlyKey[] = "verify-only";

constexpr unsigned kMaxBootSize = 65536;

// The match is exact, so "V1" is refused as a usage error. Protocol::kFind has no spelling here:
// it is what request_ keeps when the option is left out.
Avr::Protocol protocolOf(const std::string& text) {
    if (text == "v1") {
        return Avr::Protocol::kV1;
    }
    if (text == "v2") {
        return Avr::Protocol::kV2;
    }
    throw ToolFailure(kExitUsage, "-avr-protocol " + text +
                                      ": give v1 (ATmegaBOOT, optiboot) or v2 (the Mega's "
                                      "bootloader)");
}

}  // namespace

std::vector<OptionSpec> AvrJob::options() const {
    return {{kAvrKey, true, "FILE",
             "flashes FILE into an Arduino board through its bootloader (STK500 v1: ATmegaBOOT at "
             "57600 baud, optiboot at 115200; STK500 v2: the Mega's at 115200); press the board's "
             "reset button when asked; writes the pages the image touches, reads each back, then "
             "the board starts the program"},
            {kEepromKey, true, "FILE",
             "writes FILE into the EEPROM too (an ELF's bytes from 0x810000, where avr-gcc puts "
             "them)"},
            {kProtocolKey, true, "v1|v2",
             "the bootloader's protocol (default: v1 is tried for the first half of -wait, then "
             "v2)"},
            {kBootSizeKey, true, "BYTES",
             "the boot section at the top of flash the image must leave alone (default the "
             "largest the part allows)"},
            {kWaitKey, true, "SECONDS",
             "how long the bootloader has to answer, 1 to 3600 (default 10)"},
            {kVerifyOnlyKey, false, "",
             "writes nothing; compares the board's flash and EEPROM with the files"}};
}

std::vector<std::string> AvrJob::starters() const {
    return {kAvrKey};
}

void AvrJob::prepare(ICliParser& cli) {
    if (cli.IsOptionSet(kProtocolKey)) {
        request_.protocol = protocolOf(cli.GetOptionValue(kProtocolKey));
    }
    if (cli.IsOptionSet(kBootSizeKey)) {
        // Only a fixed range is given here, because the part is unknown until its signature is
        // read; bootSizeOf later checks whole pages and the part's flash size. Without the option
        // bootSize stays empty and the part's maxBootSize applies.
        request_.bootSize =
            numberOption(kBootSizeKey, cli.GetOptionValue(kBootSizeKey), 0, kMaxBootSize, "bytes");
    }
    if (cli.IsOptionSet(kWaitKey)) {
        request_.waitSeconds = waitSecondsOption(kWaitKey, cli.GetOptionValue(kWaitKey));
    }
    request_.verifyOnly = cli.IsOptionSet(kVerifyOnlyKey);
    // A raw binary goes at the start of flash, and of the EEPROM.
    request_.flash = images_.read(cli.GetOptionValue(kAvrKey), 0);
    // The optional doubles as a switch: once it holds an image, flashImage leaves an ELF's EEPROM
    // ranges out of the flash instead of letting checkFlashImage refuse them.
    if (cli.IsOptionSet(kEepromKey)) {
        request_.eeprom = images_.read(cli.GetOptionValue(kEepromKey), 0);
    }
}

void AvrJob::run(IComPort& port, bool console) {
    // Declared first, so it is destroyed after `line` and lives through the whole flashing, during
    // which raised is polled between pages and syncs.
    InterruptFlag interrupt;
    LineIo line(port);
    request_.terminal = console;
    Avr::flash(line, request_, &InterruptFlag::raised);
}
