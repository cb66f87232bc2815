// What the console does to the bytes from the line before they are logged and shown: the time
// each line began put before it (-timestamps), NUL bytes left off the screen, and UTF-8
// sequences kept whole across the chunks the screen gets. Portable.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

// Puts a stamp before the first byte of each line: at the start, and after every LF. The
// stamp is asked for only when a line begins, so it tells when its first byte arrived.
class LineStamper {
  public:
    using Stamp = std::function<std::string()>;

    explicit LineStamper(Stamp stamp) : stamp_(std::move(stamp)) {}

    // Appends `data` to `out` with the stamps.
    void stamp(const char* data, size_t size, std::string& out);

  private:
    Stamp stamp_;
    bool atLineStart_ = true;
};

// "[HH:MM:SS.mmm] ", the form of a line's stamp.
std::string stampText(unsigned hour, unsigned minute, unsigned second, unsigned millisecond);

// `text` without its NUL bytes: terminals show them as blanks or not at all, the log keeps them.
std::string withoutNul(const std::string& text);

// How much of `text` can go to the screen now: all but a UTF-8 sequence cut at its end, which
// waits for the rest (at most 3 bytes). A byte that is no UTF-8 lead byte is never held; a
// Latin-1 letter at the end may look like one, so what is held must be shown anyway when
// nothing follows soon.
size_t wholeUtf8Prefix(const std::string& text);
