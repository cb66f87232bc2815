// The loader in a program whose folder holds the complete converter library.
#include <windows.h>

#include <gtest/gtest.h>

#include "serial/ftdiLoadlib.h"
#include "tests/ftdi/ftdi_pointers.h"
#include "tests/standins/ftd2xx/standin.h"

namespace {

// The loader holds at most one reference to the library, however its loads and unloads are
// ordered, and a successful load points every entry at the mapped copy. The library is shared by
// the whole process, so each test ends with it unmapped.
void expectPointersAtTheMappedLibrary() {
    for (EntryPointer& pointer : entryPointers()) {
        EXPECT_NE(pointer.value(), 0u) << pointer.name;
        EXPECT_EQ(pointer.value(), exportedAddress(pointer.name)) << pointer.name;
    }
}

TEST(Loader, TakesTheCopyBesideTheProgramWhateverTheCurrentDirectory) {
    char system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(system));
    ASSERT_TRUE(ftdiOpenDriver());
    EXPECT_EQ(ftd2xxPath(), programDirectory() + "ftd2xx.dll");
    expectPointersAtTheMappedLibrary();
    EXPECT_TRUE(ftdiCloseDriver());
    EXPECT_FALSE(ftd2xxMapped());
}

TEST(Loader, SecondUnloadReleasesNothing) {
    Ftd2xxStandin hold;  // one reference besides the loader's
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    EXPECT_TRUE(ftdiUnloadLibrary());
    EXPECT_TRUE(ftdiUnloadLibrary());
    EXPECT_TRUE(ftd2xxMapped()) << "the second unload released a reference it did not hold";
    hold.release();
    EXPECT_FALSE(ftd2xxMapped());
}

TEST(Loader, LoadAfterUnloadRewritesEveryPointer) {
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    ASSERT_TRUE(ftdiUnloadLibrary());
    // Without the marks, pointers left over from the first load could pass for fresh ones if the
    // library is mapped at the same address again.
    markEntryPointers();
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    expectPointersAtTheMappedLibrary();
    EXPECT_TRUE(ftdiUnloadLibrary());
    EXPECT_FALSE(ftd2xxMapped());
}

TEST(Loader, LoadWhileLoadedKeepsOneReference) {
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    expectPointersAtTheMappedLibrary();
    // Windows counts loads per module, so a single unload unmaps the library only if the second
    // load left no extra reference.
    EXPECT_TRUE(ftdiUnloadLibrary());
    EXPECT_FALSE(ftd2xxMapped());
}

TEST(Loader, FailedLoadReleasesTheEarlierLibraryAndLeavesThePointers) {
    ASSERT_TRUE(ftdiLoadLibrary("ftd2xx"));
    markEntryPointers();
    // The earlier library is given up even though nothing replaces it.
    EXPECT_FALSE(ftdiLoadLibrary("ftd2xx_absent"));
    EXPECT_TRUE(entryPointersMarked());
    EXPECT_FALSE(ftd2xxMapped());
}

}  // namespace
