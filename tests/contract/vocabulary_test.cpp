// The host's name constants and option keys.
#include <gtest/gtest.h>

#include <string>

#include "common/cliparams.h"
#include "common/names.h"

namespace {

// Checks the spelling of the host's names and option keys against literals written out a second
// time here. The ENTRY macro turns each constant into a row holding its identifier, its current
// value and the expected text, and one loop compares the rows. A second, smaller test repeats the
// check for the plug-in's own names as plain C strings. Neither test changes anything, so they can
// run in any order.
struct Entry {
    const char* constant;
    // A std::string, so constants of C string type and of std::string type fit the same table.
    std::string text;
    const char* expected;
};

// The # operator takes the argument as written, so ENTRY(CLI_TARGET, "t") becomes { "CLI_TARGET",
// CLI_TARGET, "t" } and a failure can print the identifier.
#define ENTRY(constant, text) \
    { #constant, constant, text }

// Every name constant and option key with its text, in the order they are declared: file
// stems, server names, driver names, then the option keys. The table is made inside the test,
// after the option-key objects of the other unit have been created.
TEST(Vocabulary, EveryNameAndOptionKeyHasItsText) {
    // Texts need not be unique across groups: "v" is both a file stem and an option key, and so is
    // "s".
    const Entry vocabulary[] = {
        // Plug-in file stems.
        ENTRY(NameFileCliParser, "cliparser"),
        ENTRY(NameFileLinkManager, "linkmanager"),
        ENTRY(NameFileLinkUart, "uart"),
        ENTRY(NameFileLinkEth, "eth"),
        ENTRY(NameFileLinkDts, "dts"),
        ENTRY(NameFileLinkCanVector, "vector"),
        ENTRY(NameFileLinkCanIxxat, "ixxat"),
        ENTRY(NameFileLinkCanKvaser, "kvaser"),
        ENTRY(NameFileBspBR, "bsp"),
        ENTRY(NameFileAdapterBR, "adapter"),
        ENTRY(NameFileProtocolV, "v"),
        ENTRY(NameFileProtocolS, "s"),
        ENTRY(NameFileProtocolG, "g"),
        ENTRY(NameFileProtocolN, "n"),
        ENTRY(NameFileProtocolSecured, "secured"),
        ENTRY(NameFileManagerBR, "manager"),
        ENTRY(NameFileAdapterSBL, "sbladapter"),
        ENTRY(NameFileProtocolSBL, "sblprotocol"),
        ENTRY(NameFileManagerSBL, "sblmanager"),
        // Kernel server names.
        ENTRY(NameServerCliParser, "cliparser"),
        ENTRY(NameServerLink, "link"),
        ENTRY(NameServerLinkManager, "linkmanager"),
        ENTRY(NameServerBspBR, "brbsp"),
        ENTRY(NameServerAdapterBR, "bradapter"),
        ENTRY(NameServerProtocolBR, "brprotocol"),
        ENTRY(NameServerManagerBR, "brmanager"),
        ENTRY(NameServerAdapterSBL, "sbladapter"),
        ENTRY(NameServerProtocolSBL, "sblprotocol"),
        ENTRY(NameServerManagerSBL, "sblmanager"),
        // Driver names.
        ENTRY(NameCliParser, "cliparser"),
        ENTRY(NameLinkUart, "uart"),
        ENTRY(NameLinkManager, "linkmanager"),
        ENTRY(NameLinkCanVector, "vector"),
        ENTRY(NameLinkCanIxxat, "ixxat"),
        ENTRY(NameLinkCanKvaser, "kvaser"),
        ENTRY(NameLinkEth, "eth"),
        ENTRY(NameLinkDts, "dts"),
        ENTRY(NameAdapterLinkUart, "adapteruart"),
        ENTRY(NameAdapterLinkUartLL, "adapteruartll"),
        ENTRY(NameAdapterLinkCan, "adaptercan"),
        ENTRY(NameAdapterLinkEth, "adaptereth"),
        ENTRY(NameAdapterLinkDts, "adapterdts"),
        ENTRY(NameAdapterLinkCommon, "adaptercommon"),
        ENTRY(NameBspBR, "brbsp"),
        ENTRY(NameProtocolV, "brprotocolv"),
        ENTRY(NameProtocolS, "brprotocols"),
        ENTRY(NameProtocolG, "brprotocolg"),
        ENTRY(NameProtocolN, "brprotocoln"),
        ENTRY(NameProtocolSecured, "brprotocolsecured"),
        ENTRY(NameProtocolSBL, "sblprotocol"),
        ENTRY(NameManagerBR, "brmanager"),
        ENTRY(NameManagerSBL, "sblmanager"),
        // Command-line option keys.
        ENTRY(CLI_TARGET, "t"),
        ENTRY(CLI_ALGO, "a"),
        ENTRY(CLI_FILE, "f"),
        ENTRY(CLI_ADDRESS, "addr"),
        ENTRY(CLI_SIZE, "size"),
        ENTRY(CLI_BINARY, "b"),
        ENTRY(CLI_INTERFACE, "i"),
        ENTRY(CLI_PARAMS, "p"),
        ENTRY(CLI_VERSION, "v"),
        ENTRY(CLI_HELP, "h"),
        ENTRY(CLI_SECURED, "s"),
        ENTRY(CLI_NOACK, "noack"),
        ENTRY(CLI_NOVERIFY, "noverify"),
        ENTRY(CLI_XOSC, "xosc"),
        ENTRY(CLI_GENERIC, "fgeneric"),
        ENTRY(CLI_BOOTSTRAP_FILE, "boot"),
        ENTRY(CLI_PING, "ping"),
        ENTRY(CLI_DCD, "dcd"),
    };
    // Counts the rows at compile time: 19 file stems, 10 server names and 23 driver names make 52,
    // and the option keys add 18. Adding or dropping a row stops the build until the sum is
    // changed too.
    static_assert(sizeof vocabulary / sizeof vocabulary[0] == 52 + 18);
    for (const Entry& entry : vocabulary) {
        // Comparing a std::string with a C string compares characters, not addresses. EXPECT_EQ
        // lets the loop go on, so one run reports every wrong row.
        EXPECT_EQ(entry.text, entry.expected) << entry.constant;
    }
}

#undef ENTRY

// EXPECT_STREQ takes C strings, so this test also stops compiling if one of these six constants
// becomes a std::string.
TEST(Vocabulary, NamesUsedByThePlugin) {
    EXPECT_STREQ(NameServerLink, "link");
    EXPECT_STREQ(NameLinkUart, "uart");
    EXPECT_STREQ(NameFileLinkUart, "uart");
    EXPECT_STREQ(NameServerCliParser, "cliparser");
    EXPECT_STREQ(NameCliParser, "cliparser");
    EXPECT_STREQ(NameFileCliParser, "cliparser");
}

}  // namespace
