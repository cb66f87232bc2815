// The Send-Init fields and what the two ends agree on, against the offer C-Kermit 10.0 made on
// the rig's cable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_packet.h"
#include "host/uartlink/kermit/kermit_params.h"

using namespace Kermit;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// C-Kermit's Send-Init data: MAXL 94, TIME 15, no padding, EOL CR, '#', 'Y', '3', '~', CAPAS
// (long packets, windows, attributes and two bits more), 30 window slots, MAXLX 3999, then
// fields of its own.
const std::vector<uint8_t> kCKermitOffer = bytesOf("~/ @-#Y3~^>J)0___F\"U1@");

// What uartlink offers as a sender.
SendInit ourSenderOffer() {
    SendInit offer;
    offer.maxLength = 94;
    offer.eighthBit = 'Y';
    offer.checkType = '3';
    offer.repeat = '~';
    offer.longPackets = true;
    offer.attributes = true;
    offer.maxLongLength = kMaxLongLength;
    return offer;
}

}  // namespace

TEST(KermitParams, ReadsCKermitsOffer) {
    const SendInit offer = decodeSendInit(kCKermitOffer.data(), kCKermitOffer.size());
    EXPECT_EQ(offer.maxLength, 94u);
    EXPECT_EQ(offer.timeoutSeconds, 15u);
    EXPECT_EQ(offer.padCount, 0u);
    EXPECT_EQ(offer.eol, 0x0D);
    EXPECT_EQ(offer.controlPrefix, '#');
    EXPECT_EQ(offer.eighthBit, 'Y');
    EXPECT_EQ(offer.checkType, '3');
    EXPECT_EQ(offer.repeat, '~');
    EXPECT_TRUE(offer.longPackets);
    EXPECT_TRUE(offer.windows);
    EXPECT_TRUE(offer.attributes);
    EXPECT_EQ(offer.windowSlots, 30u);
    EXPECT_EQ(offer.maxLongLength, 3999u);
}

TEST(KermitParams, MissingAndBlankFieldsTakeTheDefaults) {
    for (const std::string data : {"", "~", "~/ @-", "~/ @-         "}) {
        const SendInit offer =
            decodeSendInit(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        EXPECT_EQ(offer.maxLength, data.empty() ? 80u : 94u) << data;
        EXPECT_EQ(offer.controlPrefix, '#') << data;
        EXPECT_EQ(offer.checkType, '1') << data;
        EXPECT_FALSE(offer.longPackets) << data;
        EXPECT_EQ(offer.windowSlots, 1u) << data;
        EXPECT_EQ(offer.maxLongLength, 500u) << data;
    }
}

TEST(KermitParams, OurOfferReadsBack) {
    const SendInit offer = ourSenderOffer();
    const std::vector<uint8_t> fields = encodeSendInit(offer);
    const SendInit again = decodeSendInit(fields.data(), fields.size());
    EXPECT_EQ(describe(again), describe(offer));
}

TEST(KermitParams, SenderAndCKermitAgree) {
    const SendInit theirs = decodeSendInit(kCKermitOffer.data(), kCKermitOffer.size());
    const Agreement agreement = agree(ourSenderOffer(), theirs);
    EXPECT_EQ(agreement.checkType, 3);
    EXPECT_EQ(agreement.sendLimit, 3999u);
    EXPECT_EQ(agreement.windowSlots, 1u);        // we offered no windows
    EXPECT_EQ(agreement.outgoing.eighthBit, 0);  // both said Y: nobody asked for it
    EXPECT_EQ(agreement.outgoing.repeat, '~');
    EXPECT_TRUE(agreement.attributes);
    EXPECT_EQ(agreement.timeoutSeconds, 15u);
}

TEST(KermitParams, ReceiverAnswersWhatTheSenderAsks) {
    struct Case {
        std::string offer;
        uint8_t eighthBit;     // agreed
        uint8_t repeat;        // agreed
        int checkType;         // agreed
        size_t senderLimit;    // the longest packet the sender may send
        size_t receiverLimit;  // the longest answer the receiver may send
    };
    const std::vector<Case> cases = {
        // Asks for 8th-bit prefixing; long packets without MAXLX: 500.
        {"~/ @-#&3~\"", '&', '~', 3, kMaxLongLength, 500},
        {"~/ @-#N1 ", 0, 0, 1, 94, 94},    // refuses 8th-bit prefixing, no repeat counts
        {"P/ @-#Y2~", 0, '~', 2, 94, 48},  // takes packets of 48 only
        {"~/ @-#Y5~", 0, '~', 1, 94, 94},  // a check type not known here: type 1
        {"~/ @-#~3~", '~', 0, 3, 94, 94},  // one prefix for two uses: 8th bit only
    };
    SendInit capabilities;
    capabilities.maxLength = 94;
    capabilities.longPackets = true;
    capabilities.maxLongLength = kMaxLongLength;
    for (const Case& c : cases) {
        const SendInit offer =
            decodeSendInit(reinterpret_cast<const uint8_t*>(c.offer.data()), c.offer.size());
        const SendInit answer = answerOffer(offer, capabilities);
        const Agreement receiving = agree(answer, offer);
        const Agreement sending = agree(offer, answer);
        for (const Agreement* agreement : {&receiving, &sending}) {
            EXPECT_EQ(agreement->outgoing.eighthBit, c.eighthBit) << c.offer;
            EXPECT_EQ(agreement->incoming.eighthBit, c.eighthBit) << c.offer;
            EXPECT_EQ(agreement->outgoing.repeat, c.repeat) << c.offer;
            EXPECT_EQ(agreement->checkType, c.checkType) << c.offer;
        }
        EXPECT_EQ(sending.sendLimit, c.senderLimit) << c.offer;
        EXPECT_EQ(receiving.sendLimit, c.receiverLimit) << c.offer;
    }
}

TEST(KermitParams, ShortMaxlxIsFlooredAsMaxlIs) {
    // Long packets with MAXLX 1, 2 and 4: room for data in every packet, and never less than
    // the MAXL the receiver takes anyway.
    struct Case {
        std::string offer;
        size_t senderLimit;
    };
    const std::vector<Case> cases = {
        {"~/ @-#Y3~\"! !", 94}, {"~/ @-#Y3~\"! \"", 94}, {"~/ @-#Y3~\"! $", 94},
        {"H/ @-#Y3~\"! $", 40}, {"~/ @-#Y3~\"!!!", 96},
    };
    for (const Case& c : cases) {
        const SendInit theirs =
            decodeSendInit(reinterpret_cast<const uint8_t*>(c.offer.data()), c.offer.size());
        EXPECT_GE(theirs.maxLongLength, 10u) << c.offer;
        EXPECT_EQ(agree(ourSenderOffer(), theirs).sendLimit, c.senderLimit) << c.offer;
    }
}
