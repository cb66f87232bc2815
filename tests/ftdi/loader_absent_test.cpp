// The loader and the probe in a program whose folder holds no converter library. A complete
// copy waits in the subfolder "planted", to be made the current directory.
#include <windows.h>

#include <gtest/gtest.h>

#include "serial/ftdi.h"
#include "tests/ftdi/ftdi_pointers.h"
#include "tests/standins/ftd2xx/standin.h"

namespace {

TEST(LoaderWithoutLibrary, LoadFailsAndLeavesEveryPointer) {
    for (EntryPointer& pointer : entryPointers()) {
        EXPECT_EQ(pointer.value(), 0u) << pointer.name << " is set before any load";
    }
    markEntryPointers();
    EXPECT_FALSE(ftdiOpenDriver());
    EXPECT_FALSE(ftd2xxMapped());
    EXPECT_TRUE(entryPointersMarked());
    EXPECT_TRUE(ftdiCloseDriver());
}

TEST(LoaderWithoutLibrary, CopyPlantedInTheCurrentDirectoryIsNotLoaded) {
    ASSERT_TRUE(SetCurrentDirectoryA((programDirectory() + "planted").c_str()));
    EXPECT_FALSE(ftdiOpenDriver());
    EXPECT_FALSE(ftd2xxMapped());
    // The plain search takes the planted copy: what the loader refused was really there.
    HMODULE plain = LoadLibraryA("ftd2xx");
    EXPECT_NE(plain, nullptr);
    if (plain != nullptr) {
        FreeLibrary(plain);
    }
}

TEST(FtdiPortWithoutLibrary, ProbeAnswersFalseWithoutAskingForTheParser) {
    pugg::Kernel kernel;  // no parser filed: asking for one would throw
    FtdiPort port;
    EXPECT_FALSE(port.CheckValid(kernel));
    EXPECT_FALSE(port.Purge());
    EXPECT_TRUE(port.Close());
}

}  // namespace
