#include "host/uartlink/modem/modem_transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/utils.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/modem/modem_receiver.h"
#include "host/uartlink/modem/modem_sender.h"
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

constexpr unsigned kMaxWaitSeconds = 3600;

// Progress of each file on standard output, as for a load.
class ProgressWatcher : public TransferWatcher {
  public:
    ProgressWatcher(const char* verb, bool console) : verb_(verb), console_(console) {}

    void fileBegins(const std::string& name, uint64_t size) override {
        progress_ =
            std::make_unique<Progress>(stdout, size, console_, std::string(verb_) + " " + name);
        progress_->show(0);
    }
    void progressed(uint64_t done) override { progress_->show(done); }
    void fileEnds(const std::string&, uint64_t) override { progress_->finish(); }

  private:
    const char* verb_;
    bool console_;
    std::unique_ptr<Progress> progress_;
};

std::string lastPart(const std::string& path) {
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

OutgoingFile readOutgoing(const std::string& path) {
    OutgoingFile file;
    file.name = lastPart(path);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        const std::string why = errno != 0 ? std::strerror(errno) : "it could not be read";
        throw ToolFailure(kExitImage, "cannot read the file " + path + ": " + why);
    }
    struct stat status = {};
    if (stat(path.c_str(), &status) == 0) {
        file.modified = static_cast<uint64_t>(status.st_mtime);
    }
    return file;
}

std::string describeCounts(const TransferCounts& counts, const char* blocks) {
    std::string text = std::to_string(counts.resent) + " " + blocks + " again (" +
                       std::to_string(counts.naks) + " NAKs, " + std::to_string(counts.silences) +
                       " silences)";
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
    ProgressWatcher watcher("sending", console);
    ModemSender sender(line, request.timing, watcher);
    const bool batch = request.kind == ModemRequest::Kind::kBatchSend;
    if (batch) {
        sender.sendBatch(files);
    } else {
        sender.sendSingle(files.front(), request.longBlocks);
    }
    for (const OutgoingFile& file : files) {
        std::printf("sent %s: %zu bytes\n", file.name.c_str(), file.bytes.size());
    }
    std::printf("%s by %s (%s), %s\n", batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM",
                modeName(sender.check()), describeCounts(sender.counts(), "blocks sent").c_str());
}

void receive(ModemLine& line, const ModemRequest& request, bool console) {
    ProgressWatcher watcher("receiving", console);
    ModemReceiver receiver(line, request.timing, watcher);
    const bool batch = request.kind == ModemRequest::Kind::kBatchReceive;
    std::vector<std::string> paths;
    if (batch) {
        ReceivedFiles store(request.paths.front(), request.overwrite);
        for (const std::string& name : receiver.receiveBatch(store)) {
            paths.push_back(store.pathOf(name));
        }
    } else {
        const std::string& path = request.paths.front();
        const size_t separator = path.find_last_of("/\\");
        ReceivedFiles store(separator == std::string::npos ? "." : path.substr(0, separator + 1),
                            request.overwrite);
        receiver.receiveSingle(store, lastPart(path));
        paths.push_back(path);
    }
    for (const std::string& path : paths) {
        std::printf("received %s\n", path.c_str());
    }
    std::printf("%s by %s, %s\n", batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM",
                describeCounts(receiver.counts(), "blocks refused and received").c_str());
}

bool sending(const ModemRequest& request) {
    return request.kind == ModemRequest::Kind::kBatchSend ||
           request.kind == ModemRequest::Kind::kSingleSend;
}

unsigned waitSeconds(const std::string& text) {
    unsigned seconds = 0;
    const bool digits = !text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        seconds = static_cast<unsigned>(std::stoul(text));
    }
    if (seconds == 0 || seconds > kMaxWaitSeconds) {
        throw ToolFailure(kExitUsage, "-wait " + text + ": give whole seconds from 1 to 3600");
    }
    return seconds;
}

}  // namespace

std::vector<OptionSpec> ModemJob::options() const {
    return {{kBatchSendKey, true},     {kSingleSendKey, true}, {kBatchReceiveKey, true},
            {kSingleReceiveKey, true}, {kOverwriteKey, false}, {kLongBlocksKey, false},
            {kWaitKey, true}};
}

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
    for (const auto& [key, kind] : kinds) {
        if (cli.IsOptionSet(key)) {
            request_.kind = kind;
            const std::string value = cli.GetOptionValue(key);
            request_.paths = kind == ModemRequest::Kind::kBatchSend
                                 ? SBL::SplitParams(value, UINT32_MAX, ',')
                                 : std::vector<std::string>{value};
        }
    }
    request_.overwrite = cli.IsOptionSet(kOverwriteKey);
    request_.longBlocks = cli.IsOptionSet(kLongBlocksKey);
    if (cli.IsOptionSet(kWaitKey)) {
        request_.timing.startTimeoutMs = waitSeconds(cli.GetOptionValue(kWaitKey)) * 1000;
    }
    if (sending(request_)) {
        for (const std::string& path : request_.paths) {
            files_.push_back(readOutgoing(path));
        }
    }
}

void ModemJob::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    LineIo io(port);
    ModemLine line(io, &InterruptFlag::raised);
    if (sending(request_)) {
        send(line, request_, files_, console);
    } else {
        receive(line, request_, console);
    }
}
