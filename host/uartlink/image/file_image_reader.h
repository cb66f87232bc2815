// uartlink's reader of the files its jobs place in memory (-stm32, U-Boot's loads): the format
// by the file's content or as -format says, a raw binary at -bin-address or at the job's own
// address. main gives its options to the command line and hands it to those jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "host/uartlink/image/image_format.h"
#include "host/uartlink/memory_image.h"

class FileImageReader : public ImageReader {
  public:
    // -format bin|hex|srec|elf and -bin-address ADDRESS.
    std::vector<OptionSpec> options() const;
    // Reads the options. Throws ToolFailure (usage) for an unknown format, or an address that
    // is not a number of 32 bits (decimal, or hex after 0x).
    void prepare(ICliParser& cli);

    // Throws ToolFailure: image for a file that cannot be read or holds a bad or empty image;
    // usage for -bin-address with a file that is not a raw binary (it has addresses of its
    // own).
    MemoryImage read(const std::string& path, uint32_t rawAddress) const override;

  private:
    std::optional<ImageFormat> format_;
    std::optional<uint32_t> binAddress_;
};
