/*
 * Fits the ZMODEM sender, receiver and start spotter to the console's FarEndTransfer interface.
 * Each call builds its own line over the caller's LineIo, runs one transfer to its end and turns
 * the outcome into the console's types. Only the timing is shared between calls.
 */
#include "host/uartlink/zmodem/zmodem_file_transfer.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/received_files.h"
#include "host/uartlink/zmodem/zmodem_receiver.h"
#include "host/uartlink/zmodem/zmodem_sender.h"

namespace {

// Turns the view round: a far sender means there are files to receive, a far receiver means it
// wants a file.
class StartSpotting : public FarEndTransfer::Spotter {
  public:
    FarEndRequest take(const uint8_t* data, size_t size, std::string& text) override {
        switch (spotter_.take(data, size, text)) {
            case Zmodem::StartSpotter::Start::kSender:
                return FarEndRequest::kSendsFiles;
            case Zmodem::StartSpotter::Start::kReceiver:
                return FarEndRequest::kWantsFile;
            case Zmodem::StartSpotter::Start::kNone:
                break;
        }
        return FarEndRequest::kNone;
    }
    std::string release() override { return spotter_.release(); }

  private:
    Zmodem::StartSpotter spotter_;
};

}  // namespace

void ZmodemFileTransfer::send(LineIo& io, const std::string& name,
                              const std::vector<uint8_t>& bytes,
                              const std::function<void(uint64_t done)>& progressed) {
    ZmodemLine line(io, &InterruptFlag::raised);
    ZmodemWatch watch;
    watch.progressed = progressed;
    ZmodemSender sender(line, timing_, {}, watch);
    const std::vector<ZmodemSent> sent = sender.sendFiles({{name, bytes, 0}});
    // One file was given, so the front entry is its outcome; a skip becomes a failure, as nothing
    // was sent.
    if (sent.front().skipped) {
        throw ToolFailure(kExitTarget, "the receiver did not take " + name + " (ZSKIP)");
    }
}

std::unique_ptr<FarEndTransfer::Spotter> ZmodemFileTransfer::spotter() const {
    return std::make_unique<StartSpotting>();
}

FarEndReceipt ZmodemFileTransfer::receive(LineIo& io, const std::string& folder, bool overwrite,
                                          const FarEndWatch& watch) {
    ZmodemLine line(io, &InterruptFlag::raised);
    ReceivedFiles store(folder, overwrite, ReceivedFiles::Parts::kKeep);
    ZmodemWatch progress;
    // Drops the resume offset, which the console's watch does not take. The captured `watch` must
    // last as long as receiveFiles runs.
    progress.begins = [&watch](const std::string& name, uint64_t size, uint64_t) {
        watch.begins(name, size);
    };
    progress.progressed = watch.progressed;
    progress.ends = watch.ends;
    ZmodemReceiver receiver(line, timing_, false, progress);
    FarEndReceipt receipt;
    for (const ZmodemReceived& file : receiver.receiveFiles(store)) {
        receipt.files.push_back({store.pathOf(file.name), file.size, file.from, file.skipped});
    }
    // Taken after the transfer is over, so the receipt also carries what line.rest() still has.
    receipt.after = line.rest();
    return receipt;
}

void ZmodemFileTransfer::refuse(LineIo& io) {
    // The interrupt test answers false here, so a raised interrupt is not reported to the line
    // while it aborts.
    ZmodemLine(io, [] { return false; }).abort();
}
