// One end of the cable: a pty whose slave side a program opens by the link path (Wine as a COM
// port, or a Linux peer), and whose master side the cable reads and writes.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "rig/cable/line_settings.h"

class PtyEnd {
  public:
    explicit PtyEnd(std::string linkPath) : link_(std::move(linkPath)) {}
    ~PtyEnd() { unplug(); }
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    // A fresh pty in raw mode, echo off, linked at the link path. Answers false with `error`
    // set when the system refuses.
    bool plug(std::string& error);
    // Closes the pty (the program on the slave side sees its calls fail) and removes the link.
    void unplug();

    bool plugged() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& link() const { return link_; }

    // Reads the slave side's termios again; answers whether the settings changed. Unplugged,
    // the last settings stay.
    bool refresh();
    const LineSettings& settings() const { return settings_; }
    // The frame the characters it writes are sent with: its settings, or while it is hung up
    // (B0) those it had before. A program writes nothing to a line it has hung up, so bytes
    // read then were written before (C-Kermit hangs up right after its last ACK as it leaves,
    // which the cable may read a moment later).
    const LineSettings& sendingFrame() const { return settings_.speed > 0 ? settings_ : live_; }
    // Discards what the program wrote and the cable has not read yet, and what the cable
    // delivered and the program has not read.
    void flush();
    // How many bytes the cable delivered that the program has not read yet (in cooked mode,
    // those of whole lines only, as the line discipline counts them).
    size_t unread() const;
    // Applies raw or cooked mode to the slave side, as `stty` on it would.
    bool setMode(bool raw);

  private:
    std::string link_;
    int master_ = -1;
    // The cable keeps the slave side open itself, so the pty (and its settings) outlive the
    // programs that open and close it, and the master never reads a hang-up.
    int slave_ = -1;
    LineSettings settings_;
    LineSettings live_;  // the last settings with a rate
};
