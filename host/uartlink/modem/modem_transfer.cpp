/*
 * Turns the command line's options into one ModemRequest and runs it over the port.
 * ModemJob::prepare must come before run: it fills request_ and reads the files to send into
 * memory, so an unreadable one fails before anything is sent. run then builds the line and passes
 * it to send or receive, each of which joins a protocol class to a ProgressWatcher. Failures
 * travel as exceptions, so the closing "done" line is reached only after a complete transfer.
 */
#include "host/uartlink/modem/modem_transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/modem/modem_receiver.h"
#include "host/uartlink/modem/modem_sender.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/received_files.h"

namespace {

const char kBatchSendKey[] = "ysend";
const char kSingleSendKey[] = "xsend";
const char kBatchReceiveKey[] = "yreceive";
const char kSingleReceiveKey[] = "xreceive";
const char kOverwriteKey[] = "overwrite";
const char kLongBlocksKey[] = "1k";
const char kWaitKey[] = "wait";
const char kAnswerWaitKey[] = "answer-wait";

// Progress of each file on standard output, as for a load, and its verdict line once the file
// is through.
class ProgressWatcher : public TransferWatcher {
  public:
    using Verdict = std::function<void(const std::string& name, uint64_t size)>;
    // The verb is kept as a bare pointer, so it must outlive the watcher; both callers pass
    // literals.
    ProgressWatcher(const char* verb, bool console, Verdict verdict)
        : verb_(verb), console_(console), verdict_(std::move(verdict)) {}

    void fileBegins(const std::string& name, uint64_t size) override {
        // Each file gets a fresh Progress. Until the first fileBegins the pointer is null, and
        // progressed and fileEnds dereference it unchecked, so the transfer has to announce a file
        // before reporting on it.
        progress_ =
            std::make_unique<Progress>(stdout, size, console_, std::string(verb_) + " " + name);
        progress_->show(0);
    }
    void progressed(uint64_t done) override { progress_->show(done); }
    void fileEnds(const std::string& name, uint64_t size) override {
        progress_->finish();
        verdict_(name, size);
        // Standard output is buffered when it goes to a pipe or file; the flush gets each verdict
        // out while later files are still under way.
        std::fflush(stdout);
    }

  private:
    const char* verb_;
    bool console_;
    Verdict verdict_;
    std::unique_ptr<Progress> progress_;
};

// The size announced in the YMODEM header and the data sent both come from this one copy in
// memory, so a change on disk during the transfer cannot make them disagree.
OutgoingFile readOutgoing(const std::string& path) {
    OutgoingFile file;
    file.name = fileNameOf(path);
    file.bytes = readFileBytes(path);
    file.modified = modifiedTimeOf(path);
    return file;
}

// When sending, a block refused once, then unanswered once, then accepted reads "2 blocks sent
// again (1 NAKs, 1 silences)": each sending after the first counts as one more.
std::string describeCounts(const TransferCounts& counts, const char* blocks) {
    std::string text = std::to_string(counts.resent) + " " + blocks + " again (" +
                       std::to_string(counts.naks) + " NAKs, " + std::to_string(counts.silences) +
                       " silences)";
    // Silence at an end is no failure for the sender, which gets that far only once every block
    // has been ACKed; the verdict just mentions it.
    if (counts.unconfirmedEnds != 0) {
        text += "; the receiver left without answering " + std::to_string(counts.unconfirmedEnds) +
                " end(s) after its data was all accepted";
    }
    return text;
}

const char* modeName(Modem::Check check) {
    return check == Modem::Check::kCrc16 ? "CRC-16" : "checksum";
}

void send(ModemLine& line, const ModemRequest& request, const std::vector<OutgoingFile>& files,
          bool console) {
    ProgressWatcher watcher("sending", console, [](const std::string& name, uint64_t size) {
        std::printf("sent %s: %llu bytes\n", name.c_str(), static_cast<unsigned long long>(size));
    });
    ModemSender sender(line, request.timing, watcher);
    const bool batch = request.kind == ModemRequest::Kind::kBatchSend;
    if (batch) {
        sender.sendBatch(files);
    } else {
        sender.sendSingle(files.front(), request.longBlocks);
    }
    using Seconds = std::chrono::duration<double>;
    const ModemSender::Times& times = sender.times();
    // The mode is known only now, as the receiver chooses it when it asks for the start. The
    // second and third times are separate parts of the first. An empty file by XMODEM sends no
    // block, only the EOT, so all three print 0.00.
    std::printf(
        "%s by %s (%s), %s; %.2f s from the first block, %.2f s of it waiting for the "
        "receiver's requests and its answers to the ends, %.2f s on the sendings refused or "
        "unanswered\n",
        batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM", modeName(sender.check()),
        describeCounts(sender.counts(), "blocks sent").c_str(),
        Seconds(times.sinceFirstBlock).count(), Seconds(times.awaitingReceiver).count(),
        Seconds(times.failedSendings).count());
}

// Each file's "received PATH" is printed as soon as it stands under its name, so that a later
// failure leaves the lines before it true.
void receive(ModemLine& line, const ModemRequest& request, bool console) {
    const bool batch = request.kind == ModemRequest::Kind::kBatchReceive;
    const std::string& path = request.paths.front();
    // What is left once the file name is cut off the end: "out\a.bin" gives "out\", while a bare
    // "a.bin" gives nothing and the store then opens on ".". A batch uses the whole path as its
    // folder instead.
    const std::string folder = path.substr(0, path.size() - fileNameOf(path).size());
    ReceivedFiles store(batch ? path : folder.empty() ? "." : folder, request.overwrite);
    // In a batch the far end names the files, so the store is asked where each one stands; a
    // single file is reported under the path as the user typed it.
    ProgressWatcher watcher("receiving", console, [&](const std::string& name, uint64_t) {
        std::printf("received %s\n", batch ? store.pathOf(name).c_str() : path.c_str());
    });
    ModemReceiver receiver(line, request.timing, watcher);
    if (batch) {
        receiver.receiveBatch(store);
    } else {
        receiver.receiveSingle(store, fileNameOf(path));
    }
    std::printf("%s by %s, %s\n", batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM",
                describeCounts(receiver.counts(), "blocks refused and received").c_str());
}

bool sending(const ModemRequest& request) {
    return request.kind == ModemRequest::Kind::kBatchSend ||
           request.kind == ModemRequest::Kind::kSingleSend;
}

}  // namespace

