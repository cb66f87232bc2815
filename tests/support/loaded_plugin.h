// Loads libuart.dll the way the host does: a kernel with a "link" server, LoadLibraryA and
// register_pugg_plugin, then the "uart" factory from the kernel.
#pragma once

#include "link/icomport.h"
#include "link/linkfactory.h"
#include "plugin/kernel.h"

struct LoadedPlugin {
    explicit LoadedPlugin(int minDriverVersion = kLinkServerMinDriverVersion) {
        kernel.add_server("link", minDriverVersion);
        loaded = kernel.load_plugin("libuart.dll");
    }

    using Factory = LinkFactory;

    Factory* factory() { return kernel.get_driver<Factory>("link", "uart"); }

    // The process-wide link driver, as the serial port it is.
    IComPort* port() { return dynamic_cast<IComPort*>(factory()->getInstance(kernel)); }

    pugg::Kernel kernel;
    bool loaded = false;
};
