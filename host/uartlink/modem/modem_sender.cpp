#include "host/uartlink/modem/modem_sender.h"

#include <algorithm>
#include <utility>

#include "host/uartlink/failure.h"
#include "host/uartlink/modem/modem_block.h"

using namespace Modem;

namespace {

// Requests' time of silence after which the end of a file counts as done.
constexpr unsigned kClosingSilences = 2;
// The end of a batch waits for its answer this many times the longest turnaround a block had
// (from its sending to its ACK), within these bounds.
constexpr uint32_t kBatchEndTurnarounds = 2;
constexpr uint32_t kBatchEndLeastMs = 100;
// The longest the line is drained after a request (ModemTiming::promptQuietMs of quiet).
constexpr uint32_t kPromptDrainLimitMs = 1000;
// After a 1K block that took this many sendings, the blocks go as 128-byte ones, until this
// many of those have passed at their first sending in a row: on a noisy line, short blocks get
// through. A block keeps its size until it is ACKed: the receiver may hold it already (its ACK
// lost), and must then find the same data under the same number.
constexpr unsigned kTroubledLongSendings = 3;
constexpr unsigned kShortBlocksBeforeLong = 32;

std::string blockName(uint64_t offset, size_t size, const std::string& file) {
    return "the block of bytes " + std::to_string(offset) + " to " +
           std::to_string(offset + size - 1) + " of " + file;
}

}  // namespace

void ModemSender::sendBatch(const std::vector<OutgoingFile>& files) {
    line_.guard([&] {
        uint32_t startTimeout = timing_.startTimeoutMs;
        for (const OutgoingFile& file : files) {
            awaitStart(startTimeout, "the header of " + file.name);
            sendHeader(file);
            // A receiver may wait for the first block without asking (U-Boot's loady asks only
            // after its own time-out, some 4 s): with dataRequestMs, its silence is the request.
            const bool unasked = timing_.dataRequestMs != 0;
            awaitStart(unasked ? timing_.dataRequestMs : timing_.giveUpMs,
                       "the data of " + file.name, unasked);
            sendData(file, true);
            startTimeout = timing_.giveUpMs;
        }
        awaitStart(startTimeout, "the end of the batch");
        sendClosing(kSoh, "the end of the batch");
        transferEnded();
    });
}

void ModemSender::sendSingle(const OutgoingFile& file, bool longBlocks) {
    line_.guard([&] {
        awaitStart(timing_.startTimeoutMs, file.name);
        sendData(file, longBlocks && check_ == Check::kCrc16);
        transferEnded();
    });
}

void ModemSender::transferEnded() {
    if (firstBlockAt_) {
        times_.sinceFirstBlock = ModemLine::Clock::now() - *firstBlockAt_;
    }
}

// Waits for the receiver's request: 'C' for CRC-16, NAK for checksums. Prompts repeated before
// it must not pass for answers to what goes next, so the line is drained until quiet first;
// not when the request is the first byte after the receiver's ACK of what went last: all it
// sent before that ACK came before it, and it asks again only after its own time-out.
void ModemSender::awaitStart(uint32_t timeoutMs, const std::string& what, bool silenceAsks) {
    const ReceiverWait counted(*this);
    const bool afterAck = std::exchange(lastAcked_, false);
    const ModemLine::Clock::time_point deadline = ModemLine::after(timeoutMs);
    for (bool first = true; const std::optional<uint8_t> byte = line_.readByte(deadline);
         first = false) {
        if (*byte == kCrcStart || *byte == kNak) {
            check_ = *byte == kCrcStart ? Check::kCrc16 : Check::kSum;
            if (!(first && afterAck)) {
                line_.drain(timing_.promptQuietMs, ModemLine::after(kPromptDrainLimitMs));
            }
            return;
        }
        if (*byte == kCan && line_.secondCancel()) {
            receiverCancelled();
        }
    }
    if (silenceAsks) {
        return;
    }
    throw ToolFailure(kExitTarget, "no receiver asked for " + what + " within " +
                                       std::to_string(timeoutMs / 1000) + " s");
}

void ModemSender::sendHeader(const OutgoingFile& file) {
    FileHeader header{file.name, file.bytes.size(), file.modified, std::nullopt};
    const std::optional<std::vector<uint8_t>> data = encodeHeader(header);
    if (!data) {
        throw ToolFailure(kExitImage, "the name " + file.name + " does not fit a YMODEM header");
    }
    // The header fills its block (NULs to 128 or 1024 bytes, encodeHeader): nothing is left to
    // pad. A 'C' after the header is the receiver asking for the data, or a prompt that came
    // twice: never a NAK of it.
    deliver(encodeBlock(0, data->data(), data->size(), check_), "the header of " + file.name,
            false);
}

void ModemSender::sendData(const OutgoingFile& file, bool longBlocks) {
    const uint64_t size = file.bytes.size();
    watcher_.fileBegins(file.name, size);
    uint8_t number = 1;
    unsigned shortPassed = kShortBlocksBeforeLong;  // long blocks while they pass
    for (uint64_t offset = 0; offset < size; ++number) {
        // A last piece that fits 128 bytes goes in a short block: less padding on the line.
        const bool longBlock = longBlocks && shortPassed >= kShortBlocksBeforeLong;
        const size_t piece = std::min<uint64_t>(size - offset, longBlock ? kLongData : kShortData);
        const uint8_t* data = file.bytes.data() + offset;
        const bool longPiece = piece > kShortData;
        const unsigned sendings =
            deliver(longPiece ? encodeLongBlock(number, data, piece, check_)
                              : encodeBlock(number, data, piece, check_),
                    blockName(offset, piece, file.name), check_ == Check::kCrc16);
        if (longPiece) {
            shortPassed = sendings >= kTroubledLongSendings ? 0 : shortPassed;
        } else {
            shortPassed = sendings == 1 ? shortPassed + 1 : 0;
        }
        offset += piece;
        watcher_.progressed(offset);
    }
    sendClosing(kEot, "the end of " + file.name + " (EOT)");
    watcher_.fileEnds(file.name, size);
}

