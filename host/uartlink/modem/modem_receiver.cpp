#include "host/uartlink/modem/modem_receiver.h"

#include <algorithm>

#include "host/uartlink/failure.h"
#include "host/uartlink/received_name.h"

using namespace Modem;

namespace {

// An XMODEM receiver asks this often for CRC-16 before it asks for checksums.
constexpr unsigned kCrcRequests = 3;
// The rest of a block, once its start byte came, must follow within this time and its line
// time.
constexpr uint32_t kBlockRestMs = 1000;
// At most this long is spent dropping the rest of a broken block.
constexpr uint32_t kDrainLimitMs = 3000;
// An EOT counts only when the line stays quiet this long after it: in the middle of noise, or
// read from a block that lost its start byte, it is data.
constexpr uint32_t kEotQuietMs = 100;

std::string blockName(unsigned number, const std::string& file) {
    return "block " + std::to_string(number) + " of " + file;
}

}  // namespace

std::vector<std::string> ModemReceiver::receiveBatch(FileStore& store) {
    std::vector<std::string> names;
    line_.guard([&] {
        std::vector<uint8_t> reply = {kCrcStart};
        while (const std::optional<FileHeader> header = receiveHeader(reply, names.empty())) {
            store.begin(header->name, header->length);
            const uint64_t size =
                receiveData(store, header->name, header->length, {kAck, kCrcStart});
            store.commit();
            watcher_.fileEnds(header->name, size);
            names.push_back(header->name);
            reply = {kAck, kCrcStart};  // the ACK of the end of file, then the next header
        }
    });
    return names;
}

void ModemReceiver::receiveSingle(FileStore& store, const std::string& name) {
    line_.guard([&] {
        fallBackToChecksums_ = true;
        store.begin(name, std::nullopt);
        const uint64_t size = receiveData(store, name, std::nullopt, {kCrcStart});
        store.commit();  // before the EOT's ACK: the sender must not leave believing it stored
        watcher_.fileEnds(name, size);
        line_.sendByte(kAck);
    });
}

// The header of the next file, or nothing at the end of the batch.
std::optional<FileHeader> ModemReceiver::receiveHeader(const std::vector<uint8_t>& reply,
                                                       bool first) {
    Wait wait{reply, true};
    for (;;) {
        const Incoming incoming = await(wait, first ? "the transfer" : "the next file");
        if (incoming.kind == Kind::kEnd) {
            wait.reply = {kAck, kCrcStart};  // the end of file again: our ACK was lost
            continue;
        }
        if (incoming.block.number != 0) {
            throw ToolFailure(kExitTarget, "block " + std::to_string(incoming.block.number) +
                                               " arrived where a header was due");
        }
        const HeaderDecoding decoding = decodeHeader(incoming.block.data, incoming.block.size);
        switch (decoding.result) {
            case HeaderResult::kEndOfBatch:
                line_.sendByte(kAck);
                return std::nullopt;
            case HeaderResult::kMalformed:
                throw ToolFailure(kExitTarget, "the header of " +
                                                   printableName(decoding.announced) +
                                                   " is malformed: " + decoding.why);
            case HeaderResult::kRefusedName:
                throw ToolFailure(kExitImage, "refused the file name \"" +
                                                  printableName(decoding.announced) +
                                                  "\": it has " + decoding.why);
            case HeaderResult::kFile:
                break;
        }
        return decoding.header;
    }
}

// Blocks from number 1 up to the end of file (EOT, NAKed once to make sure); answers the bytes
// stored. The EOT that ends it is left for the caller to ACK.
uint64_t ModemReceiver::receiveData(FileStore& store, const std::string& name,
                                    std::optional<uint64_t> length, std::vector<uint8_t> reply) {
    watcher_.fileBegins(name, length.value_or(0));
    uint8_t expected = 1;
    uint64_t stored = 0;
    bool endSeen = false;
    bool starting = true;
    for (;;) {
        const Incoming incoming = await(Wait{reply, starting}, blockName(expected, name));
        if (incoming.kind == Kind::kEnd) {
            if (endSeen) {
                break;
            }
            endSeen = true;
            reply = {kNak};
            continue;
        }
        endSeen = false;
        starting = false;
        const uint8_t number = incoming.block.number;
        reply = {kAck};
        if (number == static_cast<uint8_t>(expected - 1)) {
            ++counts_.resent;  // the sender missed our ACK: keep the block once
            if (number == 0) {
                reply.push_back(kCrcStart);  // and the header's ACK: ask for the data again
                starting = true;
            }
            continue;
        }
        if (number != expected) {
            throw ToolFailure(kExitTarget, "block " + std::to_string(number) + " arrived where " +
                                               blockName(expected, name) + " was due");
        }
        storeBlock(store, incoming.block, stored, length, name);
        ++expected;
    }
    if (length && stored < *length) {
        throw ToolFailure(kExitTarget, name + " was announced with " + std::to_string(*length) +
                                           " bytes, but only " + std::to_string(stored) + " came");
    }
    return stored;
}

