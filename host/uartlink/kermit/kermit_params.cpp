/*
 * Turns a Send-Init into its wire fields and back, and works out from both ends' offers what a
 * transfer runs with. A receiver decodes the sender's offer, builds its reply with answerOffer and
 * passes both to agree; a sender passes agree its own offer and the decoded reply. Decoding forces
 * lengths, window slots and check type into range but leaves the 8th-bit and repeat prefixes raw,
 * so agree and answerOffer test those themselves.
 */
#include "host/uartlink/kermit/kermit_params.h"

#include <algorithm>

#include "host/uartlink/kermit/kermit_packet.h"

namespace Kermit {

namespace {

constexpr unsigned kCapLong = 2;
constexpr unsigned kCapWindows = 4;
constexpr unsigned kCapAttributes = 8;
constexpr unsigned kCapMore = 1;
// Under half of the 64 sequence numbers, so a receiver can tell packets ahead (distance 0 to 30)
// from repeats of the window before (33 to 63).
constexpr unsigned kMaxWindowSlots = 31;
// The shortest packet taken, SEQ to check: room for a byte however it is prefixed.
constexpr unsigned kMinLength = 10;

// A character that may serve as a prefix: printable, not a letter or digit the fields use.
bool validPrefix(uint8_t character) {
    // The gap from 63 to 95 holds 'Y', 'N' and the quoted forms of control characters; a blank
    // (32) fails too. So a QBIN of 'Y' or 'N' is never taken for a prefix.
    return (character >= 33 && character <= 62) || (character >= 96 && character <= 126);
}

// Reads the fields one after the other; a field that is absent reads as a blank.
class Fields {
  public:
    Fields(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : ' '; }
    // A value field: the default when blank or absent.
    unsigned value(unsigned fallback) {
        const uint8_t field = next();
        // The field is consumed even when the default is used, so later fields keep their places.
        // An encoded 0 is a blank and so also gives the default; '~' gives the largest value, 94.
        return field == ' ' || field < 32 || field > 126 ? fallback : unChar(field);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> encodeSendInit(const SendInit& init) {
    // Bit 0 stays clear, so CAPAS is a single character: all three capabilities make 14, sent as
    // '.'.
    const unsigned capas = (init.longPackets ? kCapLong : 0) | (init.windows ? kCapWindows : 0) |
                           (init.attributes ? kCapAttributes : 0);
    // The order is the wire format, as fields are known only by position. A long length of 4000
    // goes out as 42 and 10, since 42 x 95 + 10 = 4000.
    return {toChar(std::min<unsigned>(init.maxLength, kMaxShortLength)),
            toChar(init.timeoutSeconds),
            toChar(init.padCount),
            ctl(init.padChar),
            toChar(init.eol),
            init.controlPrefix,
            init.eighthBit,
            init.checkType,
            init.repeat,
            toChar(capas),
            toChar(init.windowSlots),
            toChar(static_cast<unsigned>(init.maxLongLength / 95)),
            toChar(static_cast<unsigned>(init.maxLongLength % 95))};
}

SendInit decodeSendInit(const uint8_t* data, size_t size) {
    SendInit init;
    Fields fields(data, size);
    init.maxLength =
        std::clamp(fields.value(80), kMinLength, static_cast<unsigned>(kMaxShortLength));
    init.timeoutSeconds = fields.value(init.timeoutSeconds);
    init.padCount = fields.value(0);
    // PADC is coded with ctl, not by adding 32, so it is read raw: '@' gives 0. A blank needs its
    // own case, as ctl would turn it into 96.
    const uint8_t padChar = fields.next();
    init.padChar = padChar == ' ' ? 0 : ctl(padChar);
    init.eol = static_cast<uint8_t>(fields.value(SendInit::kEolDefault));
    const uint8_t controlPrefix = fields.next();
    init.controlPrefix = validPrefix(controlPrefix) ? controlPrefix : '#';
    init.eighthBit = fields.next();
    const uint8_t checkType = fields.next();
    init.checkType = checkType >= '1' && checkType <= '3' ? checkType : '1';
    init.repeat = fields.next();
    unsigned capas = 0;
    bool first = true;
    // Only the first CAPAS character is used, but continuation characters must be read past, or
    // WINDO and MAXLX would be taken from the wrong places.
    while (fields.more()) {
        const unsigned field = fields.value(0);
        if (first) {
            capas = field;
            first = false;
        }
        if ((field & kCapMore) == 0) {
            break;
        }
    }
    init.longPackets = (capas & kCapLong) != 0;
    init.windows = (capas & kCapWindows) != 0;
    init.attributes = (capas & kCapAttributes) != 0;
    init.windowSlots = std::clamp(fields.value(1), 1u, kMaxWindowSlots);
    const unsigned high = fields.value(0);
    const unsigned low = fields.value(0);
    const unsigned longLength = high * 95 + low;
    // Floored as MAXL is, so that every packet has room for data.
    init.maxLongLength =
        longLength == 0 ? 500
                        : std::clamp(longLength, kMinLength, static_cast<unsigned>(kMaxLongLength));
    return init;
}

Agreement agree(const SendInit& ours, const SendInit& theirs) {
    Agreement agreement;
    // Without a match both ends fall back to the single-character check; '3' on both sides gives
    // 3.
    agreement.checkType = ours.checkType == theirs.checkType ? ours.checkType - '0' : 1;
    uint8_t eighthBit = 0;
    // One end must name the prefix and the other accept it: 'Y' with '&' gives '&', as does '&'
    // from both, while 'Y' with 'Y', or 'N' with anything, gives none.
    if (ours.eighthBit == 'Y' && validPrefix(theirs.eighthBit)) {
        eighthBit = theirs.eighthBit;
    } else if (validPrefix(ours.eighthBit) &&
               (theirs.eighthBit == 'Y' || theirs.eighthBit == ours.eighthBit)) {
        eighthBit = ours.eighthBit;
    }
    // Needs eighthBit settled first. A repeat prefix equal to another prefix in use would make the
    // encoded data ambiguous.
    const bool repeat = validPrefix(ours.repeat) && ours.repeat == theirs.repeat &&
                        ours.repeat != ours.controlPrefix && ours.repeat != theirs.controlPrefix &&
                        ours.repeat != eighthBit;
    for (Prefixes* prefixes : {&agreement.outgoing, &agreement.incoming}) {
        prefixes->eighthBit = eighthBit;
        prefixes->repeat = repeat ? ours.repeat : 0;
    }
    // Control prefixes are not negotiated: each direction uses the one its sender announced.
    agreement.outgoing.control = ours.controlPrefix;
    agreement.incoming.control = theirs.controlPrefix;
    const bool longPackets = ours.longPackets && theirs.longPackets;
    // The other end's limits bind what this end sends. The larger counts, so a MAXLX of 50 beside
    // a MAXL of 94 still allows 94.
    agreement.sendLimit =
        longPackets ? std::max(theirs.maxLongLength, theirs.maxLength) : theirs.maxLength;
    agreement.windowSlots =
        ours.windows && theirs.windows ? std::min(ours.windowSlots, theirs.windowSlots) : 1;
    agreement.attributes = ours.attributes && theirs.attributes;
    agreement.timeoutSeconds = theirs.timeoutSeconds;
    return agreement;
}

SendInit answerOffer(const SendInit& offer, const SendInit& capabilities) {
    SendInit answer = capabilities;
    answer.checkType = offer.checkType;
    // 'Y' lets agree adopt the prefix the sender named. A sender that only offers 'Y' gets 'N',
    // and no 8th-bit prefixing is used.
    answer.eighthBit = validPrefix(offer.eighthBit) ? 'Y' : 'N';
    answer.repeat = validPrefix(offer.repeat) && offer.repeat != offer.controlPrefix &&
                            offer.repeat != offer.eighthBit
                        ? offer.repeat
                        : ' ';
    answer.windows = capabilities.windows && offer.windows;
    // Long packets and attributes stay as this end's capabilities, because agree requires both
    // ends to have them.
    answer.windowSlots = answer.windows ? std::min(offer.windowSlots, capabilities.windowSlots) : 1;
    return answer;
}

std::string describe(const SendInit& init) {
    std::string text =
        "MAXL " + std::to_string(init.maxLength) + ", TIME " + std::to_string(init.timeoutSeconds) +
        " s, QCTL " + static_cast<char>(init.controlPrefix) + ", QBIN " +
        static_cast<char>(init.eighthBit) + ", CHKT " + static_cast<char>(init.checkType) +
        ", REPT " + static_cast<char>(init.repeat);
    text += std::string(", long packets ") + (init.longPackets ? "yes" : "no");
    if (init.longPackets) {
        text += " (MAXLX " + std::to_string(init.maxLongLength) + ")";
    }
    text += std::string(", windows ") + (init.windows ? std::to_string(init.windowSlots) : "no");
    text += std::string(", attributes ") + (init.attributes ? "yes" : "no");
    return text;
}

std::string describe(const Agreement& agreement) {
    std::string text = "block check " + std::to_string(agreement.checkType);
    if (agreement.windowSlots > 1) {
        text += ", window " + std::to_string(agreement.windowSlots);
    }
    // Reading outgoing is enough here, as agree gives both directions the same 8th-bit and repeat
    // prefixes.
    if (agreement.outgoing.eighthBit != 0) {
        text += std::string(", 8th-bit prefix ") + static_cast<char>(agreement.outgoing.eighthBit);
    }
    if (agreement.outgoing.repeat != 0) {
        text += std::string(", repeat counts ") + static_cast<char>(agreement.outgoing.repeat);
    }
    return text;
}

}  // namespace Kermit
