#include "rig/cable/receiving_uart.h"

namespace {

// The parity bit a frame carries for `data`, or checks it against.
unsigned parityBit(uint8_t data, Parity parity) {
    const unsigned ones = static_cast<unsigned>(__builtin_popcount(data)) & 1u;
    switch (parity) {
        case Parity::kEven:
            return ones;
        case Parity::kOdd:
            return ones ^ 1u;
        case Parity::kMark:
            return 1;
        case Parity::kSpace:
        case Parity::kNone:
            break;
    }
    return 0;
}

// The sender's line, bit by bit: idle (1) before and after the character.
class SentCharacter {
  public:
    SentCharacter(uint8_t byte, const LineSettings& frame) {
        bits_.push_back(0);  // start
        for (int i = 0; i < 8; ++i) {
            bits_.push_back((byte >> i) & 1u);
        }
        if (frame.parity != Parity::kNone) {
            bits_.push_back(parityBit(byte, frame.parity));
        }
        bits_.insert(bits_.end(), frame.stopBits, 1u);
    }

    unsigned level(uint64_t bit) const { return bit < bits_.size() ? bits_[bit] : 1u; }

    // The first falling edge at a bit boundary from `from` on; false when the line stays idle.
    bool edgeFrom(uint64_t from, uint64_t& edge) const {
        for (edge = from; edge < bits_.size(); ++edge) {
            if ((edge == 0 || level(edge - 1) == 1) && level(edge) == 0) {
                return true;
            }
        }
        return false;
    }

  private:
    std::vector<unsigned> bits_;
};

// The receiver's sampling: the middle of its bit `index` after an edge, in sender bits.
class Sampler {
  public:
    Sampler(unsigned senderBaud, unsigned receiverBaud)
        : sender_(senderBaud), receiver_(receiverBaud) {}

    uint64_t offset(unsigned index) const {
        return (2ull * index + 1) * sender_ / (2ull * receiver_);
    }

  private:
    uint64_t sender_;
    uint64_t receiver_;
};

// How the line discipline hands on a character its UART flagged: as a NUL, or not at all when
// the program asked it to ignore such errors (IGNBRK for a break, IGNPAR with INPCK for a
// parity or framing error). Without INPCK a parity or framing error passes unseen.
void handOn(uint8_t data, bool framingError, bool parityError, bool isBreak,
            const LineSettings& receiver, std::vector<uint8_t>& received) {
    if (isBreak) {
        if (!receiver.ignoreBreak) {
            received.push_back(0);
        }
        return;
    }
    const bool checking = receiver.parity != Parity::kNone;
    if (checking && (framingError || parityError)) {
        if (!receiver.ignoreParityErrors) {
            received.push_back(0);
        }
        return;
    }
    received.push_back(data);
}

}  // namespace

bool framesAgree(const LineSettings& sender, const LineSettings& receiver) {
    return sender.speed == receiver.speed && sender.parity == receiver.parity;
}

bool receiveCharacter(uint8_t byte, const LineSettings& sender, const LineSettings& receiver,
                      std::vector<uint8_t>& received) {
    if (framesAgree(sender, receiver)) {
        received.push_back(byte);
        return true;
    }
    if (sender.speed == 0 || receiver.speed == 0) {
        return false;  // a hung-up line, or a rate the cable cannot read: nothing comes
    }
    const size_t before = received.size();
    const SentCharacter line(byte, sender);
    const Sampler sample(sender.speed, receiver.speed);
    const bool checksParity = receiver.parity != Parity::kNone;
    const unsigned stopIndex = checksParity ? 10 : 9;
    uint64_t edge = 0;
    for (uint64_t from = 0; line.edgeFrom(from, edge);) {
        if (line.level(edge + sample.offset(0)) != 0) {
            from = edge + 1;  // a glitch, not a start bit
            continue;
        }
        uint8_t data = 0;
        for (unsigned i = 0; i < 8; ++i) {
            data |= static_cast<uint8_t>(line.level(edge + sample.offset(1 + i)) << i);
        }
        const unsigned parity = checksParity ? line.level(edge + sample.offset(9)) : 0;
        const bool framingError = line.level(edge + sample.offset(stopIndex)) == 0;
        const bool parityError = checksParity && parity != parityBit(data, receiver.parity);
        const bool isBreak = framingError && data == 0 && parity == 0;
        handOn(data, framingError, parityError, isBreak, receiver, received);
        // The receiver looks for the next start bit once it has sampled the stop bit.
        from = edge + sample.offset(stopIndex) + 1;
    }
    return received.size() == before + 1 && received.back() == byte;
}
