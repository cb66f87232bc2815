// The port option "-p PORT[,RATE[,FRAME]]", e.g. COM7,115k,8N1, and opening the port it names
// through the plug-in's serial port.
#pragma once

#include <cstdint>
#include <string>

#include "link/icomport.h"

struct PortSpec {
    std::string name;                // handed to SetName and Init
    std::string options = "115200";  // RATE[,FRAME] as given
    uint32_t baud = 115200;          // RATE, handed to SetBaudRate
    uint32_t dataBits = 8;           // FRAME, handed to SetMode
    uint32_t parity = 'N';
    uint32_t stopBits = 1;
};

// Reads the option value; throws ToolFailure (usage) for an empty port name, a rate that is not
// a standard one from 1200 to 921600 baud, a frame other than data bits 5 to 8, parity N, E or
// O and stop bits 1 or 2, or fields after the frame. A rate is written in digits, or in
// thousands or millions with k or M (9.6k, 115.2k); 115k, 460k, 500k and 1M (115000, 460000,
// 500000, 1000000) stand for 115200, 460800, 460800 and 921600, as the plug-in's option takes
// them.
PortSpec parsePortSpec(const std::string& value);

// The port, opened and configured, for as long as this object lives.
class OpenPort {
  public:
    // The plug-in's option text takes three rates only, so it is given one of them and the
    // port's rate is then set with SetBaudRate, which takes any, and kept as the port's user
    // rate, which every line time is counted at. Throws ToolFailure: usage when
    // the plug-in refuses its option text, port for a port that cannot be opened (saying why)
    // or refuses a setting.
    OpenPort(IComPort& port, const PortSpec& portSpec, uint32_t readTimeoutMs);
    ~OpenPort();
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;

  private:
    IComPort& port_;
};
