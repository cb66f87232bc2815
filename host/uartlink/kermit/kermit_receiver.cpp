#include "host/uartlink/kermit/kermit_receiver.h"

#include <algorithm>
#include <utility>

#include "host/uartlink/failure.h"
#include "host/uartlink/kermit/kermit_data.h"
#include "host/uartlink/received_name.h"

using namespace Kermit;

namespace {

// A waiting receiver NAKs this often, and the sender is asked to wait this long for answers.
constexpr unsigned kTimeoutSeconds = 5;

// The length in bytes from an Attributes packet's fields (tag, length of value, value), or
// nothing when it does not carry one.
std::optional<uint64_t> announcedLength(const std::vector<uint8_t>& fields) {
    // Walks the fields and stops at one that runs past the end, keeping a length found before it.
    // The field '1', '$', "1024" reads as 1024, since '$' (36) stands for 4 characters. If the tag
    // comes twice, the later valid one counts.
    std::optional<uint64_t> length;
    for (size_t i = 0; i + 1 < fields.size();) {
        const uint8_t tag = fields[i];
        const size_t size = unChar(fields[i + 1]);
        if (size > 94 || i + 2 + size > fields.size()) {
            break;
        }
        const std::string value(fields.begin() + static_cast<long>(i + 2),
                                fields.begin() + static_cast<long>(i + 2 + size));
        // Digits only, so that stoull cannot throw, and at most 18 of them, so that the value fits
        // 64 bits.
        if (tag == '1' && !value.empty() && value.size() <= 18 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            length = std::stoull(value);
        }
        i += 2 + size;
    }
    return length;
}

}  // namespace

SendInit receiverCapabilities() {
    // The check type and the 8th-bit and repeat prefixes stay at their defaults here, because
    // answerOffer sets them from the sender's offer.
    SendInit capabilities;
    capabilities.maxLength = kMaxShortLength;
    capabilities.timeoutSeconds = kTimeoutSeconds;
    capabilities.longPackets = true;
    capabilities.windows = true;
    capabilities.windowSlots = kWindowSlots;
    capabilities.attributes = true;
    capabilities.maxLongLength = kOfferedLongLength;
    return capabilities;
}

KermitReceiver::KermitReceiver(KermitLink& link, const KermitTiming& timing, KermitWatch watch)
    : link_(link), timing_(timing), watch_(std::move(watch)) {}

std::vector<std::string> KermitReceiver::receiveFiles(FileStore& store) {
    // names_ gains a name only once its file is committed, so a failure part-way returns no list
    // at all.
    link_.guard([&] {
        exchangeSendInit();
        while (take(awaitNext(), store) == Step::kGoOn) {
        }
    });
    return names_;
}

// Waits for the Send-Init, NAKing every few seconds, and answers it.
void KermitReceiver::exchangeSendInit() {
    const KermitLink::Clock::time_point startDeadline = KermitLink::after(timing_.startTimeoutMs);
    Packet packet;
    for (;;) {
        // Each wait ends at the earlier of five seconds and the start deadline. With a start
        // time-out of 12 s and a silent line, NAKs go out after 5 s and 10 s, and the failure
        // comes at 12 s. Check type 1 is used because nothing is agreed yet.
        const KermitLink::Arrival arrival = link_.receive(
            packet, 1, std::min(startDeadline, KermitLink::after(kTimeoutSeconds * 1000)));
        if (arrival == KermitLink::Arrival::kPacket && packet.type == kSendInit) {
            break;
        }
        if (arrival == KermitLink::Arrival::kPacket && packet.type == kError) {
            throw ToolFailure(kExitCancelled,
                              "the sender ended the transfer: " + decodedText(packet));
        }
        // Tested only after the packet has been looked at, so a Send-Init that arrives right at
        // the deadline still counts.
        if (KermitLink::Clock::now() >= startDeadline) {
            throw ToolFailure(kExitTarget, "no sender started the transfer within " +
                                               std::to_string(timing_.startTimeoutMs / 1000) +
                                               " s");
        }
        link_.send({0, kNak, {}}, 1);
    }
    theirs_ = decodeSendInit(packet.data.data(), packet.data.size());
    ours_ = answerOffer(theirs_, receiverCapabilities());
    agreement_ = agree(ours_, theirs_);
    // The sender's own number is the starting point; acknowledge answers it and makes the next one
    // due.
    expected_ = packet.seq;
    // The sender reads this ACK before it knows the agreement, so it must carry check type 1. The
    // stored answer keeps that type, so a repeat of the Send-Init gets a readable ACK even after
    // the switch below.
    lastAnswerCheck_ = 1;
    acknowledge(encodeSendInit(ours_));
    lastAnswerCheck_ = agreement_.checkType;
    link_.useCheck(agreement_.checkType);
}

