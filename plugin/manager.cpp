#include "plugin/manager.h"

#include "common/names.h"
#include "common/sblexceptions.h"
#include "serial/comport_win.h"

namespace UartManager {

Factory::Factory() : LinkFactory(NameLinkUart, 2) {}

Factory::~Factory() = default;

ILinkDriver* Factory::create(pugg::Kernel& kernel) {
    return new ComPort(kernel);
}

ILinkDriver* Factory::getInstance(pugg::Kernel& kernel) {
    static ILinkDriver* pLink = nullptr;
    if (pLink == nullptr) {
        pLink = create(kernel);
        if (pLink == nullptr) {
            throw SblException(SBL_FAILURE);
        }
    }
    return pLink;
}

void AddPlugin(pugg::Kernel* kernel) {
    // Once offered, the factory is the kernel's; a refused one is simply not used again.
    kernel->add_driver(new Factory());
}

}  // namespace UartManager

void register_pugg_plugin(pugg::Kernel* kernel) {
    UartManager::AddPlugin(kernel);
}
