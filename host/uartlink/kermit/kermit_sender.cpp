#include "host/uartlink/kermit/kermit_sender.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "host/uartlink/failure.h"
#include "host/uartlink/kermit/kermit_data.h"
#include "host/uartlink/received_name.h"

using namespace Kermit;

namespace {

// A receiver is waited for as long as it asks, from 2 s up to 5 s: a far end that fell silent
// is given up after 10 attempts of 5 s (and a packet's line time) at most.
constexpr unsigned kMinTimeoutSeconds = 2;
constexpr unsigned kMaxTimeoutSeconds = 5;
// The longest packets sent, whatever the receiver takes: on a line that spoils bytes a long
// packet is spoiled more often, and this sender does not shrink its packets after errors as
// C-Kermit does. With windows eight packets of 2 KiB keep the line busy while the ACKs come
// back (the noisy-line figures in docs/kermit.md were measured so); without, each packet waits
// for its ACK, and one of 4 KiB makes that turn cost little against its line time at 115200.
constexpr size_t kWindowedPacketLimit = 2048;
constexpr size_t kStopAndWaitPacketLimit = 4096;

std::string decodedText(const Packet& packet, const Prefixes& prefixes) {
    std::vector<uint8_t> text;
    if (!decodeData(packet.data.data(), packet.data.size(), prefixes, text)) {
        text = packet.data;
    }
    return printableName(std::string(text.begin(), text.end()));
}

// The attribute field of the length in bytes: '1', the length of the digits, the digits.
std::vector<uint8_t> lengthAttribute(size_t length) {
    const std::string digits = std::to_string(length);
    std::vector<uint8_t> field = {'1', toChar(static_cast<unsigned>(digits.size()))};
    field.insert(field.end(), digits.begin(), digits.end());
    return field;
}

std::optional<uint8_t> padOf(const SendInit& init) {
    return init.padCount > 0 ? std::optional<uint8_t>(init.padChar) : std::nullopt;
}

}  // namespace

SendInit senderOffer() {
    SendInit offer;
    offer.maxLength = kMaxShortLength;
    offer.timeoutSeconds = 10;
    offer.eighthBit = 'Y';
    offer.checkType = '3';
    offer.repeat = '~';
    offer.longPackets = true;
    offer.windows = true;
    offer.windowSlots = kWindowSlots;
    offer.attributes = true;
    offer.maxLongLength = kOfferedLongLength;
    return offer;
}

KermitSender::KermitSender(KermitLink& link, const KermitTiming& timing, KermitPrefixing prefixing,
                           KermitWatch watch)
    : link_(link),
      timing_(timing),
      prefixing_(prefixing),
      watch_(std::move(watch)),
      ours_(senderOffer()) {}

std::vector<std::string> KermitSender::sendFiles(const std::vector<KermitFile>& files) {
    std::vector<std::string> declined;
    link_.guard([&] {
        exchangeSendInit();
        char stop = 0;
        for (const KermitFile& file : files) {
            stop = stop == kStopBatch ? stop : sendFile(file);
            if (stop != 0) {
                declined.push_back(file.name);
            }
        }
        deliver(kBreak, {}, "the Break");
    });
    return declined;
}

// Offers the Send-Init until the receiver answers it or the start time-out passes.
void KermitSender::exchangeSendInit() {
    const std::vector<uint8_t> offer = encodeSendInit(ours_);
    const KermitLink::Clock::time_point startDeadline = KermitLink::after(timing_.startTimeoutMs);
    Packet answer;
    for (;;) {
        link_.send({0, kSendInit, offer}, 1);
        const KermitLink::Arrival arrival =
            link_.receive(answer, 1, std::min(startDeadline, KermitLink::after(3000)));
        if (arrival == KermitLink::Arrival::kPacket && answer.type == kAck && answer.seq == 0) {
            break;
        }
        if (arrival == KermitLink::Arrival::kPacket && answer.type == kError) {
            throw ToolFailure(kExitCancelled,
                              "the receiver ended the transfer: " + decodedText(answer, {}));
        }
        if (KermitLink::Clock::now() >= startDeadline) {
            throw ToolFailure(kExitTarget, "no receiver answered the Send-Init within " +
                                               std::to_string(timing_.startTimeoutMs / 1000) +
                                               " s");
        }
    }
    theirs_ = decodeSendInit(answer.data.data(), answer.data.size());
    agreement_ = agree(ours_, theirs_);
    agreement_.outgoing.unprefixed = prefixing_ == KermitPrefixing::kAll ? prefixAll()
                                     : prefixing_ == KermitPrefixing::kSevenBit
                                         ? prefixSevenBitControls()
                                         : prefixLineControls(theirs_.eol, padOf(theirs_));
    link_.useCheck(agreement_.checkType);
    seq_ = 1;
}

