// uartlink's trace sink: every transfer as a hex dump after its prefix ("st:" sent, "sr:"
// received), 16 bytes a line, and every settings text on a line of its own. Reads that bring
// nothing, one after the other, show once and then as a count ("sr: (no bytes) 24 times
// more"), when something else comes or the sink ends: a line polled every few milliseconds
// (the console) would otherwise bury the bytes. Safe to use from two threads.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "link/linklogger.h"

class HexTraceSink : public ILinkLogger {
  public:
    explicit HexTraceSink(std::FILE* out) : out_(out) {}
    ~HexTraceSink() override;
    HexTraceSink(const HexTraceSink&) = delete;
    HexTraceSink& operator=(const HexTraceSink&) = delete;

    void LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) override;
    void LogMessage(const std::string& text) override;

  private:
    // The count of the empty reads passed over, as a line; empty when there were none.
    std::string repeatsLocked();

    std::FILE* out_;
    std::mutex mutex_;
    std::string emptyPrefix_;  // the prefix of the last dump when it was empty
    unsigned repeats_ = 0;     // empty reads passed over since
};
