// The kernel's filing and lookup rules, the UART factory's single instance and the way
// plug-in code reaches the host's command-line parser, in one process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/sblexceptions.h"
#include "link/cliparser.h"
#include "plugin/kernel.h"
#include "plugin/manager.h"

namespace {

// Exercises a plugin kernel directly: drivers are offered to named servers, looked up by server
// and name, and destroyed along with the kernel that holds them. A driver that reports its own
// destruction makes ownership visible. The later cases move from the kernel to what is filed in
// it: the link driver factory, whose product is shared by the whole process, and the parser
// lookup, which turns a missing entry into an exception. Drivers the kernel accepts are made with
// new, because it deletes them; those it refuses stay with the test.
struct TestDriver : pugg::Driver {
    TestDriver(const char* server, const char* name, int version)
        : pugg::Driver(server, name, version) {}
    ~TestDriver() override { *destroyed = true; }
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);
};

// Gives each test a fresh kernel with a single server, "link", whose minimum driver version is 2:
// version 1 is refused, while 2 and 7 are accepted.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override { kernel.add_server("link", 2); }
    pugg::Kernel kernel;
};

TEST_F(KernelTest, RefusesNullDriversAbsentServersAndOldVersions) {
    EXPECT_FALSE(kernel.add_driver(nullptr));
    // These two can live on the stack only because both are refused; a kernel that filed one would
    // later delete an object that was never allocated with new.
    TestDriver elsewhere("ethernet", "eth", 5);
    TestDriver tooOld("link", "old", 1);
    EXPECT_FALSE(kernel.add_driver(&elsewhere));
    EXPECT_FALSE(kernel.add_driver(&tooOld));
    // The refused "ethernet" driver must not bring a server of that name into being, so the count
    // stays at one.
    EXPECT_EQ(kernel.servers.size(), 1u);
    EXPECT_TRUE(kernel._get_server("link")->drivers().empty());
}

TEST_F(KernelTest, NewestRegistrationWinsAndTheOlderDriverSurvives) {
    auto* first = new TestDriver("link", "uart", 2);
    auto* second = new TestDriver("link", "uart", 7);
    // The flag is copied out before the second registration, so it can still be read if the kernel
    // were to destroy the first driver when replacing it.
    std::shared_ptr<bool> firstDestroyed = first->destroyed;
    EXPECT_TRUE(kernel.add_driver(first));
    EXPECT_TRUE(kernel.add_driver(second));
    EXPECT_EQ(kernel.get_driver<TestDriver>("link", "uart"), second);
    EXPECT_FALSE(*firstDestroyed);
    delete first;  // no longer filed, so still ours
}

// Guards against lookups that index a map directly, which would add an empty entry for each
// unknown name. The counts are therefore checked after all the lookups.
TEST_F(KernelTest, LookupsOfAbsentEntriesInsertNothing) {
    EXPECT_EQ(kernel.get_driver<TestDriver>("nowhere", "uart"), nullptr);
    EXPECT_EQ(kernel.get_driver<TestDriver>("link", "absent"), nullptr);
    EXPECT_EQ(kernel._get_server("nowhere"), nullptr);
    EXPECT_EQ(kernel.servers.size(), 1u);
    EXPECT_TRUE(kernel._get_server("link")->drivers().empty());
}

TEST_F(KernelTest, DestroysTheDriversItHolds) {
    std::shared_ptr<bool> destroyed;
    {
        // The inner block ends this kernel's life before the flag is checked; the shared flag
        // outlives both the kernel and the driver.
        pugg::Kernel scoped;
        scoped.add_server("link", 0);
        auto* driver = new TestDriver("link", "uart", 2);
        destroyed = driver->destroyed;
        ASSERT_TRUE(scoped.add_driver(driver));
    }
    EXPECT_TRUE(*destroyed);
}

TEST_F(KernelTest, SecondServerOfTheSameNameIsRefused) {
    // The refused call asks for minimum 0, so a minimum that still reads 2 shows that the existing
    // server was not altered.
    EXPECT_FALSE(kernel.add_server("link", 0));
    EXPECT_EQ(kernel._get_server("link")->min_driver_version(), 2);
}

