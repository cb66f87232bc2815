#include "serial/ftdiLoadlib.h"

#include <string>

namespace ftdi {

CreateDeviceInfoListFunction FT_CreateDeviceInfoList = nullptr;
OpenFunction FT_Open = nullptr;
GetComPortNumberFunction FT_GetComPortNumber = nullptr;
CloseFunction FT_Close = nullptr;
SetLatencyTimerFunction FT_SetLatencyTimer = nullptr;
SetDataCharacteristicsFunction FT_SetDataCharacteristics = nullptr;
SetBaudRateFunction FT_SetBaudRate = nullptr;
SetTimeoutsFunction FT_SetTimeouts = nullptr;
PurgeFunction FT_Purge = nullptr;
ReadFunction FT_Read = nullptr;
WriteFunction FT_Write = nullptr;

}  // namespace ftdi

namespace {

HMODULE ftdiDll = nullptr;

// Stores the entry point's address, null when the library lacks it; answers whether found.
template <class Function>
bool resolve(const char* name, Function& pointer) {
    pointer =
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(ftdiDll, name)));
    return pointer != nullptr;
}

// Looks up every entry point, also after one is missing.
bool resolveAll() {
    using namespace ftdi;
    bool found = resolve("FT_CreateDeviceInfoList", FT_CreateDeviceInfoList);
    found &= resolve("FT_Open", FT_Open);
    found &= resolve("FT_GetComPortNumber", FT_GetComPortNumber);
    found &= resolve("FT_Close", FT_Close);
    found &= resolve("FT_SetLatencyTimer", FT_SetLatencyTimer);
    found &= resolve("FT_SetDataCharacteristics", FT_SetDataCharacteristics);
    found &= resolve("FT_SetBaudRate", FT_SetBaudRate);
    found &= resolve("FT_SetTimeouts", FT_SetTimeouts);
    found &= resolve("FT_Purge", FT_Purge);
    found &= resolve("FT_Read", FT_Read);
    found &= resolve("FT_Write", FT_Write);
    return found;
}

// The folder of the running program, with a trailing backslash; empty when it cannot be told.
std::string programFolder() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

// The system folder, with a trailing backslash; empty when it cannot be told.
std::string systemFolder() {
    char path[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(path, length) + "\\";
}

// The same two places by full path, so that no search order (the current directory, PATH)
// takes part; a library's own dependencies are looked for beside it first.
HMODULE loadFromProgramOrSystemFolder(const char* name) {
    for (const std::string& folder : {programFolder(), systemFolder()}) {
        if (folder.empty()) {
            continue;
        }
        HMODULE module =
            LoadLibraryExA((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module != nullptr) {
            return module;
        }
    }
    return nullptr;
}

// The default directories are the program's and the system's: a library planted in the
// current directory is not picked up. Systems without the safe search (Vista, Windows 7
// without update KB2533623) refuse its flag as an invalid parameter; there the library is
// loaded by full path from those two folders instead.
HMODULE loadFromSafePlaces(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        module = loadFromProgramOrSystemFolder(name);
    }
    return module;
}

}  // namespace

bool ftdiLoadLibrary(const char* name) {
    HMODULE loaded = loadFromSafePlaces(name);
    ftdiUnloadLibrary();
    ftdiDll = loaded;
    return ftdiDll != nullptr && resolveAll();
}

bool ftdiUnloadLibrary() {
    if (ftdiDll != nullptr) {
        FreeLibrary(ftdiDll);
        ftdiDll = nullptr;
    }
    return true;
}

bool ftdiOpenDriver() {
    return ftdiLoadLibrary("ftd2xx");
}

bool ftdiCloseDriver() {
    return ftdiUnloadLibrary();
}
