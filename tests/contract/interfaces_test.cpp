// The defaults of the shared link-driver declarations and the exception types.
#include <gtest/gtest.h>

#include <cstring>

#include "common/sblexceptions.h"
#include "link/icomport.h"
#include "tests/support/bare_port.h"

namespace {

// Pins the behaviour a bare port shows through the link-driver interface, and the code and text
// each exception carries. Every driver test builds its own BarePort, changes it through a setter
// or a public field and reads it back through the getters, so the tests share no state and need no
// order. The exception tests check codes by number and texts by content.
TEST(LinkDriverDefaults, NewDriverIsEmpty) {
    BarePort port;
    EXPECT_EQ(port.GetName(), "");
    EXPECT_EQ(port.GetOptions(), "");
    EXPECT_FALSE(port.IsServer());
    EXPECT_EQ(port.Query(&port), nullptr);
    EXPECT_EQ(port.GetUserBaudrate(), 0u);
    EXPECT_EQ(port.logger, nullptr);
}

TEST(LinkDriverDefaults, SetTimeoutStoresAnyValue) {
    BarePort port;
    for (uint32_t t : {0u, 1u, 4294967295u}) {
        // The qualified name skips virtual dispatch, so ILinkDriver's own SetTimeout runs even if
        // the port's class overrides it.
        EXPECT_TRUE(port.ILinkDriver::SetTimeout(t));
        EXPECT_EQ(port.GetTimeout(), t);
    }
}

TEST(LinkDriverDefaults, SetUserBaudrateStoresAnyValueUnchecked) {
    BarePort port;
    for (uint32_t rate : {0u, 9600u, 4294967295u}) {
        EXPECT_EQ(port.SetUserBaudrate(rate), rate);
        EXPECT_EQ(port.GetUserBaudrate(), rate);
    }
}

TEST(LinkDriverDefaults, GettersAnswerCopies) {
    BarePort port;
    port.name = "COM7";
    port.options = "115200";
    // The append lands on a temporary. A getter returning a reference would turn the stored name
    // into "COM7x".
    port.GetName() += "x";
    port.GetOptions().clear();
    EXPECT_EQ(port.GetName(), "COM7");
    EXPECT_EQ(port.GetOptions(), "115200");
}

TEST(LinkDriverDefaults, LaunchAndExecuteServersDoesNothing) {
    BarePort port;
    port.name = "COM7";
    EXPECT_NO_THROW(port.LaunchAndExecuteServers("anything"));
    EXPECT_NO_THROW(port.LaunchAndExecuteServers(""));
    EXPECT_EQ(port.GetName(), "COM7");
}

TEST(LinkDriverDefaults, ServerNameIsLink) {
    EXPECT_EQ(ILinkDriver::serverName(), "link");
}

TEST(Exceptions, CodesAndTexts) {
    EXPECT_EQ(SblException().GetLastErrorCode(), SBL_FAILURE);
    EXPECT_EQ(SblException(SBL_PLUGIN_NOT_FOUND).GetLastErrorCode(), SBL_PLUGIN_NOT_FOUND);
    // The numbers themselves are pinned here, so renumbering the codes fails this test even when
    // the names stay.
    EXPECT_EQ(static_cast<int>(SBL_INVALID_ARGUMENT), 1);
    EXPECT_EQ(static_cast<int>(SBL_NO_RESPONSE), 3);
    EXPECT_EQ(static_cast<int>(SBL_FAILURE), 4);
    EXPECT_EQ(static_cast<int>(SBL_PLUGIN_NOT_FOUND), 5);
    EXPECT_STREQ(SblException().what(), std::exception().what());
}

TEST(Exceptions, ResponseExceptionIsCaughtAsSblException) {
    try {
        throw ResponseException();
    } catch (SblException& e) {
        // Catching by reference avoids slicing, so what() answers the text of the thrown
        // ResponseException.
        EXPECT_EQ(e.GetLastErrorCode(), SBL_NO_RESPONSE);
        EXPECT_STREQ(e.what(), "Failure to establish communication with target device.\n");
        return;
    }
    FAIL() << "not caught as SblException";
}

}  // namespace
