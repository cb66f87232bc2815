// The host's command-line parser, as plug-ins reach it through the kernel.
#pragma once

#include <string>

#include "common/sblexceptions.h"
#include "plugin/kernel.h"

class ICliParser {
  public:
    virtual ~ICliParser() = default;

    // Reads the command line; answers false with a message in Error() when it is malformed.
    virtual bool Parse(int argc, const char* const argv[]) = 0;
    virtual bool IsOptionSet(std::string key) = 0;
    virtual std::string Error() const = 0;
    virtual std::string GetOptionValue(std::string key) = 0;

    // The kernel server under which the parser's factory is filed.
    static std::string serverName() { return "cliparser"; }

    // The parser filed as driver `name` under the parser server; throws
    // SblException(SBL_PLUGIN_NOT_FOUND) when the host has none.
    static ICliParser* GetObject(pugg::Kernel& kernel, std::string name) {
        using Factory = pugg::IFactory<ICliParser, pugg::Kernel&>;
        Factory* factory = kernel.get_driver<Factory>(serverName(), name);
        if (factory == nullptr) {
            throw SblException(SBL_PLUGIN_NOT_FOUND);
        }
        return factory->getInstance(kernel);
    }
};
