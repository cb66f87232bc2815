#include "host/uartlink/zmodem/zmodem_sender.h"

#include <algorithm>

#include "host/uartlink/crc32.h"
#include "host/uartlink/failure.h"

using namespace Zmodem;

namespace {

constexpr size_t kLongestSubpacket = 1024;
constexpr size_t kShortestSubpacket = 64;
// While streaming, a ZCRCQ every this many subpackets, and at most this many in flight.
constexpr size_t kSubpacketsPerAck = 4;
constexpr size_t kSubpacketsInFlight = 12;
// A receiver that stops reading holds the writes back once the line's buffers are full (the
// rig's cable and its ptys take some 30 KiB), and a held write would outlast every time-out:
// what is written without an answer stays below this.
constexpr size_t kUnansweredBudget = 24576;
// The most a probe after a silence writes: ZDATA and one subpacket.
constexpr size_t kProbeRoom = 2 * kLongestSubpacket + 64;
// A subpacket's length doubles after this many windows acknowledged without a ZRPOS.
constexpr unsigned kCleanWindowsToGrow = 4;
// The last ZFIN: asked for this often, this many times.
constexpr uint32_t kFinishMs = 2000;
constexpr unsigned kFinishAttempts = 3;

}  // namespace

ZmodemSender::ZmodemSender(ZmodemLine& line, const ZmodemTiming& timing, ZmodemSendOptions options,
                           ZmodemWatch watch)
    : line_(line), timing_(timing), options_(options), watch_(std::move(watch)) {}

std::vector<ZmodemSent> ZmodemSender::sendFiles(const std::vector<ZmodemFile>& files) {
    std::vector<ZmodemSent> sent;
    line_.guard([&] {
        awaitReceiver();
        if (options_.escapeAll) {
            offerEscaping();
        }
        uint64_t bytesLeft = 0;
        for (const ZmodemFile& file : files) {
            bytesLeft += file.bytes.size();
        }
        for (size_t i = 0; i < files.size(); ++i) {
            sent.push_back(sendFile(files[i], static_cast<unsigned>(files.size() - i), bytesLeft));
            bytesLeft -= files[i].bytes.size();
        }
        finish();
    });
    return sent;
}

std::string ZmodemSender::describe() const {
    std::string text = crc32_ ? "CRC-32" : "CRC-16";
    const bool overlapped = (capabilities_ & kCanFdx) != 0 && (capabilities_ & kCanOvio) != 0;
    if (bufferSize_ != 0) {
        text += ", windows of up to " + std::to_string(bufferSize_) + " bytes (ZCRCQ)";
    } else if (overlapped) {
        text += ", streaming (ZCRCG)";
    } else {
        text += ", each subpacket acknowledged (ZCRCW)";
    }
    if (options_.escapeAll || (capabilities_ & kEscCtl) != 0) {
        text += ", every control character escaped";
    }
    return text;
}

void ZmodemSender::refusedBy(const Header& header, const std::string& what) const {
    if (header.type == kFerr) {
        throw ToolFailure(kExitTarget, "the receiver could not write " + what + " (ZFERR)");
    }
    throw ToolFailure(kExitCancelled, "the receiver ended the transfer during " + what + " (" +
                                          typeName(header.type) + ")");
}

void ZmodemSender::gaveUp(const std::string& what) const {
    throw ToolFailure(kExitTarget, "the receiver did not answer " + what + " within " +
                                       std::to_string(timing_.giveUpMs / 1000) + " s (" +
                                       std::to_string(counts_.silences) + " silences, " +
                                       std::to_string(counts_.broken) + " broken answers)");
}

