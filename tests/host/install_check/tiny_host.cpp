// The least a host does with the installed plug-in: parse "-p RATE" with the host's parser,
// load libuart.dll from its own folder into a kernel, take the "uart" driver and let it read
// the rate; also uses the shared CRC and the exception type.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/cliparams.h"
#include "common/names.h"
#include "common/sblexceptions.h"
#include "common/utils.h"
#include "host/cli_parser.h"
#include "link/icomport.h"
#include "plugin/kernel.h"

namespace {

std::string ownFolder() {
    char path[MAX_PATH];
    const std::string file(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return file.substr(0, file.find_last_of('\\') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    pugg::Kernel kernel;
    ICliParser* cli = addCommandLineParser(kernel);
    if (!cli->Parse(argc, argv) || !cli->IsOptionSet(CLI_PARAMS)) {
        std::printf("usage: tiny_host -p RATE\n");
        return 2;
    }
    kernel.add_server(NameServerLink, 2);
    using Factory = pugg::IFactory<ILinkDriver, pugg::Kernel&>;
    Factory* factory = kernel.load_plugin(ownFolder() + "libuart.dll")
                           ? kernel.get_driver<Factory>(NameServerLink, NameLinkUart)
                           : nullptr;
    if (factory == nullptr) {
        std::printf("no uart driver\n");
        return 1;
    }
    auto* port = dynamic_cast<IComPort*>(factory->getInstance(kernel));
    unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    try {
        port->SetOptions(cli->GetOptionValue(CLI_PARAMS));
        std::printf("rate %u, crc 0x%02X\n", port->GetUserBaudrate(), Crc(digits, 9));
    } catch (SblException& error) {
        std::printf("refused with status %d\n", static_cast<int>(error.GetLastErrorCode()));
    }
    return 0;
}
