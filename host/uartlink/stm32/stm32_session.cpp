#include "host/uartlink/stm32/stm32_session.h"

#include <algorithm>
#include <cstdio>

#include "host/uartlink/failure.h"

using namespace Stm32;

namespace {

constexpr unsigned kSyncAttempts = 5;
constexpr uint32_t kSyncWaitMs = 300;
constexpr unsigned kMaxAttempts = 10;  // as many as stm32flash retries a failed write
constexpr uint32_t kAnswerMs = 500;    // one ACK or the bytes of one answer
// Filler bytes end whatever the chip was still reading after a broken exchange: a command,
// address or length that cannot pass its check, or data 0xFF that programs no bit. The longest
// thing it may be reading is a data block.
constexpr unsigned kMaxFiller = kMaxBlock + 2;
constexpr uint32_t kFillerWaitMs = 20;
constexpr uint8_t kFiller = 0xFF;

std::string blockName(const char* action, uint32_t address, uint32_t size) {
    return std::string(action) + " of " + std::to_string(size) + " bytes at " + hexText(address, 8);
}

}  // namespace

void Stm32Session::Attempts::count(Reply reply) {
    refused += reply == Reply::kNack;
    garbled += reply == Reply::kGarbled;
    silent += reply == Reply::kSilent;
}

std::string Stm32Session::Attempts::describe() const {
    return std::to_string(refused) + " refused (NACK), " + std::to_string(garbled) + " garbled, " +
           std::to_string(silent) + " without an answer within " + std::to_string(kAnswerMs) +
           " ms";
}

void Stm32Session::sync() {
    unsigned garbled = 0;
    for (unsigned attempt = 0; attempt < kSyncAttempts; ++attempt) {
        // A chip already in its command loop takes two sync bytes as a command and refuses
        // it; that answer shows it is there as well.
        const Reply reply = exchange({kSync}, kSyncWaitMs);
        if (reply == Reply::kAck || reply == Reply::kNack) {
            line_.discardInput();
            return;
        }
        garbled += reply == Reply::kGarbled;
    }
    throw ToolFailure(
        kExitTarget, "no valid answer to the sync byte 0x7F on " + line_.port().GetName() + " in " +
                         std::to_string(kSyncAttempts) + " attempts (" + std::to_string(garbled) +
                         " garbled): check BOOT0 and the wiring");
}

GetAnswer Stm32Session::get() {
    GetAnswer answer;
    const Bytes bytes = agreedAnswer("the Get command", [&](Bytes& answerBytes) {
        Reply reply = command(kGet);
        if (reply == Reply::kAck) {
            reply = receiveAnswer(answerBytes, 1);
        }
        if (reply == Reply::kAck) {
            reply = receiveAnswer(answerBytes, getAnswerSize(answerBytes[0]));
        }
        return reply == Reply::kAck && !parseGet(answerBytes.data(), answerBytes.size(), answer)
                   ? Reply::kGarbled
                   : reply;
    });
    parseGet(bytes.data(), bytes.size(), answer);
    return answer;
}

uint16_t Stm32Session::getId() {
    uint16_t id = 0;
    const Bytes bytes = agreedAnswer("the Get ID command", [&](Bytes& answerBytes) {
        const Reply reply = command(kGetId);
        if (reply != Reply::kAck) {
            return reply;
        }
        const Reply rest = receiveAnswer(answerBytes, kIdAnswerSize);
        return rest == Reply::kAck && !parseId(answerBytes.data(), answerBytes.size(), id)
                   ? Reply::kGarbled
                   : rest;
    });
    parseId(bytes.data(), bytes.size(), id);
    return id;
}

// Get and Get ID answer without a checksum, so a byte spoilt on the way would pass unseen: an
// answer counts once the chip has given it twice in a row.
Bytes Stm32Session::agreedAnswer(const std::string& what, const Query& query) {
    Bytes last;
    for (unsigned asked = 0; asked < kMaxAttempts; ++asked) {
        Bytes answer;
        attempt(what, [&] {
            answer.clear();
            return query(answer);
        });
        if (asked > 0 && answer == last) {
            return answer;
        }
        last = answer;
    }
    throw ToolFailure(kExitTarget, "the chip gave " + std::to_string(kMaxAttempts) +
                                       " answers to " + what + " and no two in a row agreed");
}

void Stm32Session::erase(uint8_t code, const std::vector<uint16_t>& pages, uint32_t timeoutMs) {
    const Bytes list = code == kErase ? eraseBytes(pages) : extendedEraseBytes(pages);
    const std::string what = "the erase of pages " + std::to_string(pages.front()) + " to " +
                             std::to_string(pages.back());
    attempt(what, [&] {
        const Reply reply = command(code);
        return reply == Reply::kAck ? exchange(list, timeoutMs) : reply;
    });
}

