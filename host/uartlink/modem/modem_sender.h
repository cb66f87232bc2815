// The sending end of XMODEM and YMODEM: each block written whole, then sent again on NAK or
// silence up to a bound, after which the transfer is cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/modem/modem_block.h"
#include "host/uartlink/modem/modem_line.h"

struct OutgoingFile {
    std::string name;  // as the header announces it: no folder part
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> modified;  // seconds since 1970
};

class ModemSender {
  public:
    ModemSender(ModemLine& line, const ModemTiming& timing, TransferWatcher& watcher)
        : line_(line), timing_(timing), watcher_(watcher) {}

    // YMODEM batch: the files with 1K blocks, then the empty header that ends the batch. The
    // receiver may ask for CRC-16 ('C') or checksums (NAK). After a 1K block that had to be sent
    // three times, the blocks go as 128-byte ones; 1K blocks come back once 32 of those in a row
    // passed at their first sending.
    void sendBatch(const std::vector<OutgoingFile>& files);
    // XMODEM: one file in the mode the receiver asks for; 1K blocks only when `longBlocks` and
    // the receiver asked for CRC-16. The last block is padded with SUB.
    void sendSingle(const OutgoingFile& file, bool longBlocks);

    const TransferCounts& counts() const { return counts_; }
    // From the first block's sending to the end of the transfer, how much of it went on
    // waiting for the receiver's requests (for the next header, or the end of the batch) and
    // its answers to the ends (of each file, of the batch), and how much on the sendings it
    // refused or left unanswered (from each such sending to its answer or the end of the
    // wait: the block's line time and the receiver's pause before it asked again).
    struct Times {
        ModemLine::Clock::duration sinceFirstBlock{0};
        ModemLine::Clock::duration awaitingReceiver{0};
        ModemLine::Clock::duration failedSendings{0};
    };
    const Times& times() const { return times_; }
    // The mode the receiver asked for at the start.
    Modem::Check check() const { return check_; }

  private:
    enum class Answer { kAck, kNak, kSilent };

    // Waits for the receiver's request; with `silenceAsks`, the end of `timeoutMs` without one
    // counts as a request in the mode asked for before.
    void awaitStart(uint32_t timeoutMs, const std::string& what, bool silenceAsks = false);
    void sendHeader(const OutgoingFile& file);
    void sendData(const OutgoingFile& file, bool longBlocks);
    void sendClosing(uint8_t startByte, const std::string& what);
    // Sends `block` until the receiver ACKs it; answers how many sendings that took. Throws
    // ToolFailure when the receiver stays silent for the give-up time or refuses the bound of
    // attempts.
    unsigned deliver(const std::vector<uint8_t>& block, const std::string& what, bool requestIsNak);
    Answer awaitAnswer(uint32_t timeoutMs, bool requestIsNak = false);
    uint32_t batchEndAnswerMs() const;
    void transferEnded();

    // Counts the time of its scope as waiting for the receiver, once the first block went.
    class ReceiverWait {
      public:
        explicit ReceiverWait(ModemSender& sender)
            : sender_(sender), start_(ModemLine::Clock::now()), counts_(sender.firstBlockAt_) {}
        ~ReceiverWait() {
            if (counts_) {
                sender_.times_.awaitingReceiver += ModemLine::Clock::now() - start_;
            }
        }
        ReceiverWait(const ReceiverWait&) = delete;
        ReceiverWait& operator=(const ReceiverWait&) = delete;

      private:
        ModemSender& sender_;
        ModemLine::Clock::time_point start_;
        bool counts_;
    };
    [[noreturn]] void receiverCancelled();

    ModemLine& line_;
    ModemTiming timing_;
    TransferWatcher& watcher_;
    Modem::Check check_ = Modem::Check::kCrc16;
    // The last answer awaited was an ACK.
    bool lastAcked_ = false;
    TransferCounts counts_;
    // The longest time from a block's sending to its ACK so far.
    ModemLine::Clock::duration longestTurnaround_{0};
    std::optional<ModemLine::Clock::time_point> firstBlockAt_;
    Times times_;
};
