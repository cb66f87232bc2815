// powershell.exe stand-in: plays Windows PowerShell for adapter discovery in tests and demos.
// Whatever arguments it gets, it prints the lines it was given and ends with the status it was
// given. Put its directory first on PATH (never in the current directory of the program under
// test) so that the command processor finds it instead of the system's PowerShell.
//
// Environment:
//   UART_PNP_LINES  Path of a file with the lines to print. Its text is split at each line feed
//                   (a carriage return before the line feed is dropped, a last line without a
//                   line feed counts); every line is written to standard output as is, followed
//                   by CR LF, in binary mode so that zero bytes and the CR LF arrive unchanged.
//                   Unset: nothing is printed.
//   UART_PNP_ARGS   Path of a file that receives the command line exactly as this program got
//                   it (GetCommandLineA), without a line end; replaced on every run.
//                   Unset: the command line is not recorded.
//   UART_PNP_ENV    Path of a file that receives this program's environment, one NAME=VALUE
//                   line per variable (GetEnvironmentStringsA); replaced on every run.
//                   Unset: the environment is not recorded.
//   UART_PNP_EXIT   Exit status as a decimal number. Unset: 0.
// A file that cannot be read or written ends the program with status 125 and a message on
// standard error.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/standins/powershell/environment_lines.h"

namespace {

constexpr int kFileFailure = 125;

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool readWhole(const std::string& path, std::string& content) {
    std::ifstream file(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad() && file.is_open();
}

bool writeWhole(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    return static_cast<bool>(file.flush());
}

// The lines of the text, each ending in CR LF.
std::string asCrLfLines(const std::string& text) {
    std::string output;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t lineEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
        output.append(text, start, lineEnd - start).append("\r\n");
        start = end + 1;
    }
    return output;
}

int fail(const std::string& path) {
    std::cerr << "powershell stand-in: cannot use " << path << '\n';
    return kFileFailure;
}

}  // namespace

int main() {
    if (auto argsPath = environmentValue("UART_PNP_ARGS")) {
        if (!writeWhole(*argsPath, GetCommandLineA())) {
            return fail(*argsPath);
        }
    }
    if (auto environmentPath = environmentValue("UART_PNP_ENV")) {
        if (!writeWhole(*environmentPath, EnvironmentLines())) {
            return fail(*environmentPath);
        }
    }
    if (auto linesPath = environmentValue("UART_PNP_LINES")) {
        std::string lines;
        if (!readWhole(*linesPath, lines)) {
            return fail(*linesPath);
        }
        const std::string output = asCrLfLines(lines);
        _setmode(_fileno(stdout), _O_BINARY);
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
    }
    const auto status = environmentValue("UART_PNP_EXIT");
    return status ? std::atoi(status->c_str()) : 0;
}
