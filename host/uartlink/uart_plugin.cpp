/*
 * Finds the plug-in beside the running program, loads it into the caller's kernel and takes the
 * serial port from the driver filed there. The steps build on one another, and a failed one ends
 * in ToolFailure, so a caller that gets a port needs no further check.
 */
#include "host/uartlink/uart_plugin.h"

#include <windows.h>

#include <vector>

#include "common/names.h"
#include "host/uartlink/failure.h"
#include "link/linkfactory.h"

namespace {

// The directory of the running program, with a trailing backslash.
std::string programDirectory() {
    std::vector<char> path(MAX_PATH);
    DWORD length = 0;
    // A return equal to the buffer's size means truncation: a buffer of 260 grows to 520 and the
    // call repeats.
    while ((length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size()) {
        path.resize(path.size() * 2);  // the name was cut short
    }
    if (length == 0) {
        throw ToolFailure(kExitPlugin,
                          "cannot tell where this program is, so where its "
                          "plug-in is (error " +
                              std::to_string(GetLastError()) + ")");
    }
    const std::string file(path.data(), length);
    return file.substr(0, file.find_last_of("\\/") + 1);
}

}  // namespace

IComPort& loadUartPort(pugg::Kernel& kernel) {
    // The server must exist before the plug-in loads, so that its driver has somewhere to be
    // filed.
    kernel.add_server(ILinkDriver::serverName(), kLinkServerMinDriverVersion);
    const std::string library = programDirectory() + "lib" + NameFileLinkUart + ".dll";
    if (!kernel.load_plugin(library)) {
        throw ToolFailure(kExitPlugin, "cannot load the plug-in " + library);
    }
    LinkFactory* factory = kernel.get_driver<LinkFactory>(ILinkDriver::serverName(), NameLinkUart);
    if (factory == nullptr) {
        throw ToolFailure(kExitPlugin, library + " filed no \"uart\" link driver");
    }
    auto* port = dynamic_cast<IComPort*>(factory->getInstance(kernel));
    if (port == nullptr) {
        throw ToolFailure(kExitPlugin,
                          "the \"uart\" link driver of " + library + " is not a serial port");
    }
    return *port;
}
