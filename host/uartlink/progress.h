// Shows how far a job's work has come. On a console: one line rewritten in place with the bytes
// done of all, the rate and the time left. Otherwise (a file, a pipe): a plain line at every
// tenth, "LABEL:  40% (400 of 1000 bytes)", which scripts read. A total of 0 (nothing to do, or
// a length the far end never told) shows the bytes done alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `label` starts each line, e.g. "loading"; `clock` tells the time the rate is taken over.
    Progress(std::FILE* out, uint64_t total, bool console, std::string label = "loading",
             Clock clock = std::chrono::steady_clock::now);
    // Ends a console line left unfinished.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` beyond the total counts as the total.
    void show(uint64_t done);
    // Ends the console's line with the last bytes shown; in plain lines, tells the bytes of a
    // work without a total.
    void finish();

  private:
    bool dueOnConsole(std::chrono::steady_clock::time_point now) const;
    void drawConsoleLine(std::chrono::steady_clock::time_point now);
    void printPlainLine();
    unsigned percent() const;

    std::FILE* out_;
    uint64_t total_;
    bool console_;
    std::string label_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    uint64_t done_ = 0;
    bool started_ = false;
    bool finished_ = false;
    int shown_ = -1;                               // the tenth of the last plain line
    uint64_t shownBytes_ = 0;                      // the bytes of the last line shown
    std::chrono::steady_clock::time_point drawn_;  // when the console's line was last drawn
    size_t width_ = 0;  // the console line's length, to blank what a shorter one leaves
};
