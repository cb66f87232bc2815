// uartlink -ping and -f FILE: asks the frame-protocol target to answer, or loads an image into
// it and compares the digest the target reports with the file's.
#pragma once

#include <cstdint>

#include "host/uartlink/job.h"

class FrameJob : public Job {
  public:
    std::vector<OptionSpec> options() const override;
    std::vector<std::string> starters() const override;
    void prepare(ICliParser& cli) override;
    void run(IComPort& port, bool console) override;

  private:
    bool ping_ = false;
    std::vector<uint8_t> image_;
};
