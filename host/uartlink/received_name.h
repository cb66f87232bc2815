// What a file name announced by the far end may become on this machine: only a name, never a
// path, and never one that Windows would take for something other than a plain file.
#pragma once

#include <string>

// The last folder part of `announced` ("docs/a.txt" gives "a.txt") in `name`, or false with the
// reason in `why` for a name that is refused: absolute paths, drive letters, "..", characters
// that Windows file names cannot hold (control characters, < > : " | ? *), a trailing dot or
// blank, Windows device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension), empty
// names and names longer than 255 bytes.
bool safeReceivedName(const std::string& announced, std::string& name, std::string& why);

// The name as it may be shown on one line: bytes outside printable ASCII as \xHH.
std::string printableName(const std::string& announced);
