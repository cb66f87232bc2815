// Test build only: what the Win32 seam does and what it saw. Tests arm the faults, run the
// port, then read the calls.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

namespace seam {

struct Faults {
    bool openRefused = false;     // CreateFileA fails as for a port in use
    int getStateFailsAtCall = 0;  // 1-based; 0: never
    int setStateFailsAtCall = 0;
    bool setTimeoutsFails = false;
    bool purgeFails = false;
    DWORD writeChunk = 0;  // at most this many bytes per WriteFile; 0: no limit
    int writeFailsAtCall = 0;
    bool writeTakesNothing = false;  // WriteFile succeeds without taking a byte
    DWORD readChunk = 0;             // at most this many bytes per ReadFile; 0: no limit
    int readFailsAtCall = 0;
};

struct Calls {
    std::vector<HANDLE> opened;
    std::vector<HANDLE> closed;
    int getState = 0;
    std::vector<DCB> setState;
    std::vector<std::pair<HANDLE, COMMTIMEOUTS>> setTimeouts;
    std::vector<DWORD> purges;
    int writes = 0;
    int reads = 0;
};

extern Faults faults;
extern Calls calls;

// Disarms every fault and forgets the calls.
void reset();

}  // namespace seam