// Asks with `ask` until an answer `wanted` takes comes; each silence asks again. Any answer
// that ends the transfer ends it here.
Header ZmodemSender::await(const std::string& what, const std::function<void()>& ask,
                           const std::function<bool(const Header&)>& wanted) {
    const ZmodemLine::Clock::time_point giveUp = ZmodemLine::after(timing_.giveUpMs);
    ask();
    for (;;) {
        Header answer;
        const ZmodemLine::Arrival arrival =
            line_.readHeader(answer, std::min(giveUp, ZmodemLine::after(timing_.answerMs)));
        if (arrival == ZmodemLine::Arrival::kFrame) {
            heard();
            if (answer.type == kAbort || answer.type == kFerr || answer.type == kCan) {
                refusedBy(answer, what);
            }
            if (wanted(answer)) {
                return answer;
            }
            continue;
        }
        counts_.silences += arrival == ZmodemLine::Arrival::kSilent;
        counts_.broken += arrival == ZmodemLine::Arrival::kBroken;
        if (ZmodemLine::Clock::now() >= giveUp) {
            gaveUp(what);
        }
        if (arrival == ZmodemLine::Arrival::kSilent) {
            ask();
        }
    }
}

void ZmodemSender::awaitReceiver() {
    const ZmodemLine::Clock::time_point start = ZmodemLine::after(timing_.startTimeoutMs);
    for (;;) {
        line_.sendHex(Header::at(kRqinit, 0));
        const ZmodemLine::Clock::time_point prompt =
            std::min(start, ZmodemLine::after(timing_.promptMs));
        Header answer;
        while (ZmodemLine::Clock::now() < prompt) {
            if (line_.readHeader(answer, prompt) != ZmodemLine::Arrival::kFrame) {
                continue;
            }
            if (answer.type == kRinit) {
                capabilities_ = answer.flag(0);
                bufferSize_ = answer.bytes[0] | static_cast<uint32_t>(answer.bytes[1]) << 8;
                crc32_ = (capabilities_ & kCanFc32) != 0;
                escaper_ = Escaper(options_.escapeAll || (capabilities_ & kEscCtl) != 0);
                return;
            }
            if (answer.type == kChallenge) {
                line_.sendHex(Header{kAck, answer.bytes});
            }
            if (answer.type == kAbort || answer.type == kCan) {
                refusedBy(answer, "the start");
            }
        }
        if (ZmodemLine::Clock::now() >= start) {
            throw ToolFailure(kExitTarget, "no receiver answered ZRQINIT within " +
                                               std::to_string(timing_.startTimeoutMs / 1000) +
                                               " s");
        }
    }
}

// Asks the receiver to escape every control character too (ZSINIT).
void ZmodemSender::offerEscaping() {
    await(
        "ZSINIT", [&] { sendBinary(Header::flags(kSinit, kTEscCtl), {0}); },
        [](const Header& answer) { return answer.type == kAck; });
}

void ZmodemSender::write(const std::vector<uint8_t>& bytes) {
    line_.send(bytes);
    unanswered_ += bytes.size();
}

void ZmodemSender::heard() {
    unanswered_ = 0;
    probing_ = false;
}

void ZmodemSender::sendBinary(const Header& header) {
    std::vector<uint8_t> out;
    appendBinaryHeader(header, crc32_, escaper_, out);
    write(out);
}

void ZmodemSender::sendBinary(const Header& header, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    appendBinaryHeader(header, crc32_, escaper_, out);
    appendSubpacket(data.data(), data.size(), kCrcW, crc32_, escaper_, out);
    write(out);
}

// ZCRC asks for the CRC-32 of the file's first bytes (all of it for 0).
void ZmodemSender::answerCrc(const Header& request, const ZmodemFile& file) {
    const uint64_t asked = request.position();
    const size_t length =
        asked == 0 || asked > file.bytes.size() ? file.bytes.size() : static_cast<size_t>(asked);
    line_.sendHex(Header::at(kCrc, ~continueCrc32(kCrc32Start, file.bytes.data(), length)));
}

