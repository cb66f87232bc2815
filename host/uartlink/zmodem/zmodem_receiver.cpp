#include "host/uartlink/zmodem/zmodem_receiver.h"

#include <algorithm>

#include "host/uartlink/failure.h"
#include "host/uartlink/received_name.h"

using namespace Zmodem;

namespace {

// The exit status ZCOMPL reports for a command that was not run.
constexpr uint32_t kCommandRefused = 126;
// The sender's CRC of a part file: asked this many times.
constexpr unsigned kCrcAttempts = 3;
// The "OO" after the last ZFIN is waited for this long.
constexpr uint32_t kOverAndOutMs = 1000;
// What a sender may still have on its way when it hears a ZRPOS: the line's buffers.
constexpr uint64_t kOnTheirWay = 32768;

}  // namespace

ZmodemReceiver::ZmodemReceiver(ZmodemLine& line, const ZmodemTiming& timing, bool escapeAll,
                               ZmodemWatch watch)
    : line_(line), timing_(timing), escapeAll_(escapeAll), watch_(std::move(watch)) {}

std::string ZmodemReceiver::describe() const {
    return std::string(crc32_ ? "CRC-32" : "CRC-16") +
           (escapeAll_ ? ", every control character escaped" : "");
}

// ZRINIT: full duplex, overlapped I/O, CRC-32, no buffer limit.
void ZmodemReceiver::offer() {
    line_.sendHex(
        Header::flags(kRinit, kCanFdx | kCanOvio | kCanFc32 | (escapeAll_ ? kEscCtl : 0)));
}

std::vector<ZmodemReceived> ZmodemReceiver::receiveFiles(ReceivedFiles& store) {
    line_.guard([&] {
        const ZmodemLine::Clock::time_point start = ZmodemLine::after(timing_.startTimeoutMs);
        bool started = false;
        offer();
        for (;;) {
            const ZmodemLine::Clock::time_point limit =
                started ? lastProgress_ + std::chrono::milliseconds(timing_.giveUpMs) : start;
            Header header;
            const ZmodemLine::Arrival arrival =
                line_.readHeader(header, std::min(limit, ZmodemLine::after(timing_.promptMs)));
            if (arrival == ZmodemLine::Arrival::kFrame) {
                started = true;
                lastProgress_ = ZmodemLine::Clock::now();
                if (take(header, store) == Step::kDone) {
                    return;
                }
                continue;
            }
            if (ZmodemLine::Clock::now() >= limit) {
                throw ToolFailure(kExitTarget,
                                  started
                                      ? "the sender fell silent for " +
                                            std::to_string(timing_.giveUpMs / 1000) + " s"
                                      : "no sender started the transfer within " +
                                            std::to_string(timing_.startTimeoutMs / 1000) + " s");
            }
            offer();
        }
    });
    return files_;
}

ZmodemReceiver::Step ZmodemReceiver::take(const Header& header, ReceivedFiles& store) {
    std::vector<uint8_t> data;
    switch (header.type) {
        case kSinit:
            if (readFrameData(data)) {
                line_.sendHex(Header::at(kAck, 1));
            } else {
                line_.sendHex(Header::at(kNak, 0));
            }
            return Step::kGoOn;
        case kFile:
            takeFile(header, store);
            return Step::kGoOn;
        case kCommand:
            refuseCommand();
            return Step::kGoOn;
        case kFreecnt:
            line_.sendHex(Header::at(kAck, 0));
            return Step::kGoOn;
        case kFin:
            line_.sendHex(Header::at(kFin, 0));
            line_.passOverAndOut(ZmodemLine::after(kOverAndOutMs));
            return Step::kDone;
        case kAbort:
        case kCan:
            throw ToolFailure(kExitCancelled,
                              "the sender ended the transfer (" + typeName(header.type) + ")");
        default:  // ZRQINIT, and what a sender sends outside a file: ask for a file
            offer();
            return Step::kGoOn;
    }
}

