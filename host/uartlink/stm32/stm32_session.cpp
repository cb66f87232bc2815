#include "host/uartlink/stm32/stm32_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/uartlink/failure.h"

using namespace Stm32;

namespace {

constexpr unsigned kSyncAttempts = 3;  // in each of the two rounds, fillers between them
constexpr uint32_t kSyncWaitMs = 300;
constexpr unsigned kMaxAttempts = 10;  // as many as stm32flash retries a failed write
constexpr uint32_t kAnswerMs = 500;    // one ACK or the bytes of one answer
// An attempt without a byte back, to the command nor to the fillers after it, twice in a row:
// the chip has stopped answering.
constexpr unsigned kSilentAttempts = 2;
// Filler bytes end whatever the chip was still reading after a broken exchange: a command,
// address or length that cannot pass its check, or data 0xFF that programs no bit. They go in
// bursts as long as the longest thing it may be reading, a data block; a chip that waits for a
// command takes each pair of them as a command and refuses it.
constexpr unsigned kBurst = kMaxBlock + 2;
constexpr unsigned kBursts = 4;
constexpr uint32_t kFillerWaitMs = 20;
constexpr uint32_t kQuietMs = 20;  // the line quiet this long: the chip has said all it had
constexpr uint8_t kFiller = 0xFF;

std::string blockName(const char* action, uint32_t address, uint32_t size) {
    return std::string(action) + " of " + std::to_string(size) + " bytes at " + hexText(address, 8);
}

std::string secondsText(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

}  // namespace

Stm32Session::Stm32Session(LineIo& line, std::function<bool()> interrupted)
    : line_(line), interrupted_(std::move(interrupted)) {}

void Stm32Session::limitTo(LineIo::Clock::time_point deadline, const std::string& limitText) {
    deadline_ = deadline;
    limitText_ = limitText;
}

void Stm32Session::Attempts::count(Reply reply) {
    refused += reply == Reply::kNack;
    garbled += reply == Reply::kGarbled;
    silent += reply == Reply::kSilent;
}

std::string Stm32Session::Attempts::describe(uint32_t answerMs) const {
    return std::to_string(refused) + " refused (NACK), " + std::to_string(garbled) + " garbled, " +
           std::to_string(silent) + " without an answer within " + std::to_string(answerMs) + " ms";
}

void Stm32Session::checkGoOn(const std::string& what) const {
    if (interrupted_ && interrupted_()) {
        throw ToolFailure(kExitCancelled, "interrupted: stopped before " + what +
                                              ", with no command left half sent");
    }
    if (LineIo::Clock::now() >= deadline_) {
        throw ToolFailure(kExitTarget,
                          "the flash took longer than " + limitText_ + ": given up before " + what);
    }
}

void Stm32Session::sync() {
    unsigned garbled = 0;
    unsigned sent = 0;
    for (unsigned round = 0; round < 2; ++round) {
        for (unsigned attempt = 0; attempt < kSyncAttempts; ++attempt, ++sent) {
            checkGoOn("the sync byte");
            // A chip already in its command loop takes two sync bytes as a command and refuses
            // it; that answer shows it is there as well.
            const Reply reply = exchange({kSync}, waitOf(kSyncWaitMs));
            if (reply == Reply::kAck || reply == Reply::kNack) {
                if (sent > 0) {
                    drain(0);  // a late answer to an earlier sync byte
                }
                return;
            }
            garbled += reply == Reply::kGarbled;
        }
        // Silence: a chip left inside a command by an earlier run takes sync bytes as its
        // arguments or data. Fillers end that command; a chip that answers them waits for one.
        if (round == 0 && !recover()) {
            break;
        }
    }
    throw ToolFailure(
        kExitTarget, "no valid answer to the sync byte 0x7F on " + line_.port().GetName() + " in " +
                         std::to_string(sent) + " attempts, nor to filler bytes (" +
                         std::to_string(garbled) + " garbled): check BOOT0 and the wiring");
}

GetAnswer Stm32Session::get(bool confirmed) {
    GetAnswer answer;
    const Bytes bytes = agreedAnswer("the Get command", confirmed, [&](Bytes& answerBytes) {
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

uint16_t Stm32Session::getId(bool confirmed) {
    uint16_t id = 0;
    const Bytes bytes = agreedAnswer("the Get ID command", confirmed, [&](Bytes& answerBytes) {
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

// Confirmed, an answer counts once the chip has given it twice in a row.
Bytes Stm32Session::agreedAnswer(const std::string& what, bool confirmed, const Query& query) {
    Bytes last;
    for (unsigned asked = 0; asked < kMaxAttempts; ++asked) {
        Bytes answer;
        attempt(what, [&] {
            answer.clear();
            return query(answer);
        });
        if (!confirmed || (asked > 0 && answer == last)) {
            return answer;
        }
        last = answer;
    }
    throw ToolFailure(kExitTarget, "the chip gave " + std::to_string(kMaxAttempts) +
                                       " answers to " + what + " and no two in a row agreed");
}

// The chip acknowledges the command, then takes the list and answers only once it has erased:
// that answer may take the whole budget. Silence past it is a lost answer, a chip slower than its
// datasheet allows, or one gone: a chip back at its command loop refuses a pair of fillers, and
// only then does the erase go once more (erasing erased pages is harmless); a chip still busy
// would only start it over.
Stm32Session::Reply Stm32Session::eraseOnce(uint8_t code, const Bytes& list,
                                            const std::string& what, uint32_t budgetMs) {
    for (unsigned sending = 0;; ++sending) {
        const Reply reply = command(code);
        if (reply != Reply::kAck) {
            return reply;
        }
        const Reply erased = exchange(list, waitOf(budgetMs));
        if (erased != Reply::kSilent) {
            return erased;
        }
        if (sending == 1 || !waitsForCommand()) {
            throw ToolFailure(kExitTarget, "the chip did not answer " + what + " within " +
                                               secondsText(waitOf(budgetMs)) +
                                               " (the part's worst case with margin)" +
                                               (sending == 1 ? ", twice" : ""));
        }
    }
}

bool Stm32Session::waitsForCommand() {
    const Reply reply = exchange({kFiller, kFiller}, kAnswerMs);
    drain(0);
    return reply == Reply::kNack;
}

void Stm32Session::erase(uint8_t code, const std::vector<uint16_t>& pages, uint32_t budgetMs) {
    const Bytes list = code == kErase ? eraseBytes(pages) : extendedEraseBytes(pages);
    const std::string what = "the erase of pages " + std::to_string(pages.front()) + " to " +
                             std::to_string(pages.back());
    attempt(
        what, [&] { return eraseOnce(code, list, what, budgetMs); }, nullptr,
        ": write protection may be on (-write-unprotect lifts it)");
}

void Stm32Session::massErase(uint8_t code, uint32_t budgetMs) {
    const Bytes all = code == kErase ? massEraseBytes() : extendedMassEraseBytes();
    attempt("the mass erase", [&] { return eraseOnce(code, all, "the mass erase", budgetMs); });
}

void Stm32Session::unprotect(uint8_t code, const std::string& what, uint32_t budgetMs) {
    checkGoOn(what);
    const Reply reply = command(code);
    if (reply == Reply::kNack) {
        throw ToolFailure(kExitTarget, "the chip refused " + what + " (NACK)");
    }
    if (reply != Reply::kAck) {
        throw ToolFailure(kExitTarget, "no valid answer to " + what);
    }
    // The chip answers again once it has changed its option bytes (Readout Unprotect erases
    // all flash first).
    const uint32_t waitMs = waitOf(budgetMs);
    const Reply done = awaitReply(waitMs);
    if (done != Reply::kAck) {
        throw ToolFailure(kExitTarget,
                          "the chip did not confirm " + what + " within " + secondsText(waitMs));
    }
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
        ": the flash there is write-protected or not erased", address);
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
    attempt(
        blockName("the read", address, size), [&] { return readOnce(address, size, held); },
        nullptr, "", address);
    return held;
}

bool Stm32Session::tryRead(uint32_t address, uint32_t size, Bytes& held) {
    try {
        attempt(
            blockName("the read", address, size), [&] { return readOnce(address, size, held); },
            nullptr, nullptr, address);
        return true;
    } catch (const Refused&) {
        return false;
    }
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
                           const std::function<bool()>& doneAlready, const char* refusalHint,
                           std::optional<uint32_t> address) {
    Attempts tally;
    unsigned silentInARow = 0;
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        checkGoOn(what);
        if (attempt > 0 && doneAlready && doneAlready()) {
            return;
        }
        const Reply reply = step();
        if (reply == Reply::kAck) {
            return;
        }
        tally.count(reply);
        // A read refused twice with nothing spoilt is refused: the caller asked only whether
        // the chip shows the address.
        if (refusalHint == nullptr && tally.refused == 2 && tally.garbled + tally.silent == 0) {
            recover();
            throw Refused{};
        }
        // After a lost or spoilt byte the chip may still be reading the last command, or hold
        // one byte of the next: even a NACK does not show it is waiting for a whole command.
        const bool heard = recover();
        silentInARow = reply == Reply::kSilent && !heard ? silentInARow + 1 : 0;
        if (silentInARow == kSilentAttempts) {
            const std::string at = address ? " at " + hexText(*address, 8) : "";
            throw ChipSilent("the chip stopped answering" + at + " (" + what +
                             "): no byte back to " + std::to_string(kSilentAttempts) +
                             " attempts and the " + std::to_string(kBurst * kBursts) +
                             " filler bytes after each");
        }
    }
    if (tally.refused == kMaxAttempts) {
        if (refusalHint == nullptr) {
            throw Refused{};
        }
        throw ToolFailure(kExitTarget, "the chip refused " + what + " (NACK, " +
                                           std::to_string(kMaxAttempts) + " attempts)" +
                                           refusalHint);
    }
    throw ToolFailure(kExitTarget, "no valid answer to " + what + " in " +
                                       std::to_string(kMaxAttempts) +
                                       " attempts: " + tally.describe(waitOf(kAnswerMs)));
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
    return awaitReply(timeoutMs + line_.lineMs(bytes.size() + 1));  // and the answer's byte
}

Stm32Session::Reply Stm32Session::command(uint8_t code) {
    return exchange(commandBytes(code), kAnswerMs);
}

Stm32Session::Reply Stm32Session::receiveAnswer(Bytes& answer, size_t size) {
    const size_t had = answer.size();
    answer.resize(size);
    const uint32_t wanted = static_cast<uint32_t>(size - had);
    const uint32_t got =
        line_.receive(answer.data() + had, wanted, kAnswerMs + line_.lineMs(wanted));
    if (got == wanted) {
        return Reply::kAck;
    }
    return got == 0 ? Reply::kSilent : Reply::kGarbled;
}

bool Stm32Session::recover() {
    line_.discardInput();
    const Bytes burst(kBurst, kFiller);
    for (unsigned sent = 0; sent < kBursts; ++sent) {
        line_.send(burst);
        if (!drain(waitOf(kFillerWaitMs) + line_.lineMs(burst.size()))) {
            continue;
        }
        // The chip answered and waits for a command, holding one filler of it or none: one
        // more filler is refused, or held and refused with the next.
        for (unsigned single = 0; single < 2; ++single) {
            const Reply reply = exchange({kFiller}, waitOf(kFillerWaitMs));
            if (reply == Reply::kNack || reply == Reply::kAck) {
                drain(0);
                return true;
            }
        }
        return true;
    }
    return false;
}

bool Stm32Session::drain(uint32_t firstMs) {
    uint8_t byte = 0;
    const bool came = firstMs == 0 || line_.receiveByte(byte, firstMs);
    // A chip that answers every filler says at most one byte for each of a burst's pairs: no
    // longer than those take on the line, and the quiet after them, whatever else comes.
    const unsigned most = kBurst * kBursts;
    const LineIo::Clock::time_point limit = LineIo::after(line_.lineMs(most) + waitOf(kQuietMs));
    for (unsigned dropped = 0; came && dropped < most; ++dropped) {
        if (!line_.receiveByte(std::min(limit, LineIo::after(waitOf(kQuietMs))))) {
            break;
        }
    }
    return came;
}

uint32_t Stm32Session::waitOf(uint32_t ms) const {
    return std::max(ms, line_.readTimeoutMs());
}