ZmodemSent ZmodemSender::sendFile(const ZmodemFile& file, unsigned filesLeft, uint64_t bytesLeft) {
    FileInfo info;
    info.name = file.name;
    info.hasLength = true;
    info.length = file.bytes.size();
    info.modified = file.modified;
    const std::vector<uint8_t> offer = encodeFileInfo(info, filesLeft, bytesLeft);
    const uint8_t conversion = options_.resume ? kConvResume : kConvBinary;
    const std::string what = "the offer of " + file.name;
    ZmodemLine::Clock::time_point offered;
    const auto sendOffer = [&] {
        sendBinary(Header::flags(kFile, conversion), offer);
        offered = ZmodemLine::Clock::now();
    };
    const Header answer = await(what, sendOffer, [&](const Header& header) {
        if (header.type == kCrc) {
            answerCrc(header, file);
        }
        // It missed the offer. A ZRINIT may also be the late answer to a ZRQINIT that waited
        // on the line before the receiver started: one within the prompt's time after the
        // offer asks for nothing.
        const bool stale =
            ZmodemLine::Clock::now() - offered < std::chrono::milliseconds(timing_.promptMs);
        if (header.type == kNak || (header.type == kRinit && !stale)) {
            sendOffer();
        }
        return header.type == kRpos || header.type == kSkip;
    });
    ZmodemSent sent;
    if (answer.type == kSkip) {
        sent.skipped = true;
        return sent;
    }
    sent.from = answer.position();
    if (sent.from > file.bytes.size()) {
        throw ToolFailure(kExitTarget, "the receiver asked for " + file.name + " from byte " +
                                           std::to_string(sent.from) + ", beyond its " +
                                           std::to_string(file.bytes.size()) + " bytes");
    }
    watch_.begins(file.name, file.bytes.size(), sent.from);
    sent.skipped = !sendData(file, sent.from);
    watch_.ends();
    return sent;
}

// The data from `from` on, then ZEOF; again from where the receiver asks (ZRPOS). False when
// the receiver skips the file.
bool ZmodemSender::sendData(const ZmodemFile& file, uint64_t from) {
    const uint64_t size = file.bytes.size();
    position_ = acked_ = from;
    lastAnswer_ = ZmodemLine::Clock::now();
    const bool overlapped = (capabilities_ & kCanFdx) != 0 && (capabilities_ & kCanOvio) != 0;
    const bool eachAcknowledged = !overlapped && bufferSize_ == 0;
    for (;;) {
        if (position_ < size) {
            sendBinary(Header::at(kData, static_cast<uint32_t>(position_)));
        }
        const uint64_t window =
            bufferSize_ != 0 ? std::min<uint64_t>(bufferSize_, kSubpacketsInFlight * subpacket_)
                             : kSubpacketsInFlight * subpacket_;
        const uint64_t ackEvery = std::max<uint64_t>(
            subpacket_, std::min<uint64_t>(window / 4, kSubpacketsPerAck * subpacket_));
        uint64_t asked = position_;
        Answer answer = Answer::kGoOn;
        while (position_ < size && answer == Answer::kGoOn) {
            const size_t length = static_cast<size_t>(
                std::min<uint64_t>({subpacket_, size - position_, window}));
            // A receiver's buffer never holds more than it offered.
            if (!eachAcknowledged && position_ + length - acked_ > window) {
                answer = awaitWindow(file, window - length);
                continue;
            }
            const bool last = position_ + length == size;
            const End end = last                                     ? kCrcE
                            : eachAcknowledged || probing_           ? kCrcW
                            : position_ + length - asked >= ackEvery ? kCrcQ
                                                                     : kCrcG;
            std::vector<uint8_t> out;
            appendSubpacket(file.bytes.data() + position_, length, end, crc32_, escaper_, out);
            write(out);
            position_ += length;
            watch_.progressed(position_);
            if (end == kCrcQ || end == kCrcW) {
                asked = position_;
            }
            if (end == kCrcW) {
                // ZCRCW ends the frame: the data go on in a new one, once it is acknowledged.
                answer = awaitWindow(file, 0);
                if (answer == Answer::kGoOn && position_ < size) {
                    answer = Answer::kRestart;
                }
            }
        }
        if (answer == Answer::kSkip) {
            return false;
        }
        if (answer == Answer::kRestart) {
            continue;
        }
        // The end of the file; the receiver answers ZRINIT once it holds it all.
        const Header eof = Header::at(kEof, static_cast<uint32_t>(size));
        Answer ending = Answer::kGoOn;
        await(
            "the end of " + file.name, [&] { sendBinary(eof); },
            [&](const Header& header) {
                if (header.type == kRinit) {
                    return true;
                }
                ending = takeAnswer(header, file);
                return ending != Answer::kGoOn;
            });
        if (ending == Answer::kGoOn) {
            return true;
        }
        if (ending == Answer::kSkip) {
            return false;
        }
    }
}

