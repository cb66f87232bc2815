// The Send-Init exchange of Kermit: what each end offers in its S packet (the sender) or in
// the ACK of it (the receiver), and what the two agree on. Portable.
//
// The fields, in order, each a printable character (a value plus 32) or a literal one: MAXL
// (the longest packet this end takes), TIME (how long the other end should wait for it), NPAD
// and PADC (padding it needs before a packet), EOL (the character after its packets), QCTL (the
// control prefix it sends with), QBIN (8th-bit prefixing: 'Y' it agrees, 'N' it refuses, or the
// prefix it asks for), CHKT (the block check, '1', '2' or '3'), REPT (the repeat prefix), then
// CAPAS (capability bits, continued while bit 0 is set: 2 long packets, 4 sliding windows, 8
// attribute packets), WINDO (window slots), MAXLX1 and MAXLX2 (95 x MAXLX1 + MAXLX2, the
// longest extended packet, counted as MAXL is: from SEQ to the check). Fields may be left out
// from the end; a blank takes the default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_data.h"

namespace Kermit {

struct SendInit {
    unsigned maxLength = 80;
    unsigned timeoutSeconds = 5;
    unsigned padCount = 0;
    uint8_t padChar = 0;
    uint8_t eol = kEolDefault;
    uint8_t controlPrefix = '#';
    uint8_t eighthBit = 'N';
    uint8_t checkType = '1';
    uint8_t repeat = ' ';
    bool longPackets = false;
    bool windows = false;
    bool attributes = false;
    unsigned windowSlots = 1;
    unsigned maxLongLength = 500;

    static constexpr uint8_t kEolDefault = 0x0D;
};

std::vector<uint8_t> encodeSendInit(const SendInit& init);
// The fields of an S packet's data or of its ACK; what is absent, blank or out of range keeps
// its default.
SendInit decodeSendInit(const uint8_t* data, size_t size);

// What a transfer runs with once the ends have exchanged their Send-Init.
struct Agreement {
    int checkType = 1;
    Prefixes outgoing;      // how this end encodes its data
    Prefixes incoming;      // how the other end's data is decoded
    size_t sendLimit = 80;  // the longest packet this end may send, SEQ to check (as LEN counts)
    unsigned windowSlots = 1;
    bool attributes = false;
    unsigned timeoutSeconds = 5;  // how long the other end wants to be waited for
};

// `ours` is what this end sent, `theirs` what it received; the rules are the same either way
// round, but the sender's check type, 8th-bit and repeat prefixes are proposals that the
// receiver either echoes or refuses.
Agreement agree(const SendInit& ours, const SendInit& theirs);

// The receiving end's answer to a sender's offer: it takes the sender's check type when it
// knows it, its 8th-bit prefix when one is asked for, and its repeat prefix, and offers
// `capabilities` (long packets, windows, attributes and their sizes) as it can.
SendInit answerOffer(const SendInit& offer, const SendInit& capabilities);

// The offer and agreement as one line, e.g. for a verdict or a trace.
std::string describe(const SendInit& init);
std::string describe(const Agreement& agreement);

}  // namespace Kermit
