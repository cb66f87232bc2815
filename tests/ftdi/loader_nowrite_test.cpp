// The loader and the probe in a program whose folder holds a converter library without
// FT_Write.
#include <gtest/gtest.h>

#include "host/cli_parser.h"
#include "serial/ftdi.h"
#include "tests/ftdi/ftdi_pointers.h"
#include "tests/standins/ftd2xx/standin.h"

namespace {

// A library lacking one entry point makes the load answer false, yet it stays mapped with the
// other pointers set. The caller therefore still has a reference to give back, through
// ftdiUnloadLibrary or through the port's Close.
TEST(LoaderWithoutFtWrite, LoadFailsWithTenPointersSetAndKeepsTheLibrary) {
    markEntryPointers();
    EXPECT_FALSE(ftdiOpenDriver());
    ASSERT_TRUE(ftd2xxMapped());
    for (EntryPointer& pointer : entryPointers()) {
        EXPECT_EQ(pointer.value(), exportedAddress(pointer.name)) << pointer.name;
        // The missing entry is written as null over its mark, not skipped.
        EXPECT_EQ(pointer.value() == 0, pointer.name == "FT_Write") << pointer.name;
    }
    EXPECT_TRUE(ftdiUnloadLibrary());
    EXPECT_FALSE(ftd2xxMapped());
}

TEST(FtdiPortWithoutFtWrite, ProbeFailsAtTheLoadAndCloseReleasesTheLibrary) {
    Ftd2xxStandin standin;
    ASSERT_TRUE(standin.loaded());
    standin.attach({3});
    pugg::Kernel kernel;
    const char* words[] = {"sbl", "-p", "com3"};
    ASSERT_TRUE(addCommandLineParser(kernel)->Parse(3, words));

    FtdiPort port;
    EXPECT_FALSE(port.CheckValid(kernel));
    // A matching converter is attached, but the probe ends before it lists any devices.
    EXPECT_EQ(standin.log(), std::vector<std::string>{});
    standin.release();
    EXPECT_TRUE(ftd2xxMapped());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(ftd2xxMapped());
}

}  // namespace