char KermitSender::sendFile(const KermitFile& file) {
    watch_.begins(file.name, file.bytes.size());
    deliver(kFileHeader, encodeText(file.name, "the name of " + file.name),
            "the header of " + file.name);
    if (agreement_.attributes) {
        const Packet answer = deliver(kAttributes, lengthAttribute(file.bytes.size()),
                                      "the attributes of " + file.name);
        if (!answer.data.empty() && answer.data[0] == 'N') {
            throw ToolFailure(kExitTarget, "the receiver refused " + file.name +
                                               " by its attributes (" +
                                               decodedText(answer, agreement_.incoming) + ")");
        }
    }
    const char stop = sendData(file);
    // A file the receiver asked to skip ends with an End-of-file marked Discard.
    deliver(kEndOfFile, stop != 0 ? std::vector<uint8_t>{'D'} : std::vector<uint8_t>{},
            "the end of " + file.name);
    watch_.ends();
    return stop;
}

// The file's Data packets, as many unanswered at a time as the window has slots (one without
// windows). Each packet is ACKed by its own ACK, which frees its slot; a NAK sends its packet
// again at once; silence or a broken answer sends the oldest unanswered one again. A NAK of the
// packet after the window is the receiver waiting for it: without windows it holds the one
// before (the basic protocol's rule), with windows it may still miss any of them, so the oldest
// unanswered one goes again. An ACK that asks to skip the file ('X') or the batch ('Z') stops
// the sending of new packets; those under way are still seen through. Answers the stop asked
// for, or 0.
char KermitSender::sendData(const KermitFile& file) {
    std::deque<InFlight> window;
    const size_t room = dataRoom();
    const std::string what = "a data packet of " + file.name;
    char stop = 0;
    size_t taken = 0;
    while ((stop == 0 && taken < file.bytes.size()) || !window.empty()) {
        while (stop == 0 && window.size() < agreement_.windowSlots && taken < file.bytes.size()) {
            InFlight next;
            next.packet = {seq_, kData, {}};
            taken += encodeData(file.bytes.data() + taken, file.bytes.size() - taken,
                                agreement_.outgoing, room, next.packet.data);
            next.end = taken;
            write(next.packet);
            window.push_back(std::move(next));
            seq_ = (seq_ + 1) % 64;
        }
        const char asked = takeAnswer(window, what);
        stop = stop != 0 ? stop : asked;
        while (!window.empty() && window.front().acked) {
            watch_.progressed(window.front().end);
            window.pop_front();
        }
    }
    return stop;
}

// One answer to the window's packets, or its silence; answers the stop an ACK asked for, or 0.
char KermitSender::takeAnswer(std::deque<InFlight>& window, const std::string& what) {
    const auto oldestOpen = [&window]() {
        return std::find_if(window.begin(), window.end(),
                            [](const InFlight& slot) { return !slot.acked; });
    };
    Packet answer;
    const KermitLink::Arrival arrival =
        link_.receive(answer, agreement_.checkType, KermitLink::after(answerTimeoutMs()));
    if (arrival != KermitLink::Arrival::kPacket) {
        ++(arrival == KermitLink::Arrival::kSilent ? counts_.silences : counts_.broken);
        resend(*oldestOpen(), what);
        return 0;
    }
    refuseEnd(answer);
    const auto slot = std::find_if(window.begin(), window.end(), [&](const InFlight& candidate) {
        return candidate.packet.seq == answer.seq;
    });
    if (answer.type == kAck && slot != window.end()) {
        slot->acked = true;
        return skipAsked(answer);
    }
    if (answer.type == kNak && slot != window.end()) {
        ++counts_.naks;
        resend(*slot, what);
    } else if (answer.type == kNak && answer.seq == seq_ && agreement_.windowSlots == 1) {
        window.front().acked = true;
    } else if (answer.type == kNak && answer.seq == seq_ && oldestOpen() != window.end()) {
        ++counts_.naks;
        resend(*oldestOpen(), what);
    }
    return 0;
}

