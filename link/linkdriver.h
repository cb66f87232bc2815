// The host's link driver. Host and plug-ins share this declaration: the order of the fields and
// of the virtual operations is part of the binary contract and must not change.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "link/linklogger.h"

class ILinkDriver {
  public:
    ILinkDriver() = default;
    virtual ~ILinkDriver() = default;

    // Opens the link named by the first text; the second text belongs to the host.
    virtual bool Init(const std::string& port, const std::string& extra) = 0;
    // Blocking transfers: the out-count tells how many bytes moved, also on failure.
    virtual bool Write(unsigned char const* data, uint32_t length, unsigned int* sent) const = 0;
    virtual bool Read(unsigned char* data, uint32_t length, unsigned int* received) const = 0;
    virtual bool Purge() const = 0;
    virtual bool Close() = 0;
    virtual bool SetTimeout(uint32_t milliseconds) {
        timeout = milliseconds;
        return true;
    }
    virtual uint32_t GetTimeout() const { return timeout; }
    virtual void* Query(void*) { return nullptr; }
    virtual std::string GetName() { return name; }
    virtual std::string GetOptions() { return options; }
    virtual void SetName(std::string text) { name = std::move(text); }
    virtual void SetOptions(std::string text) { options = std::move(text); }
    virtual bool IsServer() const { return false; }
    virtual void LaunchAndExecuteServers(const std::string&) {}

    // The kernel server under which link-driver factories are filed.
    static std::string serverName() { return "link"; }

    // Milliseconds; 0 until the first SetTimeout. Whether a back end has applied it is the back
    // end's own state.
    uint32_t timeout = 0;
    std::string name;
    std::string options;
    ILinkLogger* logger = nullptr;  // the host's sink, not owned; null: no tracing
};
