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
    [[noreturn]] void receiverCancelled();

    ModemLine& line_;
    ModemTiming timing_;
    TransferWatcher& watcher_;
    Modem::Check check_ = Modem::Check::kCrc16;
    TransferCounts counts_;
};
