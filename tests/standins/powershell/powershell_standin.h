// The test side of the powershell.exe stand-in (powershell.cpp): while a PowerShellStandIn
// lives, the stand-in's folder comes first on this process's PATH, so "powershell.exe" run
// through the command processor is the stand-in, and the object chooses what it prints, how it
// ends, and reads back the command line it got.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/standins/powershell/environment_lines.h"
#include "tests/support/temp_dir.h"

// One environment variable of this process, set (or, given no value, removed) for the object's
// lifetime and then restored exactly, including to "absent".
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : name_(name), previous_(Read(name)) {
        Set(value);
    }
    ~ScopedEnvironment() { Set(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::optional<std::string>& value) {
        SetEnvironmentVariableA(name_.c_str(), value ? value->c_str() : nullptr);
    }

    static std::optional<std::string> Read(const char* name) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
        if (size == 0) {
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                            : std::optional<std::string>("");
        }
        std::string value(size, '\0');
        value.resize(GetEnvironmentVariableA(name, value.data(), size));
        return value;
    }

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The folder the build puts the stand-in in: "standins" beside the running test program.
inline std::string StandInFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return (std::filesystem::path(std::string(path, length)).parent_path() / "standins").string();
}

class PowerShellStandIn {
  public:
    PowerShellStandIn()
        : path_("PATH", StandInFolder() + ";" + ScopedEnvironment::Read("PATH").value_or("")),
          lines_("UART_PNP_LINES", folder_.Write("lines", "")),
          args_("UART_PNP_ARGS", (folder_.path() / "args").string()),
          environment_("UART_PNP_ENV", (folder_.path() / "environment").string()),
          exit_("UART_PNP_EXIT", "0") {}

    // What the following runs print, one line each (CR LF on the pipe), and their exit status.
    // Forgets the command line and environment of earlier runs.
    void Answer(const std::vector<std::string>& lines, int exitStatus = 0) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        folder_.Write("lines", text);
        exit_.Set(std::to_string(exitStatus));
        std::filesystem::remove(folder_.path() / "args");
        std::filesystem::remove(folder_.path() / "environment");
    }

    // The command line of the latest run since the last Answer; empty when it has not run.
    std::optional<std::string> ReceivedCommandLine() const { return readBack("args"); }

    // The environment of the latest run since the last Answer, as EnvironmentLines gives it;
    // empty when it has not run.
    std::optional<std::string> ReceivedEnvironment() const { return readBack("environment"); }

  private:
    std::optional<std::string> readBack(const char* name) const {
        std::ifstream file(folder_.path() / name, std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    TempDir folder_;
    ScopedEnvironment path_;
    ScopedEnvironment lines_;
    ScopedEnvironment args_;
    ScopedEnvironment environment_;
    ScopedEnvironment exit_;
};