// The empty header that ends a batch, or the EOT that ends a file, sent again on NAK. Silence
// ends it too: every block before has been ACKed, and lrzsz's rb and rx drop their last ACK as
// they leave the line (they flush it at exit). The EOT waits a few requests' time; the end of
// the batch, after which the receiver has nothing more to ask for, waits only as long as a
// block's answer took (a few hundred milliseconds where a request's time is seconds). That case
// is counted, so the verdict can say so.
void ModemSender::sendClosing(uint8_t startByte, const std::string& what) {
    const ReceiverWait counted(*this);
    const bool batchEnd = startByte != kEot;
    const std::vector<uint8_t> bytes =
        batchEnd ? encodeBlock(0, nullptr, 0, check_, 0) : std::vector<uint8_t>{kEot};
    const uint32_t answerMs = batchEnd ? batchEndAnswerMs() : timing_.promptIntervalMs;
    const unsigned enoughSilences = batchEnd ? 1 : kClosingSilences;
    unsigned silences = 0;
    for (unsigned attempt = 0; attempt < timing_.maxAttempts; ++attempt) {
        line_.send(bytes);
        const Answer answer = awaitAnswer(answerMs);
        if (answer == Answer::kAck) {
            return;
        }
        if (answer == Answer::kSilent && ++silences == enoughSilences) {
            ++counts_.unconfirmedEnds;
            return;
        }
    }
    throw ToolFailure(kExitTarget, "the receiver did not accept " + what + " in " +
                                       std::to_string(timing_.maxAttempts) + " attempts");
}

// How long the end of the batch waits for its answer: a few times the longest turnaround a
// block had, or a request's time when none was measured.
uint32_t ModemSender::batchEndAnswerMs() const {
    if (longestTurnaround_.count() == 0) {
        return timing_.promptIntervalMs;
    }
    const auto turnaroundMs =
        std::chrono::ceil<std::chrono::milliseconds>(longestTurnaround_).count();
    return std::clamp(kBatchEndTurnarounds * static_cast<uint32_t>(turnaroundMs), kBatchEndLeastMs,
                      timing_.promptIntervalMs);
}

unsigned ModemSender::deliver(const std::vector<uint8_t>& block, const std::string& what,
                              bool requestIsNak) {
    unsigned naks = 0;
    unsigned silences = 0;
    for (unsigned sending = 1;; ++sending) {
        counts_.resent += sending > 1;
        const ModemLine::Clock::time_point sent = ModemLine::Clock::now();
        firstBlockAt_ = firstBlockAt_.value_or(sent);
        line_.send(block);
        // The answer comes once the block has crossed the line.
        const Answer answer =
            awaitAnswer(timing_.attemptMs() + line_.lineMs(block.size()), requestIsNak);
        naks += answer == Answer::kNak;
        silences += answer == Answer::kSilent;
        const ModemLine::Clock::duration turnaround = ModemLine::Clock::now() - sent;
        if (answer != Answer::kAck) {
            times_.failedSendings += turnaround;
        }
        if (answer == Answer::kAck) {
            longestTurnaround_ = std::max(longestTurnaround_, turnaround);
            counts_.naks += naks;
            counts_.silences += silences;
            return sending;
        }
        const bool silentTooLong = silences * timing_.attemptMs() >= timing_.giveUpMs;
        if (naks >= timing_.maxAttempts || silentTooLong) {
            throw ToolFailure(
                kExitTarget,
                "the receiver did not accept " + what +
                    (silentTooLong ? ": no answer for " +
                                         std::to_string(silences * timing_.attemptMs() / 1000) +
                                         " s (" + std::to_string(sending) + " attempts: "
                                   : " in " + std::to_string(sending) + " attempts: ") +
                    std::to_string(naks) + " refused (NAK), " + std::to_string(silences) +
                    " without an answer within " + std::to_string(timing_.attemptMs() / 1000) +
                    " s" + (silentTooLong ? ")" : ""));
        }
    }
}

// ACK, NAK, or silence for `timeoutMs`; other bytes are noise and passed over. A 'C' is a NAK
// only with `requestIsNak`: a CRC-16 receiver that refuses a data block may ask for it again
// with 'C' instead of NAK (U-Boot's loady does; lrzsz's sb takes it so), and the prompts that
// came before the block were drained before it went out.
ModemSender::Answer ModemSender::awaitAnswer(uint32_t timeoutMs, bool requestIsNak) {
    const ModemLine::Clock::time_point deadline = ModemLine::after(timeoutMs);
    lastAcked_ = false;
    while (const std::optional<uint8_t> byte = line_.readByte(deadline)) {
        if (*byte == kAck) {
            lastAcked_ = true;
            return Answer::kAck;
        }
        if (*byte == kNak || (requestIsNak && *byte == kCrcStart)) {
            return Answer::kNak;
        }
        if (*byte == kCan && line_.secondCancel()) {
            receiverCancelled();
        }
    }
    return Answer::kSilent;
}

void ModemSender::receiverCancelled() {
    throw ToolFailure(kExitCancelled, "the receiver cancelled the transfer (CAN CAN)");
}