// Reads the receiver's answers until no more than `window` bytes are unacknowledged. Silence
// asks where the receiver stands: the data go again from what it last acknowledged, one
// subpacket that wants its ZACK (a receiver that holds more answers with a ZRPOS), while the
// bytes written without an answer leave room for it.
ZmodemSender::Answer ZmodemSender::awaitWindow(const ZmodemFile& file, uint64_t window) {
    while (position_ - acked_ > window) {
        // The answer due has had the time the data in flight take, and a second.
        const uint32_t dueMs = line_.lineMs(position_ - acked_) + 1000;
        Header answer;
        const ZmodemLine::Arrival arrival =
            line_.readHeader(answer, ZmodemLine::after(std::min(timing_.answerMs, dueMs)));
        if (arrival == ZmodemLine::Arrival::kFrame) {
            heard();
            const Answer taken = takeAnswer(answer, file);
            if (taken != Answer::kGoOn) {
                return taken;
            }
            continue;
        }
        counts_.silences += arrival == ZmodemLine::Arrival::kSilent;
        counts_.broken += arrival == ZmodemLine::Arrival::kBroken;
        if (ZmodemLine::Clock::now() - lastAnswer_ >= std::chrono::milliseconds(timing_.giveUpMs)) {
            gaveUp("the data of " + file.name);
        }
        if (arrival == ZmodemLine::Arrival::kSilent &&
            unanswered_ + kProbeRoom <= kUnansweredBudget) {
            counts_.resent += position_ - acked_;
            position_ = acked_;
            probing_ = true;
            return Answer::kRestart;
        }
    }
    return Answer::kGoOn;
}

ZmodemSender::Answer ZmodemSender::takeAnswer(const Header& answer, const ZmodemFile& file) {
    const uint64_t at = answer.position();
    switch (answer.type) {
        case kAck:
            if (at <= position_ && at > acked_) {
                acked_ = at;
                lastAnswer_ = ZmodemLine::Clock::now();
                if (++cleanWindows_ >= kCleanWindowsToGrow && subpacket_ < kLongestSubpacket) {
                    subpacket_ *= 2;
                    cleanWindows_ = 0;
                }
            }
            return Answer::kGoOn;
        case kRpos:
            if (at > file.bytes.size()) {
                throw ToolFailure(kExitTarget, "the receiver asked for " + file.name +
                                                   " from byte " + std::to_string(at) +
                                                   ", beyond its " +
                                                   std::to_string(file.bytes.size()) + " bytes");
            }
            ++counts_.positions;
            counts_.resent += position_ > at ? position_ - at : 0;
            if (at > acked_) {
                lastAnswer_ = ZmodemLine::Clock::now();
            }
            position_ = acked_ = at;
            subpacket_ = std::max(kShortestSubpacket, subpacket_ / 2);
            cleanWindows_ = 0;
            line_.discard();  // what has not left yet goes no further
            return Answer::kRestart;
        case kSkip:
            return Answer::kSkip;
        case kNak:
            position_ = acked_;
            return Answer::kRestart;
        case kCrc:
            answerCrc(answer, file);
            return Answer::kGoOn;
        case kAbort:
        case kFerr:
        case kCan:
            refusedBy(answer, "the data of " + file.name);
        default:
            return Answer::kGoOn;
    }
}

// ZFIN until the receiver answers ZFIN, then "OO". All files are in by now: a receiver that
// leaves without its ZFIN has them all the same.
void ZmodemSender::finish() {
    for (unsigned attempt = 0; attempt < kFinishAttempts; ++attempt) {
        line_.sendHex(Header::at(kFin, 0));
        const ZmodemLine::Clock::time_point deadline = ZmodemLine::after(kFinishMs);
        Header answer;
        while (ZmodemLine::Clock::now() < deadline) {
            if (line_.readHeader(answer, deadline) == ZmodemLine::Arrival::kFrame &&
                answer.type == kFin) {
                line_.send({'O', 'O'});
                return;
            }
        }
    }
    ++counts_.silences;
}
