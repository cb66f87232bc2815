// The library-loading seam's state and its forwarding to the real LoadLibraryExA. This unit
// is not force-included, so the name below is the real one.
#include "tests/seams/library_seam_control.h"

namespace seam {

bool safeSearchRefused = false;
std::vector<LibraryLoad> libraryLoads;

void resetLibrarySeam() {
    safeSearchRefused = false;
    libraryLoads.clear();
}

HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    libraryLoads.push_back({name, flags});
    if (safeSearchRefused && (flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ::LoadLibraryExA(name, file, flags);
}

}  // namespace seam
