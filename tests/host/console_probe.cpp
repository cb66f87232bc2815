// console_probe PROGRAM [ARGS...]: the console's modes and code pages before and after PROGRAM
// ran in this same console, so that a test sees what PROGRAM left behind. Prints
// "before: MODES", runs PROGRAM and waits for it, then "after: MODES" and "exit N"; ends with
// PROGRAM's exit status.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string modes() {
    DWORD input = 0;
    DWORD output = 0;
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input);
    GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &output);
    char text[128];
    std::snprintf(text, sizeof text, "input=0x%lx output=0x%lx cp=%u output_cp=%u", input, output,
                  GetConsoleCP(), GetConsoleOutputCP());
    return text;
}

// Ctrl-C on the terminal reaches every process of the console: the probe outlives it and leaves
// it to PROGRAM (a handler, unlike ignoring Ctrl-C, is not inherited).
BOOL WINAPI passOver(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

std::string quoted(const char* argument) {
    return std::strpbrk(argument, " \t") ? std::string("\"") + argument + "\"" : argument;
}

}  // namespace

int main(int argc, char** argv) {
    const int first = 1;
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_probe PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string command;
    for (int i = first; i < argc; ++i) {
        command += (i == first ? "" : " ") + quoted(argv[i]);
    }
    SetConsoleCtrlHandler(passOver, TRUE);
    std::printf("before: %s\n", modes().c_str());
    std::fflush(stdout);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "console_probe: cannot start %s (error %lu)\n", command.c_str(),
                     GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("after: %s\nexit %lu\n", modes().c_str(), status);
    return static_cast<int>(status);
}
