// uartlink -avr FILE [-eeprom FILE] [-avr-protocol v1|v2] [-boot-size BYTES] [-wait SECONDS]:
// flashes an Arduino board through its bootloader (see avr_flash.h).
#pragma once

#include "host/uartlink/avr/avr_flash.h"
#include "host/uartlink/job.h"
#include "host/uartlink/memory_image.h"

class AvrJob : public Job {
  public:
    // `images` reads the files to flash.
    explicit AvrJob(const ImageReader& images) : images_(images) {}

    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    void prepare(ICliParser& cli) override;
    void run(IComPort& port, bool console) override;

  private:
    const ImageReader& images_;
    Avr::Request request_;
};
