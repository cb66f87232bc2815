// The receiving end of Kermit: answers the sender's Send-Init with what it takes, then ACKs
// each packet in turn, stores the files (safe names only, through a FileStore), checks each
// against the length its Attributes announced, and ends at the Break. With sliding windows it
// takes packets ahead of the one due and keeps them for their turn. A broken packet or silence
// brings a NAK of the packet due; a repeated packet gets its ACK again.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_link.h"
#include "host/uartlink/kermit/kermit_params.h"
#include "host/uartlink/received_files.h"

class KermitReceiver {
  public:
    KermitReceiver(KermitLink& link, const KermitTiming& timing, KermitWatch watch = {});

    // Receives files until the Break; answers the names of those kept (see abandoned() for
    // those the sender dropped). Throws ToolFailure: image for a refused name or a file that
    // cannot be written (an Error packet tells the sender), cancelled when the sender sends an
    // Error packet, target when it stops or breaks the protocol.
    std::vector<std::string> receiveFiles(FileStore& store);
    // The files the sender ended with an End-of-file marked Discard: none of them is kept.
    const std::vector<std::string>& abandoned() const { return abandoned_; }

    const KermitCounts& counts() const { return counts_; }
    const Kermit::SendInit& offered() const { return theirs_; }  // the sender's offer
    const Kermit::Agreement& agreement() const { return agreement_; }

  private:
    enum class Step { kGoOn, kDone };

    void exchangeSendInit();
    Kermit::Packet awaitNext();
    Step take(const Kermit::Packet& packet, FileStore& store);
    void beginFile(const Kermit::Packet& packet, FileStore& store);
    void takeAttributes(const Kermit::Packet& packet);
    void endFile(const Kermit::Packet& packet, FileStore& store);
    void showBegin();
    std::string decodedText(const Kermit::Packet& packet) const;
    void keepAhead(Kermit::Packet packet, unsigned distance);
    // ACKs the packet due (unless it was ACKed as it came ahead) and moves on to the next.
    void acknowledge(std::vector<uint8_t> data = {});
    void answer(unsigned seq, std::vector<uint8_t> data, int checkType);
    void refuse(unsigned seq);

    // The answer last sent to a sequence number, sent again when the packet comes again.
    struct Answer {
        Kermit::Packet packet;
        int checkType = 1;
        bool early = false;  // sent as the packet came ahead, before its turn
    };

    KermitLink& link_;
    KermitTiming timing_;
    KermitWatch watch_;
    Kermit::SendInit theirs_;
    Kermit::SendInit ours_;
    Kermit::Agreement agreement_;
    unsigned expected_ = 0;
    std::array<std::optional<Answer>, 64> answers_;
    std::map<unsigned, Kermit::Packet> ahead_;  // packets kept until their turn, by seq
    std::bitset<64> refused_;                   // NAKed and not come again since
    int lastAnswerCheck_ = 1;
    std::string file_;  // the file under way, empty between files
    std::optional<uint64_t> announced_;
    uint64_t stored_ = 0;
    bool shown_ = false;  // the file's progress has begun
    std::vector<std::string> names_;
    std::vector<std::string> abandoned_;
    KermitCounts counts_;
};

// What a receiving uartlink can take: the longest packets there are, sliding windows,
// attributes.
Kermit::SendInit receiverCapabilities();
