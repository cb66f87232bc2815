// Test build only: what the library-loading seam does and what it saw. Tests arm the refusal,
// run the loader, then read the loads it tried.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace seam {

struct LibraryLoad {
    std::string name;
    DWORD flags;
};

// LoadLibraryExA refuses LOAD_LIBRARY_SEARCH_DEFAULT_DIRS with ERROR_INVALID_PARAMETER, as
// Vista and Windows 7 without update KB2533623 do.
extern bool safeSearchRefused;
// Every LoadLibraryExA the loader made, in order, refused ones included.
extern std::vector<LibraryLoad> libraryLoads;

// Accepts the flag again and forgets the loads.
void resetLibrarySeam();

}  // namespace seam