void Stm32Session::massErase(uint8_t code, uint32_t timeoutMs) {
    const Bytes all = code == kErase ? massEraseBytes() : extendedMassEraseBytes();
    attempt("the mass erase", [&] {
        const Reply reply = command(code);
        return reply == Reply::kAck ? exchange(all, timeoutMs) : reply;
    });
}

void Stm32Session::writeBlock(uint32_t address, const uint8_t* data, uint32_t size) {
    const Bytes block = dataBlock(data, size);
    attempt(
        blockName("the write", address, size),
        [&] {
            Reply reply = command(kWriteMemory);
            if (reply == Reply::kAck) {
                reply = exchange(addressBytes(address), kAnswerMs);
            }
            return reply == Reply::kAck ? exchange(block, kAnswerMs) : reply;
        },
        // The chip may have written the block and only its ACK was lost: a second write over
        // programmed cells would be refused, so look first.
        [&] { return holds(address, data, size); },
        ": the flash there is write-protected or not erased");
}

bool Stm32Session::holds(uint32_t address, const uint8_t* data, uint32_t size) {
    Bytes held;
    const Reply reply = readOnce(address, size, held);
    if (reply != Reply::kAck) {
        recover();
    }
    return reply == Reply::kAck && std::equal(held.begin(), held.end(), data);
}

Bytes Stm32Session::readBlock(uint32_t address, uint32_t size) {
    Bytes held;
    attempt(blockName("the read", address, size), [&] { return readOnce(address, size, held); });
    return held;
}

void Stm32Session::go(uint32_t address) {
    attempt("Go to " + hexText(address, 8), [&] {
        const Reply reply = command(kGo);
        return reply == Reply::kAck ? exchange(addressBytes(address), kAnswerMs) : reply;
    });
}

Stm32Session::Reply Stm32Session::readOnce(uint32_t address, uint32_t size, Bytes& held) {
    held.clear();
    Reply reply = command(kReadMemory);
    if (reply == Reply::kAck) {
        reply = exchange(addressBytes(address), kAnswerMs);
    }
    if (reply == Reply::kAck) {
        reply = exchange(readLengthBytes(size), kAnswerMs);
    }
    return reply == Reply::kAck ? receiveAnswer(held, size) : reply;
}

void Stm32Session::attempt(const std::string& what, const Step& step,
                           const std::function<bool()>& doneAlready, const char* refusalHint) {
    Attempts tally;
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (attempt > 0 && doneAlready && doneAlready()) {
            return;
        }
        const Reply reply = step();
        if (reply == Reply::kAck) {
            return;
        }
        tally.count(reply);
        // After a lost or spoilt byte the chip may still be reading the last command, or hold
        // one byte of the next: even a NACK does not show it is waiting for a whole command.
        recover();
    }
    if (tally.refused == kMaxAttempts) {
        throw ToolFailure(kExitTarget, "the chip refused " + what + " (NACK, " +
                                           std::to_string(kMaxAttempts) + " attempts)" +
                                           refusalHint);
    }
    throw ToolFailure(kExitTarget, "no valid answer to " + what + " in " +
                                       std::to_string(kMaxAttempts) +
                                       " attempts: " + tally.describe());
}

Stm32Session::Reply Stm32Session::awaitReply(uint32_t timeoutMs) {
    uint8_t byte = 0;
    if (!line_.receiveByte(byte, timeoutMs)) {
        return Reply::kSilent;
    }
    return byte == kAck ? Reply::kAck : byte == kNack ? Reply::kNack : Reply::kGarbled;
}

Stm32Session::Reply Stm32Session::exchange(const Bytes& bytes, uint32_t timeoutMs) {
    line_.send(bytes);
    return awaitReply(timeoutMs);
}

Stm32Session::Reply Stm32Session::command(uint8_t code) {
    return exchange(commandBytes(code), kAnswerMs);
}

Stm32Session::Reply Stm32Session::receiveAnswer(Bytes& answer, size_t size) {
    const size_t had = answer.size();
    answer.resize(size);
    const uint32_t wanted = static_cast<uint32_t>(size - had);
    const uint32_t got = line_.receive(answer.data() + had, wanted, kAnswerMs);
    if (got == wanted) {
        return Reply::kAck;
    }
    return got == 0 ? Reply::kSilent : Reply::kGarbled;
}

void Stm32Session::recover() {
    line_.discardInput();
    for (unsigned sent = 0; sent < kMaxFiller; ++sent) {
        const Reply reply = exchange({kFiller}, kFillerWaitMs);
        if (reply == Reply::kNack || reply == Reply::kAck) {
            line_.discardInput();
            return;
        }
    }
}
