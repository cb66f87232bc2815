// A test's hold on the simulated converter library beside the program: it keeps the library
// mapped while the test scripts it and reads its log, so both survive the loader's releases.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/standins/ftd2xx/standin_control.h"

// The folder of the running program, with a trailing backslash.
inline std::string programDirectory() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// Whether any ftd2xx.dll is mapped into this process.
inline bool ftd2xxMapped() {
    return GetModuleHandleA("ftd2xx.dll") != nullptr;
}

// The file the mapped ftd2xx.dll was loaded from; empty when none is mapped.
inline std::string ftd2xxPath() {
    HMODULE mapped = GetModuleHandleA("ftd2xx.dll");
    char path[MAX_PATH] = {};
    DWORD length = mapped != nullptr ? GetModuleFileNameA(mapped, path, MAX_PATH) : 0;
    return std::string(path, length);
}

class Ftd2xxStandin {
  public:
    Ftd2xxStandin()
        : module_(LoadLibraryExA((programDirectory() + "ftd2xx.dll").c_str(), nullptr, 0)) {}
    ~Ftd2xxStandin() { release(); }

    Ftd2xxStandin(const Ftd2xxStandin&) = delete;
    Ftd2xxStandin& operator=(const Ftd2xxStandin&) = delete;

    bool loaded() const { return module_ != nullptr; }

    // Drops this test's hold, after which only the loader's keeps the library mapped.
    void release() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }

    void attach(const std::vector<int32_t>& comPorts) {
        get<decltype(standin_attach)>("standin_attach")(comPorts.data(),
                                                        static_cast<uint32_t>(comPorts.size()));
    }
    void fail(const char* function, uint32_t call = 0) {
        get<decltype(standin_fail)>("standin_fail")(function, call);
    }
    void limit(const char* function, const std::vector<uint32_t>& sizes) {
        get<decltype(standin_limit)>("standin_limit")(function, sizes.data(),
                                                      static_cast<uint32_t>(sizes.size()));
    }
    void answer(const std::vector<unsigned char>& data) {
        get<decltype(standin_answer)>("standin_answer")(data.data(),
                                                        static_cast<uint32_t>(data.size()));
    }
    std::vector<unsigned char> sent() {
        auto copy = get<decltype(standin_sent)>("standin_sent");
        std::vector<unsigned char> bytes(copy(nullptr, 0));
        copy(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }
    std::vector<std::string> log() {
        std::vector<std::string> entries;
        uint32_t size = get<decltype(standin_log_size)>("standin_log_size")();
        auto entry = get<decltype(standin_log_entry)>("standin_log_entry");
        for (uint32_t i = 0; i < size; ++i) {
            entries.emplace_back(entry(i));
        }
        return entries;
    }
    bool isOpen(uint32_t index) {
        return get<decltype(standin_is_open)>("standin_is_open")(index) != 0;
    }

  private:
    template <class Function>
    Function* get(const char* name) {
        EXPECT_NE(module_, nullptr) << "the stand-in is not held";
        auto* function = reinterpret_cast<Function*>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
        if (function == nullptr) {
            throw std::runtime_error(std::string("stand-in lacks ") + name);
        }
        return function;
    }

    HMODULE module_;
};
