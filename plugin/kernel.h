// The plug-in kernel shared by the host and every plug-in.
//
// The records and the lookups below are defined inline, so a plug-in runs its own copy of
// add_driver and get_driver on maps that the host created. Host and plug-ins must therefore be
// built from this one declaration and share one C++ run time. The host's own operations
// (creating servers, loading plug-in files, tearing down) are defined in the host.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pugg {

class Kernel;

// A driver filed under a kernel server: identified by server name and name, with a version.
class Driver {
  public:
    Driver(std::string server_name, std::string name, int version)
        : server_name_(std::move(server_name)), name_(std::move(name)), version_(version) {}
    virtual ~Driver() = default;

    std::string server_name() const { return server_name_; }
    std::string name() const { return name_; }
    int version() const { return version_; }

  private:
    std::string server_name_;
    std::string name_;
    int version_;
};

// A driver that makes products of one interface; the interface names its server.
template <class Product, class... Args>
class IFactory : public Driver {
  public:
    IFactory(std::string name, int version)
        : Driver(Product::serverName(), std::move(name), version) {}

    virtual Product* create(Args... args) = 0;
    virtual Product* getInstance(Args... args) = 0;
};

namespace detail {

class Server {
  public:
    Server(std::string name, int min_driver_version)
        : name_(std::move(name)), min_driver_version_(min_driver_version) {}

    int min_driver_version() const { return min_driver_version_; }
    std::map<std::string, Driver*>& drivers() { return drivers_; }

  private:
    std::string name_;
    int min_driver_version_;
    std::map<std::string, Driver*> drivers_;
};

}  // namespace detail

class Kernel {
  public:
    Kernel() = default;
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Host side: destroys the filed drivers and the servers, then releases the loaded plug-ins.
    ~Kernel();

    // Host side: creates a server that accepts drivers from the given version on; answers false,
    // changing nothing, when a server of that name exists.
    bool add_server(const std::string& name, int min_driver_version);

    // Host side: loads a plug-in library and calls its register_pugg_plugin with this kernel.
    // Answers false when the file cannot be loaded or has no such export.
    bool load_plugin(const std::string& filename);

    // Files the driver under its server when the server exists and accepts its version.
    // A driver filed before under the same name is replaced, not destroyed.
    bool add_driver(Driver* driver) {
        if (driver == nullptr) {
            return false;
        }
        detail::Server* server = _get_server(driver->server_name());
        if (server == nullptr || server->min_driver_version() > driver->version()) {
            return false;
        }
        server->drivers()[driver->name()] = driver;
        return true;
    }

    // The driver filed under server and name, as the requested type, unchecked; null if absent.
    template <class DriverType>
    DriverType* get_driver(const std::string& server_name, const std::string& name) {
        detail::Server* server = _get_server(server_name);
        if (server == nullptr) {
            return nullptr;
        }
        auto found = server->drivers().find(name);
        if (found == server->drivers().end()) {
            return nullptr;
        }
        return static_cast<DriverType*>(found->second);
    }

    detail::Server* _get_server(const std::string& name) {
        auto found = servers.find(name);
        return found == servers.end() ? nullptr : found->second;
    }

    std::map<std::string, detail::Server*> servers;

  private:
    std::vector<void*> plugins_;  // module handles, in load order
};

}  // namespace pugg