void KermitSender::resend(InFlight& slot, const std::string& what) {
    if (++slot.attempts > timing_.maxAttempts) {
        throw ToolFailure(kExitTarget, "the receiver did not accept " + what + " in " +
                                           std::to_string(timing_.maxAttempts) + " attempts: " +
                                           std::to_string(counts_.naks) + " NAKs and " +
                                           std::to_string(counts_.broken) + " broken answers, " +
                                           std::to_string(counts_.silences) + " silences in all");
    }
    ++counts_.resent;
    write(slot.packet);
}

// An Error packet ends the transfer.
void KermitSender::refuseEnd(const Packet& answer) const {
    if (answer.type == kError) {
        throw ToolFailure(kExitCancelled, "the receiver ended the transfer: " +
                                              decodedText(answer, agreement_.incoming));
    }
}

char KermitSender::skipAsked(const Packet& ack) {
    const bool asks = !ack.data.empty() && (ack.data[0] == kStopFile || ack.data[0] == kStopBatch);
    return asks ? static_cast<char>(ack.data[0]) : 0;
}

// Sends the packet until the receiver ACKs it, and answers the ACK. A NAK of the next packet
// counts as the ACK of this one.
Packet KermitSender::deliver(char type, std::vector<uint8_t> data, const std::string& what) {
    const Packet packet{seq_, type, std::move(data)};
    const unsigned next = (seq_ + 1) % 64;
    unsigned naks = 0;
    unsigned silences = 0;
    Packet answer;
    for (unsigned attempt = 0; attempt < timing_.maxAttempts; ++attempt) {
        counts_.resent += attempt > 0;
        write(packet);
        const KermitLink::Clock::time_point deadline = KermitLink::after(answerTimeoutMs());
        for (;;) {
            const KermitLink::Arrival arrival =
                link_.receive(answer, agreement_.checkType, deadline);
            if (arrival == KermitLink::Arrival::kSilent) {
                ++silences;
                break;
            }
            if (arrival == KermitLink::Arrival::kBroken) {
                ++counts_.broken;
                ++naks;
                break;
            }
            refuseEnd(answer);
            if ((answer.type == kAck && answer.seq == seq_) ||
                (answer.type == kNak && answer.seq == next)) {
                counts_.naks += naks;
                counts_.silences += silences;
                seq_ = next;
                return answer;
            }
            if (answer.type == kNak) {
                ++naks;
                break;
            }
            // An answer to an earlier packet, late: wait on for this one's.
        }
    }
    counts_.naks += naks;
    counts_.silences += silences;
    throw ToolFailure(kExitTarget, "the receiver did not accept " + what + " in " +
                                       std::to_string(timing_.maxAttempts) + " attempts: " +
                                       std::to_string(naks) + " refused or broken, " +
                                       std::to_string(silences) + " without an answer");
}

std::vector<uint8_t> KermitSender::encodeText(const std::string& text,
                                              const std::string& what) const {
    std::vector<uint8_t> field;
    const size_t taken = encodeData(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    agreement_.outgoing, dataRoom(), field);
    if (taken != text.size()) {
        throw ToolFailure(kExitImage, what + " does not fit the receiver's packets of " +
                                          std::to_string(packetLimit()) + " bytes");
    }
    return field;
}

void KermitSender::write(const Packet& packet) {
    link_.send(packet, agreement_.checkType);
}

size_t KermitSender::packetLimit() const {
    return std::min(agreement_.sendLimit,
                    agreement_.windowSlots > 1 ? kWindowedPacketLimit : kStopAndWaitPacketLimit);
}

// The data field's room in the packets sent: the limit counts a packet from SEQ to the check,
// as LEN does, and an extended one has LENX1, LENX2 and HCHECK there besides SEQ and TYPE.
size_t KermitSender::dataRoom() const {
    const size_t check = agreement_.checkType;
    const size_t limit = packetLimit();
    return limit > kMaxShortLength ? limit - 5 - check : limit - 2 - check;
}

// As long as the receiver asks, within bounds, and the line time of the longest packet besides:
// the packet just written may still be on its way (4 KiB take 4.3 s at 9600 baud).
uint32_t KermitSender::answerTimeoutMs() const {
    return std::clamp(agreement_.timeoutSeconds, kMinTimeoutSeconds, kMaxTimeoutSeconds) * 1000 +
           link_.lineMs(packetLimit());
}
