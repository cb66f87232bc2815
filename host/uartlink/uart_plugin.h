// Loads libuart.dll from the directory of this program into the kernel and takes its serial
// port, the way every host of the plug-in does.
#pragma once

#include <string>
#include <unordered_map>

#include "link/icomport.h"
#include "plugin/kernel.h"

// What the port's Query answers: adapters by port name.
using AdapterMap = std::unordered_map<std::string, IComPort::adapter_props_t>;

// Files a "link" server, loads the plug-in by its full path (never through the library search
// order) and answers the "uart" driver. Throws ToolFailure (plug-in) when any step fails.
IComPort& loadUartPort(pugg::Kernel& kernel);
