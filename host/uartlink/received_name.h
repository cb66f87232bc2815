// What a file name announced by the far end may become on this machine: only a name, never a
// path, and never one that Windows would take for something other than a plain file.
//
// An announced name's bytes are UTF-8 when they read as UTF-8 (what lrzsz sends from a Linux
// system), and Latin-1 (ISO 8859-1, one character a byte) otherwise; the name kept is always
// UTF-8.
#pragma once

#include <string>

// The last folder part of `announced` ("docs/a.txt" gives "a.txt"), in UTF-8, in `name`, or
// false with the reason in `why` for a name that is refused: absolute paths, drive letters,
// "..", characters that Windows file names cannot hold (control characters, < > : " | ? *), a
// trailing dot or blank, Windows device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9 and COM or LPT with a superscript 1, 2 or 3; with any extension, and with blanks or
// dots before it), empty names and names longer than 255 characters (UTF-16 units, as
// Windows counts them).
bool safeReceivedName(const std::string& announced, std::string& name, std::string& why);

// The name's text in UTF-8: its bytes when they are UTF-8, else each byte as a Latin-1
// character.
std::string announcedNameAsUtf8(const std::string& announced);

// The name as it may be shown on one line: bytes outside printable ASCII as \xHH.
std::string printableName(const std::string& announced);
