// An Arduino board in emulation: an ATmega core of simavr running Arduino's own bootloader from
// the top of its flash, as a board fresh from the factory does, with its UART on a serial line.
//  - The flash and the EEPROM are files (mapped): what the bootloader programs is in them at
//    once and stays for the next run.
//  - The bootloader's pages hold it whatever was programmed: the lock bits of Arduino's boards
//    forbid the bootloader to write its own section, so a write there is undone and reported.
//  - The core runs in step with the wall clock: a 16 MHz part runs 16 million cycles a second,
//    so the bootloader's time-outs last as long as on the real board.
//  - reset() is a press of the reset button: the external-reset flag set in MCUSR, which
//    optiboot reads to stay in the bootloader; the start is a power-on (PORF) which makes
//    optiboot start the program at once.
//  - The UART takes a byte each character time at the rate its UBRR sets, holds at most three
//    unread (two in its buffer, one in its shift register) and loses the next, as the chip's
//    overrun does; it takes nothing while its receiver is off. The line's end follows the rate
//    the firmware sets, so a host at another rate receives garbled characters.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rig/avrboard/mapped_file.h"

struct avr_t;
struct avr_uart_t;
struct avr_irq_t;

struct BoardConfig {
    std::string part;        // the simavr core's name: atmega328p or atmega2560
    std::string bootloader;  // its Intel HEX file
    uint32_t bootSize = 0;   // the boot section the fuses reserve for it, in bytes
    std::string flashFile;
    std::string eepromFile;
    uint32_t frequency = 16000000;
    bool trace = false;  // each byte the UART takes, loses or sends, on standard error
};

struct BoardCounts {
    uint64_t received = 0;  // bytes the UART took from the line
    uint64_t sent = 0;      // bytes the firmware sent
    uint64_t overruns = 0;  // bytes lost: the firmware did not read the UART in time
    uint64_t ignored = 0;   // bytes that arrived while the receiver was off
    uint64_t resets = 0;
    uint64_t lockedWrites = 0;  // writes into the boot section, undone
};

class Board {
  public:
    // Throws std::runtime_error for a part simavr does not know, a bootloader that cannot be
    // read or does not fit its section, or files that cannot be used.
    explicit Board(const BoardConfig& config);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs instructions for about `cycles` core cycles; answers false when the core has
    // stopped (crashed) and waits for a reset.
    bool run(uint64_t cycles);
    uint64_t cycle() const;
    uint32_t frequency() const { return config_.frequency; }

    // Bytes that arrived on the line, handed to the UART one character time apart.
    void arrive(const uint8_t* data, size_t size);
    // What the firmware has sent since the last call.
    std::vector<uint8_t> takeSent();
    // The line rate the firmware's UBRR gives (0 before it sets one).
    uint32_t uartRate() const;

    void pressReset();
    // Undoes writes into the boot section; answers whether there was one.
    bool keepBootSection();
    void sync();

    const BoardCounts& counts() const { return counts_; }
    uint32_t bootStart() const { return bootStart_; }
    // The bootloader's bytes that lie beyond the end of flash (see kSpareFlash).
    uint32_t beyondFlash() const { return beyondFlash_; }
    const char* stopReason() const;

  private:
    static void onUartOutput(avr_irq_t* irq, uint32_t value, void* param);
    void feedUart();
    void trace(const char* what, uint8_t byte) const;
    uint64_t cyclesPerCharacter() const;

    BoardConfig config_;
    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    std::unique_ptr<MappedFile> flash_;
    std::unique_ptr<MappedFile> eeprom_;
    uint8_t* simFlash_ = nullptr;  // the buffers simavr allocated, given back at the end
    uint8_t* simEeprom_ = nullptr;
    std::vector<uint8_t> bootSection_;
    uint32_t bootStart_ = 0;
    uint32_t beyondFlash_ = 0;
    std::deque<uint8_t> arriving_;
    uint64_t nextCharacterCycle_ = 0;
    std::vector<uint8_t> sent_;
    BoardCounts counts_;
};
