// The host's command-line parser and its registration in the plug-in kernel.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link/cliparser.h"
#include "plugin/kernel.h"

// One option the parser accepts: "-KEY VALUE" when it takes a value, "-KEY" otherwise, with
// what a tool's help and usage messages say of it.
struct OptionSpec {
    std::string key;
    bool takesValue;
    // The value as the help shows it, e.g. "FILE" or "all|minimal"; empty for a flag.
    std::string value = {};
    // What the option does, as one sentence of the help.
    std::string help = {};
    // The options asking for a job that this one modifies, e.g. {"xsend"} for -1k; empty when
    // it asks for a job itself or modifies each of its job's.
    std::vector<std::string> goesWith = {};
};

// The eighteen keys of the host vocabulary (common/cliparams.h): t a f addr size i p boot take
// a value; b v h s noack noverify xosc fgeneric ping dcd are flags.
std::vector<OptionSpec> hostOptions();

// Reads "-KEY VALUE" and "-KEY" words after the program name (argv[0], skipped). Each Parse
// starts afresh; an option given twice keeps its later value. Parse answers false, keeping no
// option, with a one-line Error() for an unknown option, a missing value (the option is the
// last word, or the next word is itself a known option) or a stray word.
class CommandLineParser : public ICliParser {
  public:
    explicit CommandLineParser(std::vector<OptionSpec> options);

    bool Parse(int argc, const char* const argv[]) override;
    bool IsOptionSet(std::string key) override;
    // Empty after a successful Parse, and before the first.
    std::string Error() const override;
    // The option's value; empty for a flag or an option not given.
    std::string GetOptionValue(std::string key) override;

  private:
    const OptionSpec* find(const std::string& word) const;
    bool fail(std::string message);

    std::vector<OptionSpec> options_;
    std::map<std::string, std::string> given_;
    std::string error_;
};

// Files a pugg::IFactory<ICliParser, pugg::Kernel&> named "cliparser" under the server
// "cliparser" (creating the server, minimum version 0, when absent); its getInstance answers
// one CommandLineParser built with `options`, owned by the factory and so by the kernel.
// Answers that parser, ready for Parse, or null when the kernel refuses the factory (a server
// that demands a version above 1).
ICliParser* addCommandLineParser(pugg::Kernel& kernel,
                                 std::vector<OptionSpec> options = hostOptions());
