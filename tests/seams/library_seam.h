// Test build only: force-included into the converter library's loader so that its
// LoadLibraryExA goes through the seam, which records each load and forwards it to Windows
// unless a test has armed the refusal of the safe search flag (library_seam_control.h).
#pragma once

#include "tests/seams/library_seam_control.h"

namespace seam {

HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);

}  // namespace seam

#define LoadLibraryExA seam::LoadLibraryExA
