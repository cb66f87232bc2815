// The smallest concrete serial port: the abstract operations, all inert. What it shows is the
// behaviour IComPort and ILinkDriver give every back end.
#pragma once

#include <cstdint>
#include <string>

#include "link/icomport.h"

class BarePort : public IComPort {
  public:
    bool Init(const std::string&, const std::string&) override { return false; }
    bool Write(unsigned char const*, uint32_t, unsigned int*) const override { return false; }
    bool Read(unsigned char*, uint32_t, unsigned int*) const override { return false; }
    bool Purge() const override { return false; }
    bool Close() override { return true; }
    bool SetBaudRate(uint32_t) const override { return false; }
    bool SetMode(uint32_t, uint32_t, uint32_t) const override { return false; }
    bool IsLowLatency() const override { return false; }
};
