// Run-time binding to the FTDI D2XX converter library "ftd2xx": the library is loaded on
// demand, never linked, and its eleven entry points are reached through the pointers below.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ftdi {

// Every entry point answers a status: 0 for success, anything else for failure.
using Status = uint32_t;
// A device handed out by FT_Open: an opaque pointer-sized value.
using Handle = void*;

using CreateDeviceInfoListFunction = Status(WINAPI*)(uint32_t* deviceCount);
using OpenFunction = Status(WINAPI*)(int deviceIndex, Handle* device);
using GetComPortNumberFunction = Status(WINAPI*)(Handle device, int32_t* comPort);
using CloseFunction = Status(WINAPI*)(Handle device);
using SetLatencyTimerFunction = Status(WINAPI*)(Handle device, uint8_t milliseconds);
using SetDataCharacteristicsFunction = Status(WINAPI*)(Handle device, uint8_t wordLength,
                                                       uint8_t stopBits, uint8_t parity);
using SetBaudRateFunction = Status(WINAPI*)(Handle device, uint32_t rate);
using SetTimeoutsFunction = Status(WINAPI*)(Handle device, uint32_t readMilliseconds,
                                            uint32_t writeMilliseconds);
using PurgeFunction = Status(WINAPI*)(Handle device, uint32_t mask);
using ReadFunction = Status(WINAPI*)(Handle device, void* buffer, uint32_t wanted,
                                     uint32_t* delivered);
using WriteFunction = Status(WINAPI*)(Handle device, const void* data, uint32_t count,
                                      uint32_t* taken);

// The addresses found by the last load; null until then. A release leaves them as they are:
// call them only while a load that answered true is held.
extern CreateDeviceInfoListFunction FT_CreateDeviceInfoList;
extern OpenFunction FT_Open;
extern GetComPortNumberFunction FT_GetComPortNumber;
extern CloseFunction FT_Close;
extern SetLatencyTimerFunction FT_SetLatencyTimer;
extern SetDataCharacteristicsFunction FT_SetDataCharacteristics;
extern SetBaudRateFunction FT_SetBaudRate;
extern SetTimeoutsFunction FT_SetTimeouts;
extern PurgeFunction FT_Purge;
extern ReadFunction FT_Read;
extern WriteFunction FT_Write;

}  // namespace ftdi

// Loads the library from the program's directory or the system directories (never from the
// current directory or PATH; by full path where the system lacks the safe search) and looks up all
// eleven entry points, each pointer taking what was found, null included. A library held from an
// earlier load is released once the new load is done. Answers true when the library is loaded and
// every entry point was found; an incomplete library stays loaded until ftdiUnloadLibrary. A failed
// load leaves the pointers as they were.
bool ftdiLoadLibrary(const char* name);

// Releases the library when one is held; always true.
bool ftdiUnloadLibrary();

// ftdiLoadLibrary for the vendor's library, "ftd2xx".
bool ftdiOpenDriver();

// ftdiUnloadLibrary; always true.
bool ftdiCloseDriver();