// The packet due next. Within the window, a packet ahead of it is kept (a Data packet ACKed at
// once) and the packets missing before it are NAKed, each once; a packet of the window before
// gets its answer again (a sender sends one again for every NAK it had, so a window may bring
// as many repeats as it has slots); a broken or missing packet brings a NAK of the one due.
// The wait ends after as many failures as a window of packets may take (each up to the bound
// of attempts), or once nothing new has come for as long as that many silences would take.
Packet KermitReceiver::awaitNext() {
    const unsigned slots = agreement_.windowSlots;
    const uint32_t patienceMs = kTimeoutSeconds * 1000 * timing_.maxAttempts;
    KermitLink::Clock::time_point giveUp = KermitLink::after(patienceMs);
    unsigned failures = 0;
    Packet packet;
    while (failures < timing_.maxAttempts * slots && KermitLink::Clock::now() < giveUp) {
        const auto kept = ahead_.find(expected_);
        if (kept != ahead_.end()) {
            packet = std::move(kept->second);
            ahead_.erase(kept);
            return packet;
        }
        const KermitLink::Arrival arrival = link_.receive(
            packet, agreement_.checkType,
            std::min(giveUp, KermitLink::after(kTimeoutSeconds * 1000)), expected_ == 1);
        ++failures;
        if (arrival != KermitLink::Arrival::kPacket) {
            counts_.broken += arrival == KermitLink::Arrival::kBroken;
            counts_.silences += arrival == KermitLink::Arrival::kSilent;
            refuse(expected_);
            continue;
        }
        if (packet.type == kError) {
            throw ToolFailure(kExitCancelled,
                              "the sender ended the transfer: " + decodedText(packet));
        }
        const unsigned distance = (packet.seq + 64 - expected_) % 64;
        if (distance == 0) {
            refused_[packet.seq] = false;
            return packet;
        }
        if (distance < slots) {
            if (ahead_.count(packet.seq) == 0) {
                --failures;
                giveUp = KermitLink::after(patienceMs);
            }
            keepAhead(std::move(packet), distance);
        } else if (distance >= 64 - slots && answers_[packet.seq]) {
            ++counts_.resent;
            link_.send(answers_[packet.seq]->packet, answers_[packet.seq]->checkType);
        } else {
            refuse(expected_);
        }
    }
    throw ToolFailure(kExitTarget,
                      "gave up waiting for packet " + std::to_string(expected_) +
                          (file_.empty() ? "" : " of " + file_) + ": " +
                          (failures < timing_.maxAttempts * slots
                               ? "nothing new came for " + std::to_string(patienceMs / 1000) + " s"
                               : std::to_string(failures) + " attempts") +
                          " (" + std::to_string(counts_.broken) + " broken, " +
                          std::to_string(counts_.silences) + " silences so far)");
}

// A packet that came ahead of the one due, `distance` places on.
void KermitReceiver::keepAhead(Packet packet, unsigned distance) {
    // The number is read first because the packet is moved away below.
    const unsigned seq = packet.seq;
    refused_[seq] = false;
    if (ahead_.count(seq) != 0) {
        return;
    }
    // With 5 due and 8 arriving, the places 5, 6 and 7 are checked; if 6 is already kept, only 5
    // and 7 are NAKed. The refused_ marks stop 9 from bringing the same NAKs again.
    for (unsigned missing = 0; missing < distance; ++missing) {
        const unsigned gap = (expected_ + missing) % 64;
        if (ahead_.count(gap) == 0 && !refused_[gap]) {
            refuse(gap);
        }
    }
    // The ACK of a Data packet carries nothing, so it can go before the packet's turn. The other
    // types wait, since their answer depends on what take does with them.
    if (packet.type == kData) {
        answer(seq, {}, agreement_.checkType);
    }
    ahead_.emplace(seq, std::move(packet));
}

KermitReceiver::Step KermitReceiver::take(const Packet& packet, FileStore& store) {
    switch (packet.type) {
        case kFileHeader:
            beginFile(packet, store);
            return Step::kGoOn;
        case kAttributes:
            takeAttributes(packet);
            return Step::kGoOn;
        case kData: {
            std::vector<uint8_t> bytes;
            if (file_.empty() ||
                !decodeData(packet.data.data(), packet.data.size(), agreement_.incoming, bytes)) {
                throw ToolFailure(kExitTarget, "a malformed data packet came" +
                                                   (file_.empty() ? std::string(" outside a file")
                                                                  : " for " + file_));
            }
            // Checked before the write, so excess bytes do not reach the store: with 1000
            // announced and 990 stored, a packet of 20 fails.
            if (announced_ && stored_ + bytes.size() > *announced_) {
                throw ToolFailure(kExitTarget, "more data came for " + file_ + " than the " +
                                                   std::to_string(*announced_) +
                                                   " bytes announced");
            }
            showBegin();
            // The bytes are handed to the store before the ACK, except for a packet that was
            // already ACKed as it came ahead.
            store.write(bytes.data(), bytes.size());
            stored_ += bytes.size();
            watch_.progressed(stored_);
            acknowledge();
            return Step::kGoOn;
        }
        case kEndOfFile:
            endFile(packet, store);
            return Step::kGoOn;
        case kBreak:
            if (!file_.empty()) {
                throw ToolFailure(kExitTarget, "the transfer ended inside " + file_);
            }
            acknowledge();
            return Step::kDone;
        default:
            throw ToolFailure(kExitTarget, std::string("the sender sent a packet of type ") +
                                               printableName(std::string(1, packet.type)) +
                                               ", which a receiver of files does not take");
    }
}

