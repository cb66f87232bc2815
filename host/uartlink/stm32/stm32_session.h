// uartlink's side of the STM32 system-memory bootloader over the serial line: the sync byte,
// the commands, and a bounded number of attempts for each of them. A broken exchange is followed
// by filler bytes that bring the chip back to waiting for a command before the next attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/line_io.h"
#include "host/uartlink/stm32/stm32_codec.h"

class Stm32Session {
  public:
    explicit Stm32Session(LineIo& line) : line_(line) {}

    // Sends the sync byte until the chip answers; throws ToolFailure (target) when it stays
    // silent, in bounded time.
    void sync();
    Stm32::GetAnswer get();
    uint16_t getId();

    // Erase (0x43) or Extended Erase (0x44) of these pages or sectors, or of all flash.
    // `timeoutMs` is how long the chip may take to erase them.
    void erase(uint8_t command, const std::vector<uint16_t>& pages, uint32_t timeoutMs);
    void massErase(uint8_t command, uint32_t timeoutMs);

    // Writes whole words (size a multiple of 4, at most 256) at a word-aligned address.
    void writeBlock(uint32_t address, const uint8_t* data, uint32_t size);
    // Reads 1 to 256 bytes.
    Stm32::Bytes readBlock(uint32_t address, uint32_t size);
    void go(uint32_t address);

  private:
    enum class Reply { kAck, kNack, kGarbled, kSilent };
    // How the attempts at one operation went.
    struct Attempts {
        unsigned refused = 0;
        unsigned garbled = 0;
        unsigned silent = 0;
        void count(Reply reply);
        std::string describe() const;
    };
    using Step = std::function<Reply()>;
    using Query = std::function<Reply(Stm32::Bytes& answer)>;

    // Runs `step` until it answers ACK, at most a bounded number of times; throws ToolFailure
    // (target) naming `what` when no attempt succeeded, with `refusalHint` when the chip
    // refused every one. Before each further attempt `doneAlready` may answer true to end with
    // success: the previous attempt did its work and only its answer was lost.
    void attempt(const std::string& what, const Step& step,
                 const std::function<bool()>& doneAlready = nullptr, const char* refusalHint = "");

    Stm32::Bytes agreedAnswer(const std::string& what, const Query& query);
    Reply awaitReply(uint32_t timeoutMs);
    Reply exchange(const Stm32::Bytes& bytes, uint32_t timeoutMs);
    Reply command(uint8_t code);
    // Reads the answer on to `size` bytes in all: ACK when they all came.
    Reply receiveAnswer(Stm32::Bytes& answer, size_t size);
    Reply readOnce(uint32_t address, uint32_t size, Stm32::Bytes& held);
    // One reading: whether the chip holds these bytes at the address.
    bool holds(uint32_t address, const uint8_t* data, uint32_t size);
    void recover();

    LineIo& line_;
};
