// The shared side of the discovery tests: Query of the real libuart.dll's port, with the
// powershell.exe stand-in printing the device lines each test chooses.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/standins/powershell/powershell_standin.h"
#include "tests/support/loaded_plugin.h"

// The map type behind the pointer that Query answers, as the host reads it.
using AdapterMap = std::unordered_map<std::string, IComPort::adapter_props_t>;

// Port name to description, ordered, for comparing and printing.
using Adapters = std::map<std::string, std::string>;

// Every entry's key is its port.
inline Adapters adaptersOf(const AdapterMap& map) {
    Adapters adapters;
    for (const auto& [key, props] : map) {
        EXPECT_EQ(props.port, key);
        adapters[key] = props.description;
    }
    return adapters;
}

class DiscoveryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded);
        port = plugin.port();
        ASSERT_NE(port, nullptr);
    }

    const AdapterMap* query() { return static_cast<const AdapterMap*>(port->Query(nullptr)); }

    Adapters discover(const std::vector<std::string>& lines, int exitStatus = 0) {
        standIn.Answer(lines, exitStatus);
        const AdapterMap* map = query();
        EXPECT_NE(map, nullptr);
        return map == nullptr ? Adapters() : adaptersOf(*map);
    }

    PowerShellStandIn standIn;
    LoadedPlugin plugin;
    IComPort* port = nullptr;
};
