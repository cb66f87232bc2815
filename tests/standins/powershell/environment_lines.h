// The environment of the running process as text, one NAME=VALUE line per variable, in the
// order of its environment block: what the powershell.exe stand-in records and what the tests
// compare it, and the host's own environment, with.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

inline std::string EnvironmentLines() {
    std::string lines;
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
        lines.append(entry).append("\n");
    }
    FreeEnvironmentStringsA(block);
    return lines;
}
