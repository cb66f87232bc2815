// The host's name constants and option keys.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/cliparams.h"
#include "common/names.h"

namespace {

TEST(Vocabulary, OptionKeys) {
    const std::vector<std::pair<const std::string*, const char*>> keys = {
        {&CLI_TARGET, "t"},
        {&CLI_ALGO, "a"},
        {&CLI_FILE, "f"},
        {&CLI_ADDRESS, "addr"},
        {&CLI_SIZE, "size"},
        {&CLI_BINARY, "b"},
        {&CLI_INTERFACE, "i"},
        {&CLI_PARAMS, "p"},
        {&CLI_VERSION, "v"},
        {&CLI_HELP, "h"},
        {&CLI_SECURED, "s"},
        {&CLI_NOACK, "noack"},
        {&CLI_NOVERIFY, "noverify"},
        {&CLI_XOSC, "xosc"},
        {&CLI_GENERIC, "fgeneric"},
        {&CLI_BOOTSTRAP_FILE, "boot"},
        {&CLI_PING, "ping"},
        {&CLI_DCD, "dcd"},
    };
    for (const auto& key : keys) {
        EXPECT_EQ(*key.first, key.second);
    }
}

TEST(Vocabulary, NamesUsedByThePlugin) {
    EXPECT_STREQ(NameServerLink, "link");
    EXPECT_STREQ(NameLinkUart, "uart");
    EXPECT_STREQ(NameFileLinkUart, "uart");
    EXPECT_STREQ(NameServerCliParser, "cliparser");
    EXPECT_STREQ(NameCliParser, "cliparser");
    EXPECT_STREQ(NameFileCliParser, "cliparser");
}

TEST(Vocabulary, FileStemsAndDriverNamesDiffer) {
    const std::vector<std::pair<const char*, const char*>> names = {
        {NameFileProtocolV, "v"},
        {NameFileProtocolS, "s"},
        {NameFileProtocolG, "g"},
        {NameFileProtocolN, "n"},
        {NameProtocolV, "brprotocolv"},
        {NameProtocolS, "brprotocols"},
        {NameProtocolG, "brprotocolg"},
        {NameProtocolN, "brprotocoln"},
        {NameProtocolSecured, "brprotocolsecured"},
        {NameFileBspBR, "bsp"},
        {NameServerBspBR, "brbsp"},
        {NameBspBR, "brbsp"},
        {NameAdapterLinkUartLL, "adapteruartll"},
        {NameServerManagerSBL, "sblmanager"},
        {NameFileLinkCanKvaser, "kvaser"},
        {NameLinkDts, "dts"},
    };
    for (const auto& name : names) {
        EXPECT_STREQ(name.first, name.second);
    }
}

}  // namespace
