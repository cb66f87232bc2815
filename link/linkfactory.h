// How a host finds a link plug-in's driver in the kernel: the type of the factory the plug-in
// files under the "link" server, and the minimum driver version that server is created with.
// Names for the host's convenience only: nothing here changes what crosses the plug-in boundary.
#pragma once

#include "link/linkdriver.h"
#include "plugin/kernel.h"

// The factory of link drivers, e.g. the "uart" driver of libuart.dll:
//   kernel.get_driver<LinkFactory>(ILinkDriver::serverName(), NameLinkUart)
using LinkFactory = pugg::IFactory<ILinkDriver, pugg::Kernel&>;

// The minimum driver version of the "link" server. libuart.dll files its "uart" driver as
// version 2; a server that demands more refuses it silently and the host finds no driver.
//   kernel.add_server(ILinkDriver::serverName(), kLinkServerMinDriverVersion)
constexpr int kLinkServerMinDriverVersion = 2;
