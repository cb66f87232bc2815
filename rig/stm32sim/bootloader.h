// The simulated chip's system-memory bootloader on its serial line: waits for the sync byte,
// then serves commands until the line fails or the program is asked to stop. Each command
// and its arguments pass the checks a real chip makes, or are refused with a NACK, after
// which the chip waits for the next command.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "host/uartlink/stm32/stm32_parts.h"
#include "rig/stm32sim/chip_memory.h"
#include "rig/support/serial_line.h"

// Faults on the chip's own end of the line (0: never): every so many bytes it sends go out with
// a bit flipped, every so many that arrive are lost.
struct LineFaults {
    unsigned garbleEvery = 0;
    unsigned loseEvery = 0;
};

class Bootloader {
  public:
    Bootloader(SerialLine& line, const Stm32::Part& part, ChipMemory& memory, LineFaults faults,
               const volatile std::sig_atomic_t& stop);

    // Answers when the line fails or `stop` is set.
    void serve();

    // Bytes that came from the host and went to it.
    unsigned long received() const { return received_; }
    unsigned long sent() const { return sent_; }

  private:
    struct LineEnded {};

    uint8_t next();
    std::vector<uint8_t> next(size_t count);
    void send(std::vector<uint8_t> bytes);
    void ack() { send({0x79}); }
    void refuse(const char* command, const std::string& why);

    void awaitSync();
    // Serves one command; answers false when the chip left the bootloader (Go).
    bool command();
    bool readAddress(const char* command, uint32_t& address);
    void get();
    void getVersion();
    void getId();
    void readMemory();
    bool go();
    void writeMemory();
    void erase();
    void extendedErase();
    std::vector<uint16_t> allPages() const;
    void erasePages(const char* command, const std::vector<uint16_t>& pages);

    SerialLine& line_;
    const Stm32::Part& part_;
    ChipMemory& memory_;
    LineFaults faults_;
    unsigned long received_ = 0;
    unsigned long sent_ = 0;
    const volatile std::sig_atomic_t& stop_;
};