void KermitReceiver::beginFile(const Packet& packet, FileStore& store) {
    // The printable form is for the message only; the name check below works on the raw decoded
    // bytes.
    const std::string announced = decodedText(packet);
    std::vector<uint8_t> raw;
    decodeData(packet.data.data(), packet.data.size(), agreement_.incoming, raw);
    std::string name;
    std::string why;
    if (!safeReceivedName(std::string(raw.begin(), raw.end()), name, why)) {
        throw ToolFailure(kExitImage, "refused the file name \"" + announced + "\": it has " + why);
    }
    store.begin(name, std::nullopt);  // the length comes after, in the Attribute packet
    // Set only after the store has accepted the file, since a name here means that data may come.
    file_ = name;
    shown_ = false;
    // Without this, the last file's length would be held against a file that comes without
    // attributes.
    announced_.reset();
    stored_ = 0;
    // The ACK carries the name the file is stored under, encoded with this end's prefixes.
    std::vector<uint8_t> answer;
    encodeData(reinterpret_cast<const uint8_t*>(name.data()), name.size(), agreement_.outgoing,
               agreement_.sendLimit > kMaxShortLength ? 256 : 80, answer);
    acknowledge(answer);
}

void KermitReceiver::takeAttributes(const Packet& packet) {
    // The fields travel as they are: C-Kermit sends its date tag '#' without a prefix.
    announced_ = announcedLength(packet.data);
    showBegin();
    acknowledge({'Y'});
}

// An End-of-file marked Discard drops the file: the sender stopped it (its user, or this end
// asked), and the batch goes on.
void KermitReceiver::endFile(const Packet& packet, FileStore& store) {
    if (file_.empty()) {
        throw ToolFailure(kExitTarget, "an end of file came outside a file");
    }
    const bool discard = !packet.data.empty() && packet.data[0] == 'D';
    if (!discard && announced_ && *announced_ != stored_) {
        throw ToolFailure(kExitTarget, file_ + " was announced with " +
                                           std::to_string(*announced_) + " bytes, but " +
                                           std::to_string(stored_) + " came");
    }
    showBegin();
    if (discard) {
        store.discard();
        abandoned_.push_back(file_);
    } else {
        store.commit();
        names_.push_back(file_);
    }
    watch_.ends();
    file_.clear();
    acknowledge();
}

// The file's progress starts at its attributes, or at its first data without them.
void KermitReceiver::showBegin() {
    if (!shown_) {
        shown_ = true;
        watch_.begins(file_, announced_.value_or(0));
    }
}

std::string KermitReceiver::decodedText(const Packet& packet) const {
    std::vector<uint8_t> text;
    // Text that does not decode is shown as it came, so that an error message is not lost.
    if (!decodeData(packet.data.data(), packet.data.size(), agreement_.incoming, text)) {
        text = packet.data;
    }
    return printableName(std::string(text.begin(), text.end()));
}

void KermitReceiver::acknowledge(std::vector<uint8_t> data) {
    const unsigned seq = expected_;
    expected_ = (expected_ + 1) % 64;
    // With 6 kept and ACKed while 5 was due, its turn only moves expected_ on to 7; a second ACK
    // is not sent.
    if (answers_[seq] && answers_[seq]->early) {
        answers_[seq]->early = false;  // ACKed as it came ahead
        return;
    }
    answer(seq, std::move(data), lastAnswerCheck_);
    // answer marks what it records as early; this one went out in its turn.
    answers_[seq]->early = false;
}

void KermitReceiver::answer(unsigned seq, std::vector<uint8_t> data, int checkType) {
    answers_[seq] = Answer{{seq, kAck, std::move(data)}, checkType, true};
    // Answering 40 forgets 8, as (40 + 32) % 64 = 8. When the numbers come round again, awaitNext
    // then finds no stale answer to repeat.
    answers_[(seq + 32) % 64].reset();  // half the sequence space on: an answer of long ago
    link_.send(answers_[seq]->packet, checkType);
}

void KermitReceiver::refuse(unsigned seq) {
    // The mark holds until the packet arrives. It only holds back keepAhead; awaitNext NAKs the
    // packet due again at every failure.
    refused_[seq] = true;
    ++counts_.naks;
    link_.send({seq, kNak, {}}, agreement_.checkType);
}