// The subpacket after the header just read.
bool ZmodemReceiver::readFrameData(std::vector<uint8_t>& data) {
    crc32_ = crc32After();
    reader_.reset(crc32_);
    const ZmodemLine::Arrival arrival =
        line_.readSubpacket(reader_, 0, ZmodemLine::after(timing_.answerMs));
    counts_.broken += arrival == ZmodemLine::Arrival::kBroken;
    counts_.silences += arrival == ZmodemLine::Arrival::kSilent;
    if (arrival != ZmodemLine::Arrival::kFrame) {
        return false;
    }
    data = reader_.data();
    return true;
}

void ZmodemReceiver::refuseCommand() {
    std::vector<uint8_t> data;
    if (!readFrameData(data)) {
        line_.sendHex(Header::at(kNak, 0));
        return;
    }
    const std::string command(data.begin(), std::find(data.begin(), data.end(), 0));
    commands_.push_back(printableName(command));
    line_.sendHex(Header::at(kCompl, kCommandRefused));
}

void ZmodemReceiver::takeFile(const Header& header, ReceivedFiles& store) {
    std::vector<uint8_t> data;
    if (!readFrameData(data)) {
        line_.sendHex(Header::at(kNak, 0));  // the sender offers it again
        return;
    }
    FileInfo info;
    if (!decodeFileInfo(data, info)) {
        throw ToolFailure(kExitTarget, "the sender offered a file without a name");
    }
    std::string name;
    std::string why;
    if (!safeReceivedName(info.name, name, why)) {
        throw ToolFailure(kExitImage, "refused the file name \"" + printableName(info.name) +
                                          "\": it has " + why);
    }
    file_ = ZmodemReceived{name, false, info.length, 0};
    info_ = info;
    if (store.refuses(name)) {
        file_.skipped = true;
        files_.push_back(file_);
        watch_.skipped(name);
        line_.sendHex(Header::at(kSkip, 0));
        return;
    }
    const std::optional<uint64_t> size =
        info.hasLength ? std::optional<uint64_t>(info.length) : std::nullopt;
    file_.from = resumable(name, header, store);
    if (file_.from != 0) {
        store.resume(name, size, file_.from);
    } else {
        store.begin(name, size);
    }
    position_ = file_.from;
    watch_.begins(name, info.length, file_.from);
    sendPosition();
    receiveData(store);
    file_.size = position_;
    files_.push_back(file_);
    watch_.ends();
    offer();
}

// How much of a part file the sender confirms, when it asks for crash recovery: the part's
// length when the CRC-32 of its bytes is the sender's of as many, else 0.
uint64_t ZmodemReceiver::resumable(const std::string& name, const Header& header,
                                   const ReceivedFiles& store) {
    const std::optional<uint64_t> part = store.partLength(name);
    if (header.flag(0) != kConvResume || !part || *part == 0 || *part > UINT32_MAX ||
        (info_.hasLength && *part > info_.length)) {
        return 0;
    }
    const uint32_t ours = store.partCrc32(name, *part);
    for (unsigned attempt = 0; attempt < kCrcAttempts; ++attempt) {
        line_.sendHex(Header::at(kCrc, static_cast<uint32_t>(*part)));
        const ZmodemLine::Clock::time_point deadline = ZmodemLine::after(timing_.answerMs);
        Header answer;
        while (ZmodemLine::Clock::now() < deadline) {
            if (line_.readHeader(answer, deadline) == ZmodemLine::Arrival::kFrame &&
                answer.type == kCrc) {
                return answer.position() == ours ? *part : 0;
            }
        }
    }
    return 0;
}

void ZmodemReceiver::sendPosition() {
    line_.sendHex(Header::at(kRpos, static_cast<uint32_t>(position_)));
}

void ZmodemReceiver::watchGiveUp(const std::string& what) const {
    if (ZmodemLine::Clock::now() - lastProgress_ >= std::chrono::milliseconds(timing_.giveUpMs)) {
        throw ToolFailure(kExitTarget, "no " + what + " of " + file_.name + " came within " +
                                           std::to_string(timing_.giveUpMs / 1000) + " s (" +
                                           std::to_string(counts_.broken) + " broken, " +
                                           std::to_string(counts_.silences) + " silences)");
    }
}

