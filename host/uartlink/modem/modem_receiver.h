// The receiving end of XMODEM and YMODEM: asks for CRC-16 blocks, checks each, ACKs the good
// ones, NAKs the broken ones up to a bound, and hands the data to a file store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/modem/modem_block.h"
#include "host/uartlink/modem/modem_line.h"
#include "host/uartlink/received_files.h"

class ModemReceiver {
  public:
    ModemReceiver(ModemLine& line, const ModemTiming& timing, TransferWatcher& watcher)
        : line_(line), timing_(timing), watcher_(watcher) {}

    // YMODEM: files until the empty header, each cut to its announced length. Answers the
    // names received.
    std::vector<std::string> receiveBatch(FileStore& store);
    // XMODEM: one file under `name`, SUB padding included. Asks for CRC-16 first and for
    // checksums when the sender does not start on that.
    void receiveSingle(FileStore& store, const std::string& name);

    const TransferCounts& counts() const { return counts_; }

  private:
    enum class Kind { kBlock, kBroken, kEnd, kSilent };
    struct Incoming {
        Kind kind = Kind::kSilent;
        Modem::Block block;
    };
    // What the receiver sends before it waits, and how it waits: `starting` repeats the request
    // every few seconds until the start time-out; otherwise a NAK follows each silence of the
    // answer time-out, up to the bound of attempts.
    struct Wait {
        std::vector<uint8_t> reply;
        bool starting = false;
    };

    std::optional<Modem::FileHeader> receiveHeader(const std::vector<uint8_t>& reply, bool first);
    uint64_t receiveData(FileStore& store, const std::string& name, std::optional<uint64_t> length,
                         std::vector<uint8_t> reply);
    void storeBlock(FileStore& store, const Modem::Block& block, uint64_t& stored,
                    std::optional<uint64_t> length, const std::string& name);
    Incoming await(const Wait& wait, const std::string& what);
    Incoming next(ModemLine::Clock::time_point deadline);

    bool fallBackToChecksums_ = false;

    ModemLine& line_;
    ModemTiming timing_;
    TransferWatcher& watcher_;
    Modem::Check check_ = Modem::Check::kCrc16;
    uint8_t frame_[Modem::kMaxFrameSize] = {};
    TransferCounts counts_;
};
