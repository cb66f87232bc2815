// One of uartlink's jobs (a load, a transfer, a flash): the options it owns, what the command
// line asks of it, and its run on the open port. main knows every job; a job knows only the
// tool's core and its own folder.
#pragma once

#include <string>
#include <vector>

#include "host/cli_parser.h"
#include "host/uartlink/port_setup.h"
#include "link/icomport.h"

class Job {
  public:
    virtual ~Job() = default;

    // Every option the job owns, as the parser takes them, each with its value and help as -h
    // shows them and, for a modifier of some of its starters only, the starters it goes with:
    // the help and the "goes with" refusals are made from these.
    virtual std::vector<OptionSpec> options() const = 0;
    // The keys among them that ask for the job, e.g. "ysend"; the others only modify it.
    virtual std::vector<std::string> starters() const = 0;
    // Reads what the command line asks of the job and everything it needs before the port
    // opens (the files to send are read here). Throws ToolFailure: usage for an option that
    // does not fit the job, image for a file that cannot be used.
    virtual void prepare(ICliParser& cli) = 0;
    // Sets the frame the job's far end expects when the port option names none.
    virtual void defaultFrame(PortSpec&) const {}
    // Runs the job on the open port; `console` says that standard output is a console. Prints
    // the verdict once it holds; throws ToolFailure with the code of the failure.
    virtual void run(IComPort& port, bool console) = 0;
};
