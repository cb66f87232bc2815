// Test build only: force-included into the Win32 port's unit so that its calls of the
// communications API go through the seam. The seam forwards each call to Windows unless a test
// has armed a failure (seam_control.h), and records what the port passed.
#pragma once

#include "tests/seams/seam_control.h"

namespace seam {

HANDLE WINAPI CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
BOOL WINAPI CloseHandle(HANDLE);
BOOL WINAPI GetCommState(HANDLE, LPDCB);
BOOL WINAPI SetCommState(HANDLE, LPDCB);
BOOL WINAPI SetCommTimeouts(HANDLE, LPCOMMTIMEOUTS);
BOOL WINAPI PurgeComm(HANDLE, DWORD);
BOOL WINAPI WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

}  // namespace seam

#define CreateFileA seam::CreateFileA
#define CloseHandle seam::CloseHandle
#define GetCommState seam::GetCommState
#define SetCommState seam::SetCommState
#define SetCommTimeouts seam::SetCommTimeouts
#define PurgeComm seam::PurgeComm
#define WriteFile seam::WriteFile
#define ReadFile seam::ReadFile
