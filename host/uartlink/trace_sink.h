// uartlink's trace sink: every transfer as a hex dump after its prefix ("st:" sent, "sr:"
// received), 16 bytes a line, and every settings text on a line of its own.
#pragma once

#include <cstdio>

#include "link/linklogger.h"

class HexTraceSink : public ILinkLogger {
  public:
    explicit HexTraceSink(std::FILE* out) : out_(out) {}

    void LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) override;
    void LogMessage(const std::string& text) override;

  private:
    std::FILE* out_;
};
