#include "host/uartlink/avr/avr_job.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/option_number.h"

namespace {

const char kAvrKey[] = "avr";
const char kEepromKey[] = "eeprom";
const char kProtocolKey[] = "avr-protocol";
const char kBootSizeKey[] = "boot-size";
const char kWaitKey[] = "wait";
const char kVerifyOnlyKey[] = "verify-only";

constexpr unsigned kMaxWaitSeconds = 3600;
constexpr unsigned kMaxBootSize = 65536;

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
    return {{kAvrKey, true},      {kEepromKey, true}, {kProtocolKey, true},
            {kBootSizeKey, true}, {kWaitKey, true},   {kVerifyOnlyKey, false}};
}

std::vector<std::string> AvrJob::starters() const {
    return {kAvrKey};
}

void AvrJob::prepare(ICliParser& cli) {
    if (cli.IsOptionSet(kProtocolKey)) {
        request_.protocol = protocolOf(cli.GetOptionValue(kProtocolKey));
    }
    if (cli.IsOptionSet(kBootSizeKey)) {
        request_.bootSize =
            optionNumber(kBootSizeKey, cli.GetOptionValue(kBootSizeKey), 0, kMaxBootSize, "bytes");
    }
    if (cli.IsOptionSet(kWaitKey)) {
        request_.waitSeconds = optionNumber(kWaitKey, cli.GetOptionValue(kWaitKey), 1,
                                            kMaxWaitSeconds, "whole seconds");
    }
    request_.verifyOnly = cli.IsOptionSet(kVerifyOnlyKey);
    // A raw binary goes at the start of flash, and of the EEPROM.
    request_.flash = images_.read(cli.GetOptionValue(kAvrKey), 0);
    if (cli.IsOptionSet(kEepromKey)) {
        request_.eeprom = images_.read(cli.GetOptionValue(kEepromKey), 0);
    }
}

void AvrJob::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    LineIo line(port);
    request_.terminal = console;
    Avr::flash(line, request_, &InterruptFlag::raised);
}
