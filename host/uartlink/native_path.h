// Paths in the one form uartlink hands to every file call: wide (UTF-16) paths. What the user
// types arrives in the ANSI code page (the command line of a narrow main); a name a far end
// announced is kept in UTF-8 (received_name.h).
#pragma once

#include <filesystem>
#include <string>

// A path given on the command line, in the ANSI code page.
std::filesystem::path pathFromAnsi(const std::string& text);
// A name or path in UTF-8.
std::filesystem::path pathFromUtf8(const std::string& text);

// The path in the ANSI code page, for messages on the console ('?' for what it cannot show).
std::string ansiText(const std::filesystem::path& path);
// The path in UTF-8, as a header announces a name.
std::string utf8Text(const std::filesystem::path& path);
