// The host's side of the plug-in kernel: servers, plug-in loading and teardown.
#include <windows.h>

#include <algorithm>

#include "plugin/kernel.h"

namespace pugg {

namespace {

using RegisterFunction = void (*)(Kernel*);

}  // namespace

Kernel::~Kernel() {
    // Drivers first: their code lives in the plug-ins released below.
    for (auto& entry : servers) {
        for (auto& driver : entry.second->drivers()) {
            delete driver.second;
        }
        delete entry.second;
    }
    servers.clear();
    std::for_each(plugins_.rbegin(), plugins_.rend(),
                  [](void* module) { FreeLibrary(static_cast<HMODULE>(module)); });
}

bool Kernel::add_server(const std::string& name, int min_driver_version) {
    if (_get_server(name) != nullptr) {
        return false;
    }
    servers[name] = new detail::Server(name, min_driver_version);
    return true;
}

bool Kernel::load_plugin(const std::string& filename) {
    HMODULE module = LoadLibraryA(filename.c_str());
    if (module == nullptr) {
        return false;
    }
    auto registerPlugin = reinterpret_cast<RegisterFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "register_pugg_plugin")));
    if (registerPlugin == nullptr) {
        FreeLibrary(module);
        return false;
    }
    plugins_.push_back(module);
    registerPlugin(this);
    return true;
}

}  // namespace pugg
