#include "serial/ftdiLoadlib.h"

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

}  // namespace

bool ftdiLoadLibrary(const char* name) {
    // The default directories are the program's and the system's: a library planted in the
    // current directory is not picked up.
    HMODULE loaded = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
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