// The frames of the file until its ZEOF at the position held; then it stands under its name.
// A header due comes within the time the data a sender may still have on their way take (what
// the line's buffers hold when it hears the ZRPOS) and a second; else the ZRPOS goes again.
void ZmodemReceiver::receiveData(ReceivedFiles& store) {
    lastProgress_ = ZmodemLine::Clock::now();
    const uint32_t dueMs = std::min(timing_.answerMs, line_.lineMs(kOnTheirWay) + 1000);
    for (;;) {
        Header header;
        const ZmodemLine::Arrival arrival = line_.readHeader(header, ZmodemLine::after(dueMs));
        if (arrival != ZmodemLine::Arrival::kFrame) {
            counts_.broken += arrival == ZmodemLine::Arrival::kBroken;
            counts_.silences += arrival == ZmodemLine::Arrival::kSilent;
            ++counts_.positions;
            watchGiveUp("data");
            sendPosition();
            continue;
        }
        switch (header.type) {
            case kData:
                if (header.position() != position_ || !receiveFrame(store)) {
                    ++counts_.positions;
                    sendPosition();
                }
                break;
            case kEof:
                // A ZEOF elsewhere comes before the sender has heard the ZRPOS on its way.
                if (header.position() == position_) {
                    if (info_.hasLength && position_ != info_.length) {
                        throw ToolFailure(kExitTarget, file_.name + " was announced with " +
                                                           std::to_string(info_.length) +
                                                           " bytes, but " +
                                                           std::to_string(position_) + " came");
                    }
                    store.commit();
                    return;
                }
                break;
            case kFile: {
                std::vector<uint8_t> offer;
                readFrameData(offer);
                sendPosition();  // it did not hear where to begin
                break;
            }
            case kFin:
                throw ToolFailure(kExitTarget, "the sender ended the batch inside " + file_.name);
            case kAbort:
            case kCan:
                throw ToolFailure(kExitCancelled, "the sender ended the transfer inside " +
                                                      file_.name + " (" + typeName(header.type) +
                                                      ")");
            default:
                break;
        }
        watchGiveUp("data");
    }
}

// The subpackets of one ZDATA frame; false when one is broken or does not come. A sender
// keeps the length of its subpackets within a frame (but the last): each after the first is
// read in as large a piece as the one before, or the rest of the file, whichever is less. (A
// read that asked for more could wait for bytes a sender holds back until it has its ZACK.)
bool ZmodemReceiver::receiveFrame(ReceivedFiles& store) {
    crc32_ = crc32After();
    uint64_t previous = 0;
    for (;;) {
        reader_.reset(crc32_);
        const uint64_t rest =
            info_.hasLength && info_.length > position_ ? info_.length - position_ : 0;
        const uint64_t expected = std::min(previous, rest);
        const ZmodemLine::Arrival arrival =
            line_.readSubpacket(reader_, expected, ZmodemLine::after(timing_.answerMs));
        if (arrival != ZmodemLine::Arrival::kFrame) {
            counts_.broken += arrival == ZmodemLine::Arrival::kBroken;
            counts_.silences += arrival == ZmodemLine::Arrival::kSilent;
            return false;
        }
        const std::vector<uint8_t>& data = reader_.data();
        if (info_.hasLength && position_ + data.size() > info_.length) {
            throw ToolFailure(kExitTarget, "more data came for " + file_.name + " than the " +
                                               std::to_string(info_.length) + " bytes announced");
        }
        store.write(data.data(), data.size());
        position_ += data.size();
        previous = data.size();
        lastProgress_ = ZmodemLine::Clock::now();
        watch_.progressed(position_);
        switch (reader_.end()) {
            case kCrcG:
                break;
            case kCrcQ:
                line_.sendHex(Header::at(kAck, static_cast<uint32_t>(position_)));
                break;
            case kCrcW:
                line_.sendHex(Header::at(kAck, static_cast<uint32_t>(position_)));
                return true;
            case kCrcE:
                return true;
        }
    }
}
