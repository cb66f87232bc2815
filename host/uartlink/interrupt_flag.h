// Ctrl-C and Ctrl-Break while an object of this class lives: instead of ending the process
// they raise a flag that the transfer polls, so it can cancel properly on the line.
#pragma once

class InterruptFlag {
  public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    static bool raised();
};
