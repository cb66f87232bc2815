// The loader's eleven entry-point pointers as one table, so tests can set and compare them all.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/ftdiLoadlib.h"

struct EntryPointer {
    std::string name;
    std::function<uintptr_t()> value;
    std::function<void(uintptr_t)> assign;
};

template <class Function>
EntryPointer entryPointer(const char* name, Function& pointer) {
    return {name, [&pointer] { return reinterpret_cast<uintptr_t>(pointer); },
            [&pointer](uintptr_t value) { pointer = reinterpret_cast<Function>(value); }};
}

// In the order the loader looks them up.
inline std::vector<EntryPointer> entryPointers() {
    using namespace ftdi;
    return {
        entryPointer("FT_CreateDeviceInfoList", FT_CreateDeviceInfoList),
        entryPointer("FT_Open", FT_Open),
        entryPointer("FT_GetComPortNumber", FT_GetComPortNumber),
        entryPointer("FT_Close", FT_Close),
        entryPointer("FT_SetLatencyTimer", FT_SetLatencyTimer),
        entryPointer("FT_SetDataCharacteristics", FT_SetDataCharacteristics),
        entryPointer("FT_SetBaudRate", FT_SetBaudRate),
        entryPointer("FT_SetTimeouts", FT_SetTimeouts),
        entryPointer("FT_Purge", FT_Purge),
        entryPointer("FT_Read", FT_Read),
        entryPointer("FT_Write", FT_Write),
    };
}

// Gives every pointer a distinct value that no load could produce.
inline void markEntryPointers() {
    uintptr_t mark = 0x10;
    for (EntryPointer& pointer : entryPointers()) {
        pointer.assign(mark++);
    }
}

inline bool entryPointersMarked() {
    uintptr_t mark = 0x10;
    for (EntryPointer& pointer : entryPointers()) {
        if (pointer.value() != mark++) {
            return false;
        }
    }
    return true;
}

// The address the mapped ftd2xx.dll exports under the name; 0 when it has none.
inline uintptr_t exportedAddress(const std::string& name) {
    return reinterpret_cast<uintptr_t>(
        GetProcAddress(GetModuleHandleA("ftd2xx.dll"), name.c_str()));
}
