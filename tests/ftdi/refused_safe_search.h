// The loader built with the library-loading seam, on a system that refuses the safe search
// flag: what it loads, and every load it tried.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/ftdiLoadlib.h"
#include "tests/seams/library_seam_control.h"
#include "tests/standins/ftd2xx/standin.h"

// The system folder, with a trailing backslash.
inline std::string systemDirectory() {
    char path[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path, length) + "\\";
}

inline bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The loads tried so far, each as its name and how it was searched.
inline std::vector<std::string> loadsTried() {
    std::vector<std::string> loads;
    for (const seam::LibraryLoad& load : seam::libraryLoads) {
        const char* search = load.flags == LOAD_LIBRARY_SEARCH_DEFAULT_DIRS ? " [default dirs]"
                             : load.flags == LOAD_WITH_ALTERED_SEARCH_PATH  ? " [full path]"
                                                                            : " [other flags]";
        loads.push_back(load.name + search);
    }
    return loads;
}

inline std::string byFullPath(const std::string& folder) {
    return folder + "ftd2xx [full path]";
}

class RefusedSafeSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        seam::resetLibrarySeam();
        seam::safeSearchRefused = true;
    }
    void TearDown() override {
        ftdiUnloadLibrary();
        seam::resetLibrarySeam();
    }

    const std::string refusedSafeLoad = "ftd2xx [default dirs]";
};
