#include "host/uartlink/port_setup.h"

#include <windows.h>

#include <cctype>

#include "host/uartlink/failure.h"

namespace {

// The standard rates a port may be given, and the three the plug-in's option text takes.
constexpr uint32_t kStandardRates[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                       57600, 115200, 230400, 460800, 921600};
constexpr uint32_t kPluginRates[] = {115200, 460800, 921600};

// The other values the option has always taken for the plug-in's rates.
struct RateAlias {
    uint32_t written;
    uint32_t baud;
};
// "115k" comes out of parseNumber() as 115000 and stands for 115200; "1M" is 1000000 and stands
// for 921600. No replacement is itself listed as written, so parseRate() can run through the whole
// table without replacing twice.
constexpr RateAlias kRateAliases[] = {
    {115000, 115200}, {460000, 460800}, {500000, 460800}, {1000000, 921600}};

template <typename List>
bool listed(const List& list, uint32_t baud) {
    for (uint32_t rate : list) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

// Digits, a fraction if any, then k or M: the value, which must come out whole.
bool parseNumber(const std::string& text, uint64_t& value) {
    uint64_t whole = 0;
    uint64_t fraction = 0;
    uint64_t scale = 1;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so whole cannot overflow on a long run of digits, and times
        // the largest factor it stays at 10^14 at most, well within 64 bits.
        if (whole > 100000000) {
            return false;
        }
    }
    const size_t digits = i;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            // Six decimals are all that M can make whole; a further digit other than 0 would leave
            // a fraction, so it is refused, and scale stops at 1000000.
            if (scale < 1000000) {
                fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
                scale *= 10;
            } else if (text[i] != '0') {
                return false;
            }
        }
    }
    uint64_t factor = 1;
    if (i + 1 == text.size() && (text[i] == 'k' || text[i] == 'K')) {
        factor = 1000;
        ++i;
    } else if (i + 1 == text.size() && (text[i] == 'm' || text[i] == 'M')) {
        factor = 1000000;
        ++i;
    }
    // "460.8k" has whole 460, fraction 8, scale 10 and factor 1000: 8000 divides by 10, so the
    // value is 460000 + 800 = 460800. "1.5" leaves a remainder of 5 and is refused, as are ".5k"
    // for want of a leading digit and "115kb" for the text left over.
    if (digits == 0 || i != text.size() || (fraction * factor) % scale != 0) {
        return false;
    }
    value = whole * factor + fraction * factor / scale;
    return true;
}

bool parseRate(const std::string& text, uint32_t& baud) {
    uint64_t value = 0;
    if (!parseNumber(text, value)) {
        return false;
    }
    for (const RateAlias& alias : kRateAliases) {
        if (alias.written == value) {
            value = alias.baud;
        }
    }
    baud = static_cast<uint32_t>(value);
    return listed(kStandardRates, baud);
}

// portSpec is written only once all three characters have passed. Parity is kept as the code of
// the capital letter, which OpenPort hands to SetMode(): "7e2" gives 7, 'E' and 2.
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
    // System messages end in a line break, which would split the sentence below. If no text was
    // found, length is 0 and the result reads "system error" with the code.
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
    // For COM7,115k,8N1 options is "115k,8N1" and the rate ends at its comma. Without a frame
    // find() gives npos, substr() takes the whole text, and the frame in portSpec keeps its
    // default.
    const size_t frameComma = portSpec.options.find(',');
    if (!parseRate(portSpec.options.substr(0, frameComma), portSpec.baud)) {
        throw ToolFailure(kExitUsage,
                          "-p " + value +
                              ": the baud rate must be one of 1200, 2400, 4800, 9600, 19200, "
                              "38400, 57600, 115200, 230400, 460800, 921600 (also written "
                              "9.6k, 115k, 460.8k, 1M)");
    }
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
    const uint32_t optionRate = listed(kPluginRates, portSpec.baud) ? portSpec.baud : 115200;
    try {
        port.SetOptions(std::to_string(optionRate));
    } catch (SblException& error) {
        throw ToolFailure(kExitUsage, "-p " + portSpec.name + "," + portSpec.options +
                                          ": the plug-in refused the rate " +
                                          std::to_string(optionRate) + ": " +
                                          statusName(error.GetLastErrorCode()));
    }
    const std::string name = port.GetName();
    if (!port.Init(name, "")) {
        const std::string why = lastErrorText();  // before anything else can change it
        throw ToolFailure(kExitPort, "cannot open port " + name + ": " + why);
    }
    const std::string frame = {static_cast<char>('0' + portSpec.dataBits),
                               static_cast<char>(portSpec.parity),
                               static_cast<char>('0' + portSpec.stopBits)};
    require(port.SetBaudRate(portSpec.baud), port,
            "the baud rate " + std::to_string(portSpec.baud));
    port.SetUserBaudrate(portSpec.baud);  // the rate the line runs at, for its line times
    require(port.SetMode(portSpec.dataBits, portSpec.parity, portSpec.stopBits), port,
            "the frame " + frame);
    require(port.SetTimeout(readTimeoutMs), port,
            "the read time-out of " + std::to_string(readTimeoutMs) + " ms");
}

OpenPort::~OpenPort() {
    port_.Close();
}
