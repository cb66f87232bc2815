// A host of libuart.dll, as small as it gets: it loads the plug-in from its own folder, lists
// the serial adapters, opens the port given with -p and sends one line on it, with a trace
// sink attached that prints every byte sent and every setting.
//
//   host_example -p PORT[,RATE]       e.g. host_example -p COM7,115k
#include <windows.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "common/cliparams.h"
#include "common/names.h"
#include "common/sblexceptions.h"
#include "host/cli_parser.h"
#include "link/icomport.h"
#include "link/linkfactory.h"

namespace {

// The sink derives from ILinkLogger as installed and adds no virtual operation of its own: the
// plug-in calls LogBytes and LogMessage by their fixed places in the class.
class PrintingSink : public ILinkLogger {
  public:
    void LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) override {
        std::printf("%s", prefix.c_str());
        for (uint32_t i = 0; i < count; ++i) {
            std::printf(" %02x", data[i]);
        }
        std::printf("\n");
    }
    void LogMessage(const std::string& text) override { std::printf("%s\n", text.c_str()); }
};

// The plug-in is loaded by its full path in this program's folder, never through the search
// order of the system, which would also look in the current folder.
std::string besideThisProgram(const std::string& file) {
    char path[MAX_PATH];
    const std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of('\\') + 1) + file;
}

// A "link" server, the plug-in loaded into the kernel, and its "uart" driver; null on failure.
IComPort* loadUartPort(pugg::Kernel& kernel) {
    kernel.add_server(ILinkDriver::serverName(), kLinkServerMinDriverVersion);
    if (!kernel.load_plugin(besideThisProgram("libuart.dll"))) {
        return nullptr;
    }
    LinkFactory* factory = kernel.get_driver<LinkFactory>(ILinkDriver::serverName(), NameLinkUart);
    return factory ? dynamic_cast<IComPort*>(factory->getInstance(kernel)) : nullptr;
}

// What Query answers: the adapters of this machine, by port name.
using Adapters = std::unordered_map<std::string, IComPort::adapter_props_t>;

}  // namespace

int main(int argc, char** argv) {
    pugg::Kernel kernel;  // declared first, so it outlives the port: it releases the plug-in
    ICliParser* cli = addCommandLineParser(kernel);
    if (!cli->Parse(argc, argv) || !cli->IsOptionSet(CLI_PARAMS)) {
        std::printf("usage: host_example -p PORT[,RATE]\n");
        return 2;
    }
    IComPort* port = loadUartPort(kernel);
    if (port == nullptr) {
        std::printf("cannot load the uart driver of libuart.dll\n");
        return 1;
    }
    for (const auto& adapter : *static_cast<Adapters*>(port->Query(nullptr))) {
        std::printf("adapter %s: %s\n", adapter.first.c_str(), adapter.second.description.c_str());
    }

    const std::string portOption = cli->GetOptionValue(CLI_PARAMS);  // PORT[,RATE]
    const size_t comma = portOption.find(',');
    PrintingSink sink;
    port->logger = &sink;  // the host's sink; the plug-in never deletes it
    try {
        port->SetName(portOption.substr(0, comma));
        port->SetOptions(comma == std::string::npos ? "115200" : portOption.substr(comma + 1));
    } catch (SblException& error) {
        std::printf("%s refused with status %d\n", portOption.c_str(),
                    static_cast<int>(error.GetLastErrorCode()));
        return 2;
    }
    const std::string line = "hello from host_example\n";
    unsigned int sent = 0;
    const bool done = port->Init(port->GetName(), "") &&
                      port->SetBaudRate(port->GetUserBaudrate()) && port->SetMode(8, 'N', 1) &&
                      port->Write(reinterpret_cast<const unsigned char*>(line.data()),
                                  static_cast<uint32_t>(line.size()), &sent);
    port->Close();
    port->logger = nullptr;  // the sink ends here; the port lives on in the plug-in
    std::printf("%s %u bytes on %s\n", done ? "sent" : "failed after", sent,
                port->GetName().c_str());
    return done ? 0 : 1;
}