TEST(UartFactory, IdentityAndSingleInstance) {
    pugg::Kernel kernel;
    UartManager::Factory factory;
    EXPECT_EQ(factory.server_name(), "link");
    EXPECT_EQ(factory.name(), "uart");
    EXPECT_EQ(factory.version(), 2);
    ILinkDriver* instance = factory.getInstance(kernel);
    // The instance belongs to the process and not to a factory object, so a second factory hands
    // out the same pointer.
    UartManager::Factory another;
    EXPECT_EQ(another.getInstance(kernel), instance);
}

// A factory whose creation yields nothing.
struct FailingFactory : UartManager::Factory {
    ILinkDriver* create(pugg::Kernel&) override {
        ++creations;
        return nullptr;
    }
    // Compared with the attempt number: if a failed creation were remembered, the second attempt
    // would leave this at 1 and the case would exit with 2.
    int creations = 0;
};

// The instance is process-wide: once any case has made it, getInstance never creates again.
// So this case runs in a process of its own, one that has made no instance yet, and exits 0
// only when every check held there.
TEST(UartFactory, CreationYieldingNothingThrowsFailureAndIsRetried) {
    // Each exit status names the check that broke: 1 for no exception, 2 for a wrong status or
    // creation count, 3 for a working factory that still yields nothing.
    auto failsThenRetries = [] {
        pugg::Kernel kernel;
        FailingFactory factory;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                factory.getInstance(kernel);
                std::fprintf(stderr, "no exception at attempt %d\n", attempt);
                std::exit(1);
            } catch (SblException& e) {
                if (e.GetLastErrorCode() != SBL_FAILURE || factory.creations != attempt) {
                    std::fprintf(stderr, "status %d after %d creations at attempt %d\n",
                                 static_cast<int>(e.GetLastErrorCode()), factory.creations,
                                 attempt);
                    std::exit(2);
                }
            }
        }
        // Nothing was cached: a working factory now creates the instance.
        UartManager::Factory working;
        std::exit(working.getInstance(kernel) != nullptr ? 0 : 3);
    };
    EXPECT_EXIT(failsThenRetries(), testing::ExitedWithCode(0), "");
}

// A stand-in parser and its factory, filed the way the host files its own.
struct NullParser : ICliParser {
    bool Parse(int, const char* const[]) override { return true; }
    bool IsOptionSet(std::string) override { return false; }
    std::string Error() const override { return ""; }
    std::string GetOptionValue(std::string) override { return ""; }
};

// Hands out the address of its own member, so the parser lives exactly as long as the factory and
// callers must not delete it.
struct ParserFactory : pugg::IFactory<ICliParser, pugg::Kernel&> {
    ParserFactory() : pugg::IFactory<ICliParser, pugg::Kernel&>("cliparser", 1) {}
    ICliParser* create(pugg::Kernel&) override { return &parser; }
    ICliParser* getInstance(pugg::Kernel&) override { return &parser; }
    NullParser parser;
};

// Turns the outcome of a lookup into a value that can be compared; a value-initialised status
// means that nothing was thrown.
SBLSTATUS statusOfGetObject(pugg::Kernel& kernel) {
    try {
        ICliParser::GetObject(kernel, "cliparser");
    } catch (SblException& e) {
        return e.GetLastErrorCode();
    }
    return SBLSTATUS();
}

TEST(ParserLookup, MissingParserThrowsPluginNotFound) {
    pugg::Kernel withoutServer;
    EXPECT_EQ(statusOfGetObject(withoutServer), SBL_PLUGIN_NOT_FOUND);
    // The server exists here but holds no driver; callers get the same status as when the server
    // itself is absent.
    pugg::Kernel withoutDriver;
    withoutDriver.add_server("cliparser", 0);
    EXPECT_EQ(statusOfGetObject(withoutDriver), SBL_PLUGIN_NOT_FOUND);
}

TEST(ParserLookup, AnswersWhatTheParserFactoryHandsOut) {
    pugg::Kernel kernel;
    kernel.add_server("cliparser", 0);
    // The kernel owns the factory once it is accepted, yet the raw pointer stays usable because
    // the kernel lives to the end of the test.
    auto* factory = new ParserFactory();
    ASSERT_TRUE(kernel.add_driver(factory));
    EXPECT_EQ(ICliParser::serverName(), "cliparser");
    EXPECT_EQ(ICliParser::GetObject(kernel, "cliparser"), &factory->parser);
}

}  // namespace
