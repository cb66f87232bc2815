// An FtdiPort beside the simulated converter library and a kernel with the host's real
// command-line parser, as the host would give a creator of the port.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "serial/ftdi.h"
#include "tests/standins/ftd2xx/standin.h"

class FtdiFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(standin.loaded()); }

    // Files the host's parser (once) and has it read the words as the command line.
    void commandLine(std::vector<const char*> words) {
        words.insert(words.begin(), "sbl.exe");
        if (parser == nullptr) {
            parser = addCommandLineParser(kernel);
        }
        ASSERT_NE(parser, nullptr);
        ASSERT_TRUE(parser->Parse(static_cast<int>(words.size()), words.data())) << parser->Error();
    }

    // Drops the test's hold on the library and checks that the port released its own: every
    // load was matched by an unload. The stand-in cannot be asked anything afterwards.
    void expectLibraryReleasedByClose() {
        standin.release();
        EXPECT_TRUE(ftd2xxMapped()) << "the port holds no library before Close";
        EXPECT_TRUE(port.Close());
        EXPECT_FALSE(ftd2xxMapped());
    }

    Ftd2xxStandin standin;
    pugg::Kernel kernel;
    ICliParser* parser = nullptr;
    FtdiPort port;
};