// Keeps a block's data, cut to the announced length.
void ModemReceiver::storeBlock(FileStore& store, const Block& block, uint64_t& stored,
                               std::optional<uint64_t> length, const std::string& name) {
    size_t size = block.size;
    if (length) {
        if (stored >= *length) {
            throw ToolFailure(kExitTarget, "more data came for " + name + " than the " +
                                               std::to_string(*length) + " bytes announced");
        }
        size = static_cast<size_t>(std::min<uint64_t>(size, *length - stored));
    }
    store.write(block.data, size);
    stored += size;
    watcher_.progressed(stored);
}

// Sends the reply, then waits for a whole block or EOT. A broken block is drained and NAKed;
// silence brings the request again (while starting) or a NAK. Gives up when the start time-out
// passes, whatever came meanwhile, when the sender has been silent for the give-up time, or
// when the NAKs are used up.
ModemReceiver::Incoming ModemReceiver::await(const Wait& wait, const std::string& what) {
    line_.send(wait.reply);
    const ModemLine::Clock::time_point startDeadline = ModemLine::after(timing_.startTimeoutMs);
    const uint32_t intervalMs = wait.starting ? timing_.promptIntervalMs : timing_.attemptMs();
    unsigned naks = 0;
    unsigned silences = 0;
    for (;;) {
        const ModemLine::Clock::time_point attemptEnd =
            wait.starting ? std::min(startDeadline, ModemLine::after(intervalMs))
                          : ModemLine::after(intervalMs);
        const Incoming incoming = next(attemptEnd);
        if (incoming.kind == Kind::kBlock || incoming.kind == Kind::kEnd) {
            counts_.resent += incoming.kind == Kind::kBlock && naks > 0;
            counts_.naks += naks;
            counts_.silences += silences;
            return incoming;
        }
        naks += incoming.kind == Kind::kBroken;
        if (wait.starting && ModemLine::Clock::now() >= startDeadline) {
            throw ToolFailure(kExitTarget, "no sender started " + what + " within " +
                                               std::to_string(timing_.startTimeoutMs / 1000) +
                                               " s" +
                                               (naks > 0 ? " (only noise or broken blocks came, " +
                                                               std::to_string(naks) + " times)"
                                                         : ""));
        }
        if (incoming.kind == Kind::kBroken) {
            const auto drainUntil = wait.starting
                                        ? std::min(startDeadline, ModemLine::after(kDrainLimitMs))
                                        : ModemLine::after(kDrainLimitMs);
            line_.drain(timing_.quietMs, drainUntil);
            line_.sendByte(kNak);
        } else if (wait.starting) {
            if (fallBackToChecksums_ && silences + 1 >= kCrcRequests) {
                check_ = Check::kSum;
            }
            ++silences;
            line_.sendByte(check_ == Check::kCrc16 ? wait.reply.back() : kNak);
        } else {
            if (++silences * intervalMs >= timing_.giveUpMs) {
                throw ToolFailure(kExitTarget,
                                  "gave up on " + what + ": the sender was silent for " +
                                      std::to_string(silences * intervalMs / 1000) + " s (" +
                                      std::to_string(naks) + " broken, NAKed)");
            }
            line_.sendByte(kNak);
        }
        if (naks >= timing_.maxAttempts) {
            throw ToolFailure(kExitTarget,
                              "gave up on " + what + " after " + std::to_string(naks + silences) +
                                  " attempts: " + std::to_string(naks) + " broken (NAK), " +
                                  std::to_string(silences) + " silences of " +
                                  std::to_string(intervalMs / 1000) + " s");
        }
    }
}

// One block, the end of file, a broken block (noise, or a block that fails its check) or
// silence until `deadline`.
ModemReceiver::Incoming ModemReceiver::next(ModemLine::Clock::time_point deadline) {
    bool noise = false;
    for (;;) {
        const std::optional<uint8_t> byte = line_.readByte(
            noise ? std::min(deadline, ModemLine::after(timing_.quietMs)) : deadline);
        Incoming incoming;
        if (!byte) {
            incoming.kind = noise ? Kind::kBroken : Kind::kSilent;
            return incoming;
        }
        if (*byte == kEot && !noise) {
            if (!line_.readByte(ModemLine::after(kEotQuietMs))) {
                incoming.kind = Kind::kEnd;
                return incoming;
            }
            noise = true;  // more followed at once: not an end of file
            continue;
        }
        if (*byte == kCan && line_.secondCancel()) {
            throw ToolFailure(kExitCancelled, "the sender cancelled the transfer (CAN CAN)");
        }
        const size_t size = frameSize(*byte, check_);
        if (size == 0) {
            noise = true;
            continue;
        }
        frame_[0] = *byte;
        const uint32_t rest = static_cast<uint32_t>(size - 1);
        const bool whole = line_.read(frame_ + 1, rest,
                                      ModemLine::after(kBlockRestMs + line_.lineMs(rest))) == rest;
        incoming.kind =
            whole && decodeBlock(frame_, size, check_, incoming.block) == BlockFault::kNone
                ? Kind::kBlock
                : Kind::kBroken;
        return incoming;
    }
}
