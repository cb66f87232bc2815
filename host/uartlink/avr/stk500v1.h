// STK500 v1 (Atmel's AVR061) as Arduino's ATmegaBOOT and optiboot speak it: each command ends
// with Sync_CRC_EOP (0x20), each answer is Resp_STK_INSYNC (0x14), its bytes, Resp_STK_OK
// (0x10). There is no checksum: a byte spoiled on the line shows only as a wrong answer, or
// in the read-back of the page.
#pragma once

#include "host/uartlink/avr/avr_bootloader.h"

namespace Avr {

class Stk500v1 : public Bootloader {
  public:
    explicit Stk500v1(LineIo& line) : line_(line) {}

    const char* protocol() const override { return "STK500 v1"; }
    bool sync(LineIo::Clock::time_point deadline) override;
    std::string identity() override;
    std::string eepromRefusal() override;
    Signature signature() override;
    void enterProgramming(const Part& part) override;
    void writePage(Memory memory, uint32_t address, const std::vector<uint8_t>& bytes) override;
    std::vector<uint8_t> readPage(Memory memory, uint32_t address, uint32_t size) override;
    void leaveProgramming() override;

  private:
    struct Command {
        std::string what;  // as the failures name it
        std::vector<uint8_t> bytes;
        size_t answerSize;  // between INSYNC and OK
    };

    // Sends the command with its Sync_CRC_EOP and answers the bytes between INSYNC and OK.
    std::vector<uint8_t> exchange(const std::string& what, std::vector<uint8_t> command,
                                  size_t answerSize);
    // The same for commands sent together; answers the last one's bytes.
    std::vector<uint8_t> exchange(const std::vector<Command>& commands);
    std::vector<uint8_t> receiveAnswer(const Command& command, LineIo::Clock::time_point deadline);
    uint8_t parameter(uint8_t which);
    static Command loadAddress(uint32_t address);

    LineIo& line_;
    uint8_t majorVersion_ = 0;
    uint8_t minorVersion_ = 0;
};

}  // namespace Avr
