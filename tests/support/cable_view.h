// The rig's first cable seen from outside the Win32 API: the settings its status file reports
// for the end the port under test holds (side a, COM7), and commands dropped in its inbox.
// Both are files in the rig's folder (UART_CABLE_DIR, through Wine's Z: drive), so a test
// reads what the port applied to the line without opening the held port a second time.
#pragma once

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

class CableView {
  public:
    using Status = std::map<std::string, std::string>;

    // The status file's key=value lines; empty when it cannot be read.
    static Status read() {
        Status status;
        FILE* file = std::fopen(UART_CABLE_DIR "/cable7.status", "r");
        if (file == nullptr) {
            return status;
        }
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            std::string text(line);
            text.erase(text.find_last_not_of("\r\n") + 1);
            const size_t equals = text.find('=');
            if (equals != std::string::npos) {
                status[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        std::fclose(file);
        return status;
    }

    // Waits until the status shows every expected value (the cable rewrites it within some
    // milliseconds of a change), up to 3 s; answers the last status read.
    static Status waitFor(const Status& expected) {
        Status status;
        for (int i = 0; i < 300; ++i) {
            status = read();
            if (shows(status, expected)) {
                break;
            }
            Sleep(10);
        }
        return status;
    }

    // Hands the cable one command line, e.g. "mode a cooked"; its effect shows in the status.
    static bool command(const std::string& line) {
        const char* pending = UART_CABLE_DIR "/cable7.cmd.new";
        FILE* file = std::fopen(pending, "w");
        if (file == nullptr) {
            return false;
        }
        const bool written = std::fputs((line + "\n").c_str(), file) >= 0;
        return std::fclose(file) == 0 && written &&
               MoveFileExA(pending, UART_CABLE_DIR "/cable7.cmd", MOVEFILE_REPLACE_EXISTING);
    }

  private:
    static bool shows(const Status& status, const Status& expected) {
        for (const auto& [key, value] : expected) {
            const auto found = status.find(key);
            if (found == status.end() || found->second != value) {
                return false;
            }
        }
        return true;
    }
};
