// The receiving end of Kermit: answers the sender's Send-Init with what it takes, then ACKs
// each packet in turn, stores the files (safe names only, through a FileStore), checks each
// against the length its Attributes announced, and ends at the Break. A broken packet or
// silence brings a NAK of the packet due; a repeated packet gets its ACK again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/kermit/kermit_link.h"
#include "host/uartlink/kermit/kermit_params.h"
#include "host/uartlink/received_files.h"

class KermitReceiver {
  public:
    KermitReceiver(KermitLink& link, const KermitTiming& timing, KermitWatch watch = {});

    // Receives files until the Break; answers their names. Throws ToolFailure: image for a
    // refused name or a file that cannot be written (an Error packet tells the sender),
    // cancelled when the sender sends an Error packet, target when it stops or breaks the
    // protocol.
    std::vector<std::string> receiveFiles(FileStore& store);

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
    std::string decodedText(const Kermit::Packet& packet) const;
    void acknowledge(std::vector<uint8_t> data = {});
    void refuse();

    KermitLink& link_;
    KermitTiming timing_;
    KermitWatch watch_;
    Kermit::SendInit theirs_;
    Kermit::SendInit ours_;
    Kermit::Agreement agreement_;
    unsigned expected_ = 0;
    Kermit::Packet lastAnswer_;
    int lastAnswerCheck_ = 1;
    std::string file_;  // the file under way, empty between files
    std::optional<uint64_t> announced_;
    uint64_t stored_ = 0;
    std::vector<std::string> names_;
    KermitCounts counts_;
};

// What a receiving uartlink can take: the longest packets there are, attributes, no windows.
Kermit::SendInit receiverCapabilities();
