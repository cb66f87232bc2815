// The plug-in's door to the host: the exported entry point and the UART factory.
#pragma once

#include "link/linkfactory.h"

namespace UartManager {

// Files as driver "uart", version 2, under the server "link". Hands out one link driver for
// the whole process.
class Factory : public LinkFactory {
  public:
    Factory();
    ~Factory() override;

    // A new ComPort on every call, owned by the caller.
    ILinkDriver* create(pugg::Kernel& kernel) override;
    // The process-wide ComPort, made by the first call; throws SblException(SBL_FAILURE) when
    // create yields nothing.
    ILinkDriver* getInstance(pugg::Kernel& kernel) override;
};

// Offers one new factory to the kernel; a refusal is silent.
void AddPlugin(pugg::Kernel* kernel);

}  // namespace UartManager

extern "C" __declspec(dllexport) void register_pugg_plugin(pugg::Kernel* kernel);
