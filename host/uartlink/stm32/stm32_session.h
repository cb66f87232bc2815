// uartlink's side of the STM32 system-memory bootloader over the serial line: the sync byte,
// the commands, and a bounded number of attempts for each of them. A broken exchange is followed
// by filler bytes that bring the chip back to waiting for a command before the next attempt; a
// chip that answers neither the command nor the fillers has stopped answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/stm32/stm32_codec.h"

// The chip answers nothing any more, to commands or fillers: nothing else is worth trying.
class ChipSilent : public ToolFailure {
  public:
    explicit ChipSilent(const std::string& message) : ToolFailure(kExitTarget, message) {}
};

class Stm32Session {
  public:
    // `interrupted` answers whether the user asked to stop: the session then throws ToolFailure
    // (cancelled) before the next command, never inside one.
    Stm32Session(LineIo& line, std::function<bool()> interrupted);

    // The whole job may take until `deadline`, `limitText` naming that limit in the failure.
    void limitTo(LineIo::Clock::time_point deadline, const std::string& limitText);

    // Sends the sync byte until the chip answers, with filler bytes between when it stays
    // silent (a chip left inside a command eats sync bytes); throws ToolFailure (target) when
    // it stays silent, in bounded time.
    void sync();
    Stm32::GetAnswer get();
    uint16_t getId();

    // Erase (0x43) or Extended Erase (0x44) of these pages or sectors, or of all flash. The
    // chip answers once it has erased them; `budgetMs` is the longest it may take. An erase
    // that outlasts it is never sent again.
    void erase(uint8_t command, const std::vector<uint16_t>& pages, uint32_t budgetMs);
    void massErase(uint8_t command, uint32_t budgetMs);
    // Readout Unprotect (0x92) or Write Unprotect (0x73): the chip answers twice, the second
    // time within `budgetMs`, once it has changed its option bytes, and then resets.
    void unprotect(uint8_t command, const std::string& what, uint32_t budgetMs);

    // Writes whole words (size a multiple of 4, at most 256) at a word-aligned address.
    void writeBlock(uint32_t address, const uint8_t* data, uint32_t size);
    // Reads 1 to 256 bytes.
    Stm32::Bytes readBlock(uint32_t address, uint32_t size);
    // The same, answering false when the chip refuses every attempt (NACK): read protection,
    // or an address its bootloader does not show.
    bool tryRead(uint32_t address, uint32_t size, Stm32::Bytes& held);
    void go(uint32_t address);

  private:
    enum class Reply { kAck, kNack, kGarbled, kSilent };
    // How the attempts at one operation went.
    struct Attempts {
        unsigned refused = 0;
        unsigned garbled = 0;
        unsigned silent = 0;
        void count(Reply reply);
        std::string describe(uint32_t answerMs) const;
    };
    using Step = std::function<Reply()>;
    using Query = std::function<Reply(Stm32::Bytes& answer)>;
    struct Refused {};  // every attempt was refused; tryRead turns it into false

    // Runs `step` until it answers ACK, at most a bounded number of times; throws ToolFailure
    // (target) naming `what` (and `address`) when no attempt succeeded, with `refusalHint` when
    // the chip refused every one (or throws Refused for a null hint). Before each further attempt
    // `doneAlready` may answer true to end with success: the previous attempt did its work and only
    // its answer was lost.
    void attempt(const std::string& what, const Step& step,
                 const std::function<bool()>& doneAlready = nullptr, const char* refusalHint = "",
                 std::optional<uint32_t> address = std::nullopt);
    void checkGoOn(const std::string& what) const;

    Stm32::Bytes agreedAnswer(const std::string& what, const Query& query);
    Reply eraseOnce(uint8_t code, const Stm32::Bytes& list, const std::string& what,
                    uint32_t budgetMs);
    Reply awaitReply(uint32_t timeoutMs);
    Reply exchange(const Stm32::Bytes& bytes, uint32_t timeoutMs);
    Reply command(uint8_t code);
    // Reads the answer on to `size` bytes in all: ACK when they all came.
    Reply receiveAnswer(Stm32::Bytes& answer, size_t size);
    Reply readOnce(uint32_t address, uint32_t size, Stm32::Bytes& held);
    // One reading: whether the chip holds these bytes at the address.
    bool holds(uint32_t address, const uint8_t* data, uint32_t size);
    // Brings a chip that may be inside a command back to waiting for one; answers whether it
    // answered anything.
    bool recover();
    // Reads and drops what arrives until the line has been quiet for a while; answers whether
    // anything came within `firstMs`.
    bool drain(uint32_t firstMs);
    // A wait of at least `ms`, and of at least the port's read time-out, which is how long one
    // read on it may really take.
    uint32_t waitOf(uint32_t ms) const;

    LineIo& line_;
    std::function<bool()> interrupted_;
    LineIo::Clock::time_point deadline_ = LineIo::Clock::time_point::max();
    std::string limitText_;
};
