// A trace sink that keeps everything it is given, for tests to compare.
#pragma once

#include <string>
#include <vector>

#include "link/linklogger.h"

class RecordingLogger : public ILinkLogger {
  public:
    struct Bytes {
        std::string prefix;
        std::vector<unsigned char> data;
    };

    void LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) override {
        bytes.push_back({prefix, std::vector<unsigned char>(data, data + count)});
    }
    void LogMessage(const std::string& text) override { messages.push_back(text); }

    std::vector<Bytes> bytes;
    std::vector<std::string> messages;
};
