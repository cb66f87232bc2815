// The seam's state and its forwarding to the real Windows calls. This unit is not
// force-included, so the names below are the real ones.
#include <algorithm>

#include "tests/seams/seam_control.h"

namespace seam {

// Puts a wrapper between the port and each Win32 communications call it makes. A wrapper consults
// faults, then answers by itself or passes the call on through the global :: name, and leaves its
// trace in calls. Both objects are plain globals, so a test arms faults before it runs the port
// and reads calls afterwards.
Faults faults;
Calls calls;
namespace {

// A chunk of 0 sets no limit; otherwise the smaller wins: limited(100, 7) is 7, limited(2, 7) is
// 2.
DWORD limited(DWORD wanted, DWORD chunk) {
    return chunk == 0 ? wanted : std::min(wanted, chunk);
}
}  // namespace

// The call numbers restart too, so a fault armed for call 1 hits the next call after this.
void reset() {
    faults = Faults();
    calls = Calls();
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
    // A refused open never enters opened, whereas a real open that fails is recorded as
    // INVALID_HANDLE_VALUE.
    if (faults.openRefused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = ::CreateFileA(path, access, share, security, disposition, flags, templateFile);
    calls.opened.push_back(handle);
    return handle;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    calls.closed.push_back(handle);
    return ::CloseHandle(handle);
}

BOOL WINAPI GetCommState(HANDLE handle, LPDCB dcb) {
    if (++calls.getState == faults.getStateFailsAtCall) {
        return FALSE;
    }
    return ::GetCommState(handle, dcb);
}

BOOL WINAPI SetCommState(HANDLE handle, LPDCB dcb) {
    // Recorded before the refusal, so the size is this call's 1-based number and a refused DCB can
    // still be examined.
    calls.setState.push_back(*dcb);
    if (static_cast<int>(calls.setState.size()) == faults.setStateFailsAtCall) {
        return FALSE;
    }
    return ::SetCommState(handle, dcb);
}

BOOL WINAPI SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    calls.setTimeouts.emplace_back(handle, *timeouts);
    return faults.setTimeoutsFails ? FALSE : ::SetCommTimeouts(handle, timeouts);
}

BOOL WINAPI PurgeComm(HANDLE handle, DWORD flags) {
    calls.purges.push_back(flags);
    return faults.purgeFails ? FALSE : ::PurgeComm(handle, flags);
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    if (++calls.writes == faults.writeFailsAtCall) {
        return FALSE;
    }
    if (faults.writeTakesNothing) {
        *written = 0;
        return TRUE;
    }
    return ::WriteFile(handle, data, limited(count, faults.writeChunk), written, overlapped);
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID data, DWORD count, LPDWORD read,
                     LPOVERLAPPED overlapped) {
    if (++calls.reads == faults.readFailsAtCall) {
        return FALSE;
    }
    return ::ReadFile(handle, data, limited(count, faults.readChunk), read, overlapped);
}

}  // namespace seam