std::vector<OptionSpec> ModemJob::options() const {
    // A trailing list ties a modifier to the transfers that use it. The two waits have none, since
    // the timing goes to sender and receiver alike. The defaults quoted in the help are not set
    // here: without the option, prepare leaves ModemTiming's own values, so the two must be
    // changed together.
    return {
        {kBatchSendKey, true, "FILE[,FILE...]",
         "sends the files by YMODEM (1K blocks, CRC-16); write a comma in a name as ,,"},
        {kSingleSendKey, true, "FILE",
         "sends the file by XMODEM, CRC-16 or checksum as the receiver asks"},
        {kBatchReceiveKey, true, "FOLDER",
         "receives files by YMODEM into FOLDER (plain names only)"},
        {kSingleReceiveKey, true, "FILE", "receives one file by XMODEM into FILE"},
        {kLongBlocksKey,
         false,
         "",
         "1K blocks to a CRC-16 receiver (YMODEM sends them anyway)",
         {kSingleSendKey}},
        {kOverwriteKey,
         false,
         "",
         "a received file may replace an existing one",
         {kBatchReceiveKey, kSingleReceiveKey}},
        {kWaitKey, true, "SECONDS", "how long the far end has to start, 1 to 3600 (default 60)"},
        {kAnswerWaitKey, true, "SECONDS",
         "how long the far end may stay silent during a transfer before uartlink gives up, "
         "1 to 3600 (default 30)"}};
}

// The same four keys as the table in prepare. A key added here but not there would leave request_
// as a batch send without paths.
std::vector<std::string> ModemJob::starters() const {
    return {kBatchSendKey, kSingleSendKey, kBatchReceiveKey, kSingleReceiveKey};
}

void ModemJob::prepare(ICliParser& cli) {
    const std::pair<const char*, ModemRequest::Kind> kinds[] = {
        {kBatchSendKey, ModemRequest::Kind::kBatchSend},
        {kSingleSendKey, ModemRequest::Kind::kSingleSend},
        {kBatchReceiveKey, ModemRequest::Kind::kBatchReceive},
        {kSingleReceiveKey, ModemRequest::Kind::kSingleReceive},
    };
    // The loop does not stop at a match, so it counts on a single transfer being set; with two,
    // the later row would win.
    for (const auto& [key, kind] : kinds) {
        if (cli.IsOptionSet(key)) {
            request_.kind = kind;
            const std::string value = cli.GetOptionValue(key);
            // Only the batch splits its value: "a,b" is two files for -ysend, but one name
            // containing a comma for -xsend.
            request_.paths = kind == ModemRequest::Kind::kBatchSend
                                 ? fileListOption(value)
                                 : std::vector<std::string>{value};
        }
    }
    request_.overwrite = cli.IsOptionSet(kOverwriteKey);
    request_.longBlocks = cli.IsOptionSet(kLongBlocksKey);
    if (cli.IsOptionSet(kWaitKey)) {
        // At most 3600 s, so the product, 3,600,000 ms, fits 32 bits easily.
        request_.timing.startTimeoutMs =
            waitSecondsOption(kWaitKey, cli.GetOptionValue(kWaitKey)) * 1000;
    }
    if (cli.IsOptionSet(kAnswerWaitKey)) {
        // The sender applies this to a block's unanswered sendings and also to its wait for the
        // request before each later header.
        request_.timing.giveUpMs =
            waitSecondsOption(kAnswerWaitKey, cli.GetOptionValue(kAnswerWaitKey)) * 1000;
    }
    // files_ is only ever appended to, so a second prepare on the same job would queue the files
    // twice.
    if (sending(request_)) {
        for (const std::string& path : request_.paths) {
            files_.push_back(readOutgoing(path));
        }
    }
}

void ModemJob::run(IComPort& port, bool console) {
    // Locals are destroyed in reverse order, so the flag and the port wrapper outlive the line
    // that uses them.
    InterruptFlag interrupt;
    LineIo io(port);
    ModemLine line(io, &InterruptFlag::raised);
    if (sending(request_)) {
        send(line, request_, files_, console);
    } else {
        receive(line, request_, console);
    }
}
