// Shows how much of an image has gone out: a bar redrawn in place on a terminal, plain lines
// at every tenth otherwise (a pipe or a file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Progress {
  public:
    // `label` starts each line, e.g. "loading".
    Progress(std::FILE* out, uint32_t total, bool terminal, std::string label = "loading");

    void show(uint32_t done);
    // Ends the bar's line.
    void finish();

  private:
    void drawBar(unsigned percent, uint32_t done);

    std::FILE* out_;
    uint32_t total_;
    bool terminal_;
    std::string label_;
    int shown_ = -1;  // the percentage on the bar, or the tenth of the last plain line
};
