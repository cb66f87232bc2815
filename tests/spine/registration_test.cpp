// Registration of the real libuart.dll into kernels built by the test, and the factory's
// single instance, as the host drives them.
#include <gtest/gtest.h>

#include "common/sblexceptions.h"
#include "tests/support/loaded_plugin.h"

namespace {

// Loads the built plugin library into kernels with different servers and minimum versions, and
// checks what its registration files there. The later cases take the filed factory and compare its
// two ways of handing out a driver: getInstance, which keeps answering one shared object, and
// create, which makes a separate object that the caller deletes. The last ones use the product as
// a serial port and check its initial state and that its exceptions can be caught on this side of
// the library boundary.
TEST(Registration, FilesUartFactoryUnderLinkAtVersionTwo) {
    // All three minimums are at or below the factory's version 2, with 2 itself as the boundary;
    // the next test takes 3, the first value that shuts it out.
    for (int minimum : {0, 1, 2}) {
        LoadedPlugin plugin(minimum);
        ASSERT_TRUE(plugin.loaded);
        LoadedPlugin::Factory* factory = plugin.factory();
        ASSERT_NE(factory, nullptr) << "minimum version " << minimum;
        EXPECT_EQ(factory->server_name(), "link");
        EXPECT_EQ(factory->name(), "uart");
        EXPECT_EQ(factory->version(), 2);
    }
}

TEST(Registration, MinimumVersionThreeFilesNothing) {
    LoadedPlugin plugin(3);
    // Loading still succeeds when the kernel turns the driver away, so a caller learns of the
    // refusal only by looking for the factory.
    ASSERT_TRUE(plugin.loaded);
    EXPECT_EQ(plugin.factory(), nullptr);
    EXPECT_TRUE(plugin.kernel._get_server("link")->drivers().empty());
}

TEST(Registration, KernelWithoutLinkServerFilesNothingAndThrowsNothing) {
    // A bare kernel is used because this case needs the "link" server to be absent.
    pugg::Kernel kernel;
    kernel.add_server("cliparser", 0);
    ASSERT_TRUE(kernel.load_plugin("libuart.dll"));
    // Registration must not create the server it misses, nor file its factory under the unrelated
    // one.
    EXPECT_EQ(kernel.servers.size(), 1u);
    EXPECT_TRUE(kernel._get_server("cliparser")->drivers().empty());
    EXPECT_EQ(kernel._get_server("link"), nullptr);
}

TEST(Registration, NamesAreComparedExactly) {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.kernel.get_driver<LoadedPlugin::Factory>("link", "UART"), nullptr);
    EXPECT_EQ(plugin.kernel.get_driver<LoadedPlugin::Factory>("LINK", "uart"), nullptr);
    // Counted after the lookups, so these also show that asking for a wrongly cased name leaves no
    // entry behind.
    EXPECT_EQ(plugin.kernel._get_server("link")->drivers().count("UART"), 0u);
    EXPECT_EQ(plugin.kernel.servers.count("LINK"), 0u);
}

TEST(Factory, GetInstanceAnswersOneObjectForEveryFactory) {
    LoadedPlugin first;
    ILinkDriver* instance = first.factory()->getInstance(first.kernel);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(first.factory()->getInstance(first.kernel), instance);

    // A second registration files a second factory object; it hands out the same driver.
    LoadedPlugin::Factory* before = first.factory();
    ASSERT_TRUE(first.kernel.load_plugin("libuart.dll"));
    LoadedPlugin::Factory* second = first.factory();
    // Must hold before the delete below: if both pointers were the same object, the kernel would
    // be left holding a destroyed factory.
    ASSERT_NE(second, before);
    // This kernel has no servers at all; the instance already exists, so the kernel passed in
    // makes no difference to the answer.
    pugg::Kernel otherKernel;
    EXPECT_EQ(second->getInstance(otherKernel), instance);
    delete before;  // replaced in the map, so no longer the kernel's to destroy
}

TEST(Factory, CreateMakesANewPortEachTime) {
    LoadedPlugin plugin;
    ILinkDriver* cached = plugin.factory()->getInstance(plugin.kernel);
    ILinkDriver* a = plugin.factory()->create(plugin.kernel);
    ILinkDriver* b = plugin.factory()->create(plugin.kernel);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, cached);
    // Checked after both creations, to show that create neither replaces nor resets the shared
    // instance.
    EXPECT_EQ(plugin.factory()->getInstance(plugin.kernel), cached);
    // Objects from create belong to the caller, whereas the cached one is shared by the process
    // and is left alone.
    delete a;
    delete b;
}

TEST(Factory, ProductIsANewClosedSerialPort) {
    LoadedPlugin plugin;
    IComPort* port = plugin.port();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetName(), "");
    EXPECT_EQ(port->GetOptions(), "");
    EXPECT_FALSE(port->IsServer());
    EXPECT_FALSE(port->IsLowLatency());
    EXPECT_EQ(port->GetUserBaudrate(), 0u);
    EXPECT_EQ(port->logger, nullptr);
    // A port that is not open refuses a rate, yet closing it counts as success.
    EXPECT_FALSE(port->SetBaudRate(115200));
    EXPECT_TRUE(port->Close());
}

TEST(Factory, PluginExceptionsReachTheHostAsSblException) {
    LoadedPlugin plugin;
    IComPort* port = plugin.port();
    try {
        port->SetOptions("9600");
        // Reached only if nothing was thrown; it records the failure and leaves the test at once.
        FAIL() << "9600 is not a supported rate";
    } catch (SblException& e) {
        EXPECT_EQ(e.GetLastErrorCode(), SBL_INVALID_ARGUMENT);
    }
    // The rejected text must not have been stored before it was checked.
    EXPECT_EQ(port->GetOptions(), "");
}

}  // namespace
