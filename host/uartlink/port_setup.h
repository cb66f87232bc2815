// The port option "-p PORT[,RATE[,FRAME]]", e.g. COM7,115k,8N1, and opening the port it names
// through the plug-in's serial port.
#pragma once

#include <cstdint>
#include <string>

#include "link/icomport.h"

struct PortSpec {
    std::string name;                // handed to SetName and Init
    std::string options = "115200";  // RATE[,FRAME], handed to SetOptions
    uint32_t dataBits = 8;           // FRAME, handed to SetMode
    uint32_t parity = 'N';
    uint32_t stopBits = 1;
};

// Reads the option value; throws ToolFailure (usage) for an empty port name, a frame other than
// data bits 5 to 8, parity N, E or O and stop bits 1 or 2, or fields after the frame. The rate
// is left to the plug-in's SetOptions.
PortSpec parsePortSpec(const std::string& value);

// The port, opened and configured, for as long as this object lives.
class OpenPort {
  public:
    // Throws ToolFailure: usage for a rate the plug-in refuses, port for a port that cannot be
    // opened (saying why) or refuses a setting.
    OpenPort(IComPort& port, const PortSpec& portSpec, uint32_t readTimeoutMs);
    ~OpenPort();
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;

  private:
    IComPort& port_;
};
