// uartlink's options by the job they belong to: the list the parser takes, the help that -h
// shows and which jobs each modifier goes with, all three from the jobs' own option
// descriptions, so that the help and the refusals say what the jobs take.
#pragma once

#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "link/cliparser.h"

// The options of one job, or of the tool itself.
struct OptionGroup {
    // The options that ask for the group's job, e.g. {"ysend", "xsend"}; a modifier without
    // goesWith of its own goes with all of them. Empty for the tool's own options, which go
    // with anything.
    std::vector<std::string> starters;
    std::vector<OptionSpec> options;
};

// "-a, -b or -c" of the keys {"a", "b", "c"} with `last` " or ".
std::string dashedList(const std::vector<std::string>& keys, const char* last);

class OptionTable {
  public:
    explicit OptionTable(std::vector<OptionGroup> groups) : groups_(std::move(groups)) {}

    // Every option once, in the order of the groups (jobs may share a modifier such as -go).
    std::vector<OptionSpec> parserOptions() const;
    // The options that ask for a job, in the order of the groups (each once: a group that
    // modifies another's jobs names their starters without holding them).
    std::vector<std::string> starters() const;
    // The starters the modifier `key` goes with, through every group that has it.
    std::vector<std::string> startersOf(const std::string& key) const;
    // Throws ToolFailure (usage), "-KEY goes with -a or -b", for the first modifier given that
    // does not go with `starter`, the starter given ("" for none).
    void refuseStrays(ICliParser& cli, const std::string& starter) const;
    // `header`, a synopsis line for each starter with every modifier it takes, each option with
    // its help (a modifier's saying which starters it goes with) and `footer`; no line is
    // longer than 80 columns.
    std::string help(const std::string& header, const std::string& footer) const;

  private:
    std::string synopsis(const OptionSpec& starter) const;
    std::string described(const OptionGroup& group, const OptionSpec& option) const;

    std::vector<OptionGroup> groups_;
};
