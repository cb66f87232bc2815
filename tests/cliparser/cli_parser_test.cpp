// The host's command-line parser: the words it accepts and refuses, and how plug-ins reach it.
#include "host/cli_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/names.h"

namespace {

// Parses the words as a command line after the program name.
bool parse(ICliParser& parser, std::vector<const char*> words) {
    // The program name takes the place of argv[0]. No null pointer ends the array, so Parse has to
    // go by the count.
    words.insert(words.begin(), "sbl.exe");
    return parser.Parse(static_cast<int>(words.size()), words.data());
}

class HostParser : public ::testing::Test {
  protected:
    CommandLineParser parser{hostOptions()};
};

TEST_F(HostParser, ValuesAndFlags) {
    ASSERT_TRUE(parse(parser, {"-p", "com3,115k", "-v", "-addr", "0x100", "-noverify"}));
    EXPECT_EQ(parser.Error(), "");
    EXPECT_TRUE(parser.IsOptionSet("p"));
    EXPECT_EQ(parser.GetOptionValue("p"), "com3,115k");
    EXPECT_EQ(parser.GetOptionValue("addr"), "0x100");
    EXPECT_TRUE(parser.IsOptionSet("v"));
    // A flag has an empty value, just like an option that was not given, so only IsOptionSet tells
    // the two apart.
    EXPECT_EQ(parser.GetOptionValue("v"), "");
    EXPECT_TRUE(parser.IsOptionSet("noverify"));
    EXPECT_FALSE(parser.IsOptionSet("f"));
    EXPECT_EQ(parser.GetOptionValue("f"), "");
}

TEST_F(HostParser, EveryHostKeyIsAccepted) {
    for (const OptionSpec& option : hostOptions()) {
        // Named, so that the string outlives the pointer to it kept in words.
        const std::string word = "-" + option.key;
        std::vector<const char*> words = {word.c_str()};
        if (option.takesValue) {
            // An option that takes a value is refused without one, so it gets a dummy word.
            words.push_back("x");
        }
        ASSERT_TRUE(parse(parser, words)) << word << ": " << parser.Error();
        EXPECT_TRUE(parser.IsOptionSet(option.key));
        EXPECT_EQ(parser.GetOptionValue(option.key), option.takesValue ? "x" : "");
    }
}

TEST_F(HostParser, ValueTakingKeysOfTheHostVocabulary) {
    std::vector<std::string> withValue;
    std::vector<std::string> flags;
    for (const OptionSpec& option : hostOptions()) {
        (option.takesValue ? withValue : flags).push_back(option.key);
    }
    // The order counts as well: adding or moving an entry in hostOptions() means changing these
    // lists.
    EXPECT_EQ(withValue,
              (std::vector<std::string>{"t", "a", "f", "addr", "size", "i", "p", "boot"}));
    EXPECT_EQ(flags, (std::vector<std::string>{"b", "v", "h", "s", "noack", "noverify", "xosc",
                                               "fgeneric", "ping", "dcd"}));
}

TEST_F(HostParser, ValueIsTakenAsWritten) {
    // Spaces, commas and capitals stay as they are; splitting a port from its rate is not the
    // parser's work.
    ASSERT_TRUE(parse(parser, {"-p", " COM3 ,x", "-f", "-5"}));
    EXPECT_EQ(parser.GetOptionValue("p"), " COM3 ,x");
    EXPECT_EQ(parser.GetOptionValue("f"), "-5");  // not a known option, so a value
}

TEST_F(HostParser, LaterValueWins) {
    ASSERT_TRUE(parse(parser, {"-p", "com3", "-p", "com4"}));
    EXPECT_EQ(parser.GetOptionValue("p"), "com4");
}

TEST_F(HostParser, EmptyCommandLine) {
    // Only the program name, a count of 1, is a valid line: the parser itself demands no option.
    ASSERT_TRUE(parse(parser, {}));
    EXPECT_FALSE(parser.IsOptionSet("p"));
}

TEST_F(HostParser, MalformedLineIsRefusedWithOneLineAndKeepsNothing) {
    struct Malformed {
        std::vector<const char*> words;
        const char* error;
    };
    // Keys are case-sensitive and take exactly one dash, and a lone dash is an option with an
    // empty key. A known option is not accepted as a value, so "-p -v" lacks one, while a word
    // with no option before it is unexpected.
    const Malformed cases[] = {
        {{"-v", "-q"}, "unknown option -q"},
        {{"-P", "com3"}, "unknown option -P"},
        {{"--p", "com3"}, "unknown option --p"},
        {{"-"}, "unknown option -"},
        {{"-v", "-p"}, "option -p needs a value"},
        {{"-p", "-v"}, "option -p needs a value"},
        {{"-v", "com3"}, "unexpected word 'com3'"},
        {{"-p", "com3", "x"}, "unexpected word 'x'"},
        {{""}, "unexpected word ''"},
    };
    for (const Malformed& line : cases) {
        SCOPED_TRACE(line.error);
        // A good line first, so that p is set when the bad one comes. The refusal must then drop
        // both the older result and what the bad line had already given, such as -v ahead of -q.
        ASSERT_TRUE(parse(parser, {"-p", "com3"}));
        EXPECT_FALSE(parse(parser, line.words));
        EXPECT_EQ(parser.Error(), line.error);
        EXPECT_FALSE(parser.IsOptionSet("p"));
        EXPECT_FALSE(parser.IsOptionSet("v"));
    }
}

TEST_F(HostParser, SuccessClearsTheEarlierError) {
    ASSERT_FALSE(parse(parser, {"-q"}));
    ASSERT_TRUE(parse(parser, {"-v"}));
    EXPECT_EQ(parser.Error(), "");
}

TEST(ParserOptions, OwnTable) {
    CommandLineParser parser({{"port", true}, {"x", false}});
    ASSERT_TRUE(parse(parser, {"-port", "com9", "-x"}));
    EXPECT_EQ(parser.GetOptionValue("port"), "com9");
    // Keys must match in full: -p is not taken as short for -port.
    EXPECT_FALSE(parse(parser, {"-p", "com9"}));
}

TEST(ParserOptions, ARepeatingOptionKeepsEveryValueInOrder) {
    OptionSpec run{"run", true};
    run.repeats = true;
    CommandLineParser parser({run, {"x", true}});
    ASSERT_TRUE(parse(parser, {"-run", "a b", "-x", "1", "-run", "", "-x", "2", "-run", "c"}));
    EXPECT_EQ(valuesOf(parser.GetOptionValue("run"), parser.IsOptionSet("run")),
              (std::vector<std::string>{"a b", "", "c"}));
    EXPECT_EQ(parser.GetOptionValue("x"), "2");
    ASSERT_TRUE(parse(parser, {"-x", "1"}));
    EXPECT_TRUE(valuesOf(parser.GetOptionValue("run"), parser.IsOptionSet("run")).empty());
    ASSERT_TRUE(parse(parser, {"-run", "once"}));
    EXPECT_EQ(valuesOf(parser.GetOptionValue("run"), true), std::vector<std::string>{"once"});
}

TEST(ParserInKernel, ReachedThroughGetObject) {
    pugg::Kernel kernel;
    // Without a table of its own the parser knows -p, which is parsed below.
    ICliParser* parser = addCommandLineParser(kernel);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(ICliParser::GetObject(kernel, NameCliParser), parser);
    ASSERT_TRUE(parse(*parser, {"-p", "com3"}));
    // Values parsed through one pointer are seen through the other, as both lead to the same
    // parser.
    EXPECT_EQ(ICliParser::GetObject(kernel, NameCliParser)->GetOptionValue("p"), "com3");
}

TEST(ParserInKernel, FiledUnderAnExistingServer) {
    pugg::Kernel kernel;
    // The server exists before the parser is added, and that must not get in the way. Its version
    // 1 is one the parser satisfies.
    ASSERT_TRUE(kernel.add_server("cliparser", 1));
    ICliParser* parser = addCommandLineParser(kernel, {{"k", false}});
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(ICliParser::GetObject(kernel, "cliparser"), parser);
    EXPECT_TRUE(parse(*parser, {"-k"}));
}

TEST(ParserInKernel, RefusedByAServerDemandingANewerVersion) {
    pugg::Kernel kernel;
    // The same parser that a server of version 1 accepts is too old for this one. Adding it yields
    // a null pointer, and looking it up afterwards throws instead of returning null.
    ASSERT_TRUE(kernel.add_server("cliparser", 2));
    EXPECT_EQ(addCommandLineParser(kernel), nullptr);
    EXPECT_THROW(ICliParser::GetObject(kernel, "cliparser"), SblException);
}

TEST(ParserInKernel, CreateMakesAFreshParserOwnedByTheCaller) {
    pugg::Kernel kernel;
    ICliParser* instance = addCommandLineParser(kernel, {{"k", true}});
    using Factory = pugg::IFactory<ICliParser, pugg::Kernel&>;
    Factory* factory = kernel.get_driver<Factory>("cliparser", "cliparser");
    ASSERT_NE(factory, nullptr);
    // getInstance hands out the parser already filed in the kernel, whereas create below makes
    // another.
    EXPECT_EQ(factory->getInstance(kernel), instance);
    // The caller has to delete what create returns, hence the unique_ptr.
    std::unique_ptr<ICliParser> fresh(factory->create(kernel));
    EXPECT_NE(fresh.get(), instance);
    // The new parser knows the same table, where k takes a value, but its results are its own: the
    // filed parser still has no k.
    EXPECT_TRUE(parse(*fresh, {"-k", "v"}));
    EXPECT_FALSE(instance->IsOptionSet("k"));
}

}  // namespace
