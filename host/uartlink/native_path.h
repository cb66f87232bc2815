// Names in the one form uartlink keeps inside: UTF-8, whatever the ANSI code page. The command
// line is read in UTF-16 and turned into UTF-8; every file call gets the wide (UTF-16) path
// made of it; a name a far end announced is kept in UTF-8 too (received_name.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The words of the command line (the program's name first) in UTF-8, read in UTF-16
// (GetCommandLineW), so that every file name Windows allows arrives whole.
std::vector<std::string> commandLineWords();

// A name or path in UTF-8, as a file call takes it.
std::filesystem::path pathFromUtf8(const std::string& text);
// The path in UTF-8, as messages and the wire carry it.
std::string utf8Text(const std::filesystem::path& path);
// A text of the plug-in's (an adapter's description), which is in the ANSI code page, in UTF-8.
std::string utf8FromAnsi(const std::string& text);
