// The sending end of Kermit: the Send-Init exchange, then for each file its File-header, its
// Attributes (the length) when both ends take them, its Data and its End-of-file, and the
// Break that ends the transaction. Each packet waits for its ACK, Data packets within the
// window when the receiver offers sliding windows; a NAK, a broken answer or silence sends a
// packet again, up to a bound.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_link.h"
#include "host/uartlink/kermit/kermit_params.h"

struct KermitFile {
    std::string name;  // as the File-header announces it: no folder part
    std::vector<uint8_t> bytes;
};

// How the sender encodes its data.
enum class KermitPrefixing {
    kAll,       // every control character, as the protocol's description has it
    kSevenBit,  // the 7-bit ones and the MARK: for U-Boot's loadb
    kLine,      // what a raw 8-bit line can lose or misread (see prefixLineControls)
};

class KermitSender {
  public:
    // What a receiver puts in the data of an ACK to a Data packet to stop the file, or the batch.
    static constexpr char kStopFile = 'X';
    static constexpr char kStopBatch = 'Z';

    KermitSender(KermitLink& link, const KermitTiming& timing, KermitPrefixing prefixing,
                 KermitWatch watch = {});

    // Sends the files, then the Break; answers the names of those the receiver asked to skip
    // (an ACK with X), or to skip with all the rest of the batch (Z), each ended with an
    // End-of-file marked Discard. Throws ToolFailure: cancelled when the receiver sends an
    // Error packet, target when it refuses a file or a packet too often.
    std::vector<std::string> sendFiles(const std::vector<KermitFile>& files);

    const KermitCounts& counts() const { return counts_; }
    const Kermit::SendInit& offered() const { return theirs_; }  // the receiver's answer
    const Kermit::Agreement& agreement() const { return agreement_; }
    // The longest packet sent, SEQ to the check: the receiver's, cut to 2 KiB with windows and
    // 4 KiB without.
    size_t packetLimit() const;

  private:
    // A Data packet of the window.
    struct InFlight {
        Kermit::Packet packet;
        size_t end = 0;         // the file's bytes sent once this packet is in
        unsigned attempts = 1;  // times it was written
        bool acked = false;
    };

    void exchangeSendInit();
    // Each answers the stop the receiver asked for (X or Z), or 0.
    char sendFile(const KermitFile& file);
    char sendData(const KermitFile& file);
    char takeAnswer(std::deque<InFlight>& window, const std::string& what);
    void resend(InFlight& slot, const std::string& what);
    void refuseEnd(const Kermit::Packet& answer) const;
    static char skipAsked(const Kermit::Packet& ack);
    Kermit::Packet deliver(char type, std::vector<uint8_t> data, const std::string& what);
    std::vector<uint8_t> encodeText(const std::string& text, const std::string& what) const;
    void write(const Kermit::Packet& packet);
    size_t dataRoom() const;
    uint32_t answerTimeoutMs() const;

    KermitLink& link_;
    KermitTiming timing_;
    KermitPrefixing prefixing_;
    KermitWatch watch_;
    Kermit::SendInit ours_;
    Kermit::SendInit theirs_;
    Kermit::Agreement agreement_;
    unsigned seq_ = 0;
    KermitCounts counts_;
};

// The Send-Init a sending uartlink offers: type-3 checks, 8th-bit prefixing if asked, repeat
// counts, long packets up to the longest there is, sliding windows, attributes.
Kermit::SendInit senderOffer();
