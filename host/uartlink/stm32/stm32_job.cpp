#include "host/uartlink/stm32/stm32_job.h"

#include <utility>

#include "host/uartlink/failure.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/stm32/stm32_codec.h"

namespace {

const char kStm32Key[] = "stm32";
const char kMassEraseKey[] = "mass-erase";
const char kGoKey[] = "go";

constexpr uint32_t kFlashStart = 0x08000000;

}  // namespace

std::vector<OptionSpec> Stm32Job::options() const {
    return {{kStm32Key, true}, {kMassEraseKey, false}, {kGoKey, false}};
}

std::vector<std::string> Stm32Job::starters() const {
    return {kStm32Key};
}

void Stm32Job::prepare(ICliParser& cli) {
    request_.massErase = cli.IsOptionSet(kMassEraseKey);
    request_.go = cli.IsOptionSet(kGoKey);
    const std::string path = cli.GetOptionValue(kStm32Key);
    MemoryImage image = images_.read(path, kFlashStart);
    if (image.ranges.size() > 1 ||
        (!image.ranges.empty() && image.ranges.front().address != kFlashStart)) {
        throw ToolFailure(kExitImage, path + " places " + std::to_string(image.ranges.size()) +
                                          " range(s), the first at " +
                                          Stm32::hexText(image.ranges.front().address, 8) +
                                          ": the flash takes one range from 0x08000000");
    }
    if (!image.ranges.empty()) {
        image_ = std::move(image.ranges.front().bytes);
    }
}

void Stm32Job::defaultFrame(PortSpec& portSpec) const {
    if (portSpec.options.find(',') == std::string::npos) {
        portSpec.parity = 'E';  // the bootloader's line is 8E1
    }
}

void Stm32Job::run(IComPort& port, bool console) {
    LineIo line(port);
    request_.terminal = console;
    flashStm32(line, image_.data(), static_cast<uint32_t>(image_.size()), request_);
}
