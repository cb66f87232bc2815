// STK500 v2 (Atmel's AVR068) as the Arduino Mega's bootloader speaks it: framed messages with a
// sequence number and a checksum, the ISP commands for signature, flash and EEPROM, which the
// bootloader carries out itself (the ISP instruction bytes in them it ignores). A command whose
// answer comes back spoiled, or not at all, is sent again (a page with its address first): each
// may be done twice.
#pragma once

#include "host/uartlink/avr/avr_bootloader.h"
#include "host/uartlink/avr/stk500v2_frame.h"

namespace Avr {

class Stk500v2 : public Bootloader {
  public:
    explicit Stk500v2(LineIo& line) : line_(line) {}

    const char* protocol() const override { return "STK500 v2"; }
    bool sync(LineIo::Clock::time_point deadline) override;
    std::string identity() override { return identity_; }
    std::string eepromRefusal() override { return ""; }
    Signature signature() override;
    void enterProgramming(const Part& part) override;
    void writePage(Memory memory, uint32_t address, const std::vector<uint8_t>& bytes) override;
    std::vector<uint8_t> readPage(Memory memory, uint32_t address, uint32_t size) override;
    void leaveProgramming() override;

  private:
    // Sends the body as one message and answers the answer's body past its command and status
    // (STATUS_CMD_OK); throws BootloaderSilent when no whole answer came.
    std::vector<uint8_t> command(const std::string& what, const std::vector<uint8_t>& body,
                                 size_t answerSize);
    // Runs `step` again after a BootloaderSilent, kAttempts times in all.
    template <typename Step>
    auto repeated(const Step& step);
    // One message and its answer by `deadline`: nullopt when none came whole and right.
    std::optional<Message> exchange(const std::vector<uint8_t>& body,
                                    LineIo::Clock::time_point deadline);
    std::optional<Message> receiveMessage(LineIo::Clock::time_point deadline);
    void loadAddress(Memory memory, uint32_t address, bool reading);

    LineIo& line_;
    uint8_t sequence_ = 0;
    std::string identity_;
    bool extendedAddress_ = false;  // flash beyond 64K words: bit 31 of the address set
    // Where the bootloader's address stands after the last flash page written (it moves on past
    // each), while nothing else has moved it.
    std::optional<uint32_t> nextFlashWrite_;
};

}  // namespace Avr
