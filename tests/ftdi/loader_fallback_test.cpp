// The loader where the safe search flag is refused, in a program whose folder holds the
// complete converter library.
#include <gtest/gtest.h>

#include "tests/ftdi/ftdi_pointers.h"
#include "tests/ftdi/refused_safe_search.h"

namespace {

// With the flag refused, the loader tries the default directories first and then the program's
// folder by full path; with it accepted, the first load is enough. Both tests compare the whole
// list of loads tried, which the fixture resets around each test.
TEST_F(RefusedSafeSearch, CopyBesideTheProgramLoadsByItsFullPath) {
    ASSERT_TRUE(SetCurrentDirectoryA(systemDirectory().c_str()));
    ASSERT_TRUE(ftdiOpenDriver());
    EXPECT_EQ(ftd2xxPath(), programDirectory() + "ftd2xx.dll");
    for (EntryPointer& pointer : entryPointers()) {
        EXPECT_NE(pointer.value(), 0u) << pointer.name;
        EXPECT_EQ(pointer.value(), exportedAddress(pointer.name)) << pointer.name;
    }
    EXPECT_EQ(loadsTried(),
              (std::vector<std::string>{refusedSafeLoad, byFullPath(programDirectory())}));
    EXPECT_TRUE(ftdiCloseDriver());
    EXPECT_FALSE(ftd2xxMapped());
}

TEST_F(RefusedSafeSearch, AcceptedFlagNeedsNoFullPath) {
    // Undoes the refusal set in SetUp, and must come before the load.
    seam::safeSearchRefused = false;
    ASSERT_TRUE(ftdiOpenDriver());
    EXPECT_EQ(loadsTried(), std::vector<std::string>{"ftd2xx [default dirs]"});
    EXPECT_TRUE(ftdiCloseDriver());
    EXPECT_FALSE(ftd2xxMapped());
}

}  // namespace
