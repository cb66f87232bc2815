#include "host/uartlink/port_setup.h"

#include <windows.h>

#include <cctype>

#include "host/uartlink/failure.h"

namespace {

bool parseFrame(const std::string& text, PortSpec& portSpec) {
    if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) {
        return false;
    }
    // SetMode takes any letter other than E and N for odd parity, so check it here.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        return false;
    }
    portSpec.dataBits = static_cast<uint32_t>(text[0] - '0');
    portSpec.parity = static_cast<uint32_t>(parity);
    portSpec.stopBits = static_cast<uint32_t>(text[2] - '0');
    return true;
}

// The system's words for the error that the plug-in's failing call left on this thread.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such port";
        case ERROR_ACCESS_DENIED:
            return "the port is in use by another program, or access is denied";
        default:
            break;
    }
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) {
        words.pop_back();
    }
    return "not a serial line that takes the settings, or the system refused it (" +
           (words.empty() ? "system" : words) + " error " + std::to_string(code) + ")";
}

// A setting the open port refused ends the use of the port.
void require(bool ok, IComPort& port, const std::string& what) {
    if (!ok) {
        port.Close();
        throw ToolFailure(kExitPort, "port " + port.GetName() + " refused " + what);
    }
}

}  // namespace

PortSpec parsePortSpec(const std::string& value) {
    PortSpec portSpec;
    const size_t comma = value.find(',');
    portSpec.name = value.substr(0, comma);
    if (portSpec.name.empty()) {
        throw ToolFailure(kExitUsage, "-p needs a port name, as in -p COM7,115k,8N1");
    }
    if (comma == std::string::npos) {
        return portSpec;
    }
    portSpec.options = value.substr(comma + 1);
    const size_t frameComma = portSpec.options.find(',');
    if (frameComma != std::string::npos &&
        !parseFrame(portSpec.options.substr(frameComma + 1), portSpec)) {
        throw ToolFailure(kExitUsage, "-p " + value +
                                          ": the frame must be data bits 5 to 8, parity N, E "
                                          "or O, stop bits 1 or 2, as in 8N1");
    }
    return portSpec;
}

OpenPort::OpenPort(IComPort& port, const PortSpec& portSpec, uint32_t readTimeoutMs) : port_(port) {
    port.SetName(portSpec.name);
    try {
        port.SetOptions(portSpec.options);
    } catch (SblException& error) {
        throw ToolFailure(kExitUsage, "-p " + portSpec.name + "," + portSpec.options + ": " +
                                          statusName(error.GetLastErrorCode()) +
                                          ": the baud rate must be 115200, 460800 or 921600 "
                                          "(115k, 460.8k, 500k, 921600, 1M)");
    }
    const std::string name = port.GetName();
    if (!port.Init(name, "")) {
        const std::string why = lastErrorText();  // before anything else can change it
        throw ToolFailure(kExitPort, "cannot open port " + name + ": " + why);
    }
    const std::string frame = {static_cast<char>('0' + portSpec.dataBits),
                               static_cast<char>(portSpec.parity),
                               static_cast<char>('0' + portSpec.stopBits)};
    require(port.SetBaudRate(port.GetUserBaudrate()), port,
            "the baud rate " + std::to_string(port.GetUserBaudrate()));
    require(port.SetMode(portSpec.dataBits, portSpec.parity, portSpec.stopBits), port,
            "the frame " + frame);
    require(port.SetTimeout(readTimeoutMs), port,
            "the read time-out of " + std::to_string(readTimeoutMs) + " ms");
}

OpenPort::~OpenPort() {
    port_.Close();
}
