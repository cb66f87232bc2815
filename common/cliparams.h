// The keys of the host's command-line options, created when the library is loaded.
#pragma once

#include <string>

// Each name refers to one string object shared by every unit that includes it, holding the option
// without its dash: CLI_PARAMS is "p". Static initializers elsewhere in the same library may run
// before these strings are constructed.
extern const std::string& CLI_TARGET;
extern const std::string& CLI_ALGO;
extern const std::string& CLI_FILE;
extern const std::string& CLI_ADDRESS;
extern const std::string& CLI_SIZE;
extern const std::string& CLI_BINARY;
extern const std::string& CLI_INTERFACE;
extern const std::string& CLI_PARAMS;
extern const std::string& CLI_VERSION;
extern const std::string& CLI_HELP;
extern const std::string& CLI_SECURED;
extern const std::string& CLI_NOACK;
extern const std::string& CLI_NOVERIFY;
extern const std::string& CLI_XOSC;
extern const std::string& CLI_GENERIC;
extern const std::string& CLI_BOOTSTRAP_FILE;
extern const std::string& CLI_PING;
extern const std::string& CLI_DCD;
