#include "host/uartlink/stm32/stm32_job.h"

#include <cerrno>
#include <cstdlib>

#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"

namespace {

const char kStm32Key[] = "stm32";
const char kMassEraseKey[] = "mass-erase";
const char kGoKey[] = "go";
const char kReadoutUnprotectKey[] = "readout-unprotect";
const char kWriteUnprotectKey[] = "write-unprotect";
const char kPageSizeKey[] = "page-size";

constexpr uint32_t kFlashStart = 0x08000000;
// Page sizes of STM32 flash run from 128 bytes (L0) to sectors of 256 KiB (F7).
constexpr unsigned long kSmallestPage = 128;
constexpr unsigned long kLargestPage = 256 * 1024;

uint32_t pageSizeOf(const std::string& text) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const unsigned long size = std::strtoul(text.c_str(), &end, 10);
    // A power of two shares no bit with the number below it: 2048 & 2047 is 0, 3000 & 2999 is not.
    // Zero would pass that test too, so it is excluded first.
    const bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
    if (text.empty() || *end != '\0' || errno != 0 || !powerOfTwo || size < kSmallestPage ||
        size > kLargestPage) {
        throw ToolFailure(kExitUsage, "-page-size " + text +
                                          ": give the page size in bytes, a power of two from "
                                          "128 to 262144");
    }
    return static_cast<uint32_t>(size);
}

}  // namespace

std::vector<OptionSpec> Stm32Job::options() const {
    return {
        {kStm32Key, true, "FILE",
         "flashes FILE into an STM32 through its UART bootloader (BOOT0 high; the frame "
         "defaults to 8E1): erases the pages the image covers, writes, verifies by reading "
         "back"},
        {kMassEraseKey, false, "", "erases all flash first"},
        {kGoKey, false, "",
         "starts the code once verified, at the image's entry point or else 0x08000000"},
        {kReadoutUnprotectKey, false, "",
         "first lifts read protection; the chip then erases ALL its flash and resets"},
        {kWriteUnprotectKey, false, "", "first lifts write protection; the chip resets"},
        {kPageSizeKey, true, "BYTES", "flashes a part uartlink does not know with pages of BYTES"}};
}

std::vector<std::string> Stm32Job::starters() const {
    return {kStm32Key};
}

void Stm32Job::prepare(ICliParser& cli) {
    request_.massErase = cli.IsOptionSet(kMassEraseKey);
    request_.go = cli.IsOptionSet(kGoKey);
    request_.readoutUnprotect = cli.IsOptionSet(kReadoutUnprotectKey);
    request_.writeUnprotect = cli.IsOptionSet(kWriteUnprotectKey);
    // Without the option pageSize stays 0, which the flasher takes as not given: it then refuses a
    // product ID outside the part table.
    if (cli.IsOptionSet(kPageSizeKey)) {
        request_.pageSize = pageSizeOf(cli.GetOptionValue(kPageSizeKey));
    }
    image_ = images_.read(cli.GetOptionValue(kStm32Key), kFlashStart);
}

void Stm32Job::defaultFrame(PortSpec& portSpec) const {
    // A comma in the port's options means the user named a frame, and that one is kept.
    if (portSpec.options.find(',') == std::string::npos) {
        portSpec.parity = 'E';  // the bootloader's line is 8E1
    }
}

void Stm32Job::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    LineIo line(port);
    request_.terminal = console;
    flashStm32(line, image_, request_, &InterruptFlag::raised);
}
