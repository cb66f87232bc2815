// uartlink -stm32 FILE [-mass-erase] [-go] [-readout-unprotect] [-write-unprotect]
// [-page-size BYTES]: flashes an image into an STM32 through its UART bootloader, on an 8E1
// line unless the port option names a frame.
#pragma once

#include <cstdint>

#include "host/uartlink/job.h"
#include "host/uartlink/memory_image.h"
#include "host/uartlink/stm32/stm32_flash.h"

class Stm32Job : public Job {
  public:
    // `images` reads the file to flash.
    explicit Stm32Job(const ImageReader& images) : images_(images) {}

    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    void prepare(ICliParser& cli) override;
    void defaultFrame(PortSpec& portSpec) const override;
    void run(IComPort& port, bool console) override;

  private:
    const ImageReader& images_;
    Stm32Request request_;
    MemoryImage image_;
};
