// The simulated chip's system-memory bootloader on its serial line: waits for the sync byte,
// then serves commands until the line fails or the program is asked to stop. Each command
// and its arguments pass the checks a real chip makes, or are refused with a NACK, after
// which the chip waits for the next command. Erasing and programming take the model's time,
// and bytes that arrive meanwhile are lost but the first, as in a UART nobody reads.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "rig/stm32sim/chip_memory.h"
#include "rig/stm32sim/chip_model.h"
#include "rig/support/serial_line.h"

// Faults on the chip's own end of the line (0: never): every so many bytes it sends go out with
// a bit flipped, every so many that arrive are lost; after so many it falls silent.
struct LineFaults {
    unsigned garbleEvery = 0;
    unsigned loseEvery = 0;
    unsigned long silentAfter = 0;
    // The answers to Get and to Get ID (counted apart, from 1) that name another bootloader and
    // part than the chip's.
    std::vector<unsigned> spoiltAnswers;
    uint32_t finalAckCommand = 0;  // the first command of this code (0: none) gives its last
    bool finalAckLost = false;     // answer lost on the way, else garbled
};

// How long the flash takes, where not the model's maxima (-1).
struct FlashTimes {
    long pageEraseMs = -1;  // every page or sector
    long massEraseMs = -1;
    long programUs = -1;  // one programming unit
};

class Bootloader {
  public:
    Bootloader(SerialLine& line, const ChipModel& model, ChipMemory& memory, LineFaults faults,
               FlashTimes times, const volatile std::sig_atomic_t& stop);

    // Answers when the line fails or `stop` is set.
    void serve();

    // Bytes that came from the host and went to it.
    unsigned long received() const { return received_; }
    unsigned long sent() const { return sent_; }
    // From the first byte received to the last sent: the host's session as the chip saw it,
    // without the host program's own start.
    double busySeconds() const;

  private:
    struct LineEnded {};
    struct Reset {};  // the chip resets: back to waiting for the sync byte

    uint8_t next();
    std::vector<uint8_t> next(size_t count);
    void send(std::vector<uint8_t> bytes);
    void ack();
    // The answer a command gives once its work is done, which --final-ack may spoil once.
    void finalAck(uint8_t command);
    void refuse(const char* command, const std::string& why);
    // The chip is busy for `ms`: bytes that arrive meanwhile are lost, all but the first.
    void busy(double ms);

    void awaitSync();
    // Serves one command; answers false when the chip left the bootloader (Go).
    bool command();
    bool readAddress(const char* command, uint32_t& address);
    bool refusedWhileProtected(const char* command);
    void get();
    void getVersion();
    void getId();
    bool spoilt(unsigned& answered) const;
    void readMemory();
    bool go();
    void writeMemory();
    void erase();
    void extendedErase();
    void readoutProtect(bool on);
    void writeUnprotect();
    std::vector<uint32_t> allPages() const;
    void erasePages(uint8_t code, const char* command, const std::vector<uint32_t>& pages,
                    bool mass);

    SerialLine& line_;
    const ChipModel& model_;
    ChipMemory& memory_;
    LineFaults faults_;
    FlashTimes times_;
    unsigned long received_ = 0;
    unsigned long sent_ = 0;
    std::chrono::steady_clock::time_point firstReceived_;
    std::chrono::steady_clock::time_point lastSent_;
    unsigned getsAnswered_ = 0;
    unsigned idsAnswered_ = 0;
    int held_ = -1;  // the byte the UART kept while the chip was busy, or -1
    const volatile std::sig_atomic_t& stop_;
};
