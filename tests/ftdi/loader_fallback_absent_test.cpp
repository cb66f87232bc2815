// The loader where the safe search flag is refused, in a program whose folder holds no
// converter library; a complete copy waits in the subfolder "planted".
#include <gtest/gtest.h>

#include "tests/ftdi/ftdi_pointers.h"
#include "tests/ftdi/refused_safe_search.h"

namespace {

class RefusedSafeSearchWithoutLibrary : public RefusedSafeSearch {
  protected:
    void SetUp() override {
        if (fileExists(systemDirectory() + "ftd2xx.dll")) {
            GTEST_SKIP() << "this system holds a converter library of its own";
        }
        RefusedSafeSearch::SetUp();
    }

    // Only the program's and the system folder, by full path, after the refused safe load.
    void expectOnlyTheSafePlacesTried() {
        EXPECT_EQ(loadsTried(),
                  (std::vector<std::string>{refusedSafeLoad, byFullPath(programDirectory()),
                                            byFullPath(systemDirectory())}));
    }
};

TEST_F(RefusedSafeSearchWithoutLibrary, CopyPlantedInTheCurrentDirectoryIsStillRefused) {
    const std::string planted = programDirectory() + "planted\\";
    ASSERT_TRUE(fileExists(planted + "ftd2xx.dll"));
    ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
    EXPECT_FALSE(ftdiOpenDriver());
    EXPECT_FALSE(ftd2xxMapped());
    expectOnlyTheSafePlacesTried();
}

TEST_F(RefusedSafeSearchWithoutLibrary, NoCopyAnywhereAnswersFalseAndLeavesThePointers) {
    markEntryPointers();
    EXPECT_FALSE(ftdiOpenDriver());
    EXPECT_FALSE(ftd2xxMapped());
    EXPECT_TRUE(entryPointersMarked());
    expectOnlyTheSafePlacesTried();
}

}  // namespace
