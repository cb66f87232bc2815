/*
 * Sends one file through a line, watcher and sender built anew for each call, so only the kind and
 * the timing carry over between transfers. The watcher reduces the sender's events to one count of
 * bytes done.
 */
#include "host/uartlink/modem/modem_file_transfer.h"

#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/modem/modem_sender.h"

namespace {

// Hands the sender's progress on; the job that asked for the transfer shows it.
class ForwardingWatcher : public TransferWatcher {
  public:
    explicit ForwardingWatcher(const std::function<void(uint64_t)>& progressed)
        : progressed_(progressed) {}

    void fileBegins(const std::string&, uint64_t) override { progressed_(0); }
    void progressed(uint64_t done) override { progressed_(done); }
    void fileEnds(const std::string&, uint64_t size) override { progressed_(size); }

  private:
    // Held by reference: the function must outlive the watcher, as the argument of send does.
    const std::function<void(uint64_t)>& progressed_;
};

}  // namespace

void ModemFileTransfer::send(LineIo& io, const std::string& name, const std::vector<uint8_t>& bytes,
                             const std::function<void(uint64_t done)>& progressed) {
    ModemLine line(io, &InterruptFlag::raised);
    ForwardingWatcher watcher(progressed);
    ModemSender sender(line, timing_, watcher);
    const OutgoingFile file{name, bytes, std::nullopt};
    if (kind_ == Kind::kYmodem) {
        sender.sendBatch({file});
    } else {
        sender.sendSingle(file, true);
    }
}
