#include "host/uartlink/modem/modem_transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "host/uartlink/failure.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/modem/modem_receiver.h"
#include "host/uartlink/modem/modem_sender.h"
#include "host/uartlink/native_path.h"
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

constexpr unsigned kMaxWaitSeconds = 3600;
// The largest file sent: what a 32-bit process can hope to hold, and what a FAT32 folder holds.
constexpr uint64_t kMaxSentSize = ReceivedFiles::kMaxFileSize;

// A name (UTF-8) as the console shows it: in the ANSI code page.
std::string shown(const std::string& name) {
    return ansiText(pathFromUtf8(name));
}

// Progress of each file on standard output, as for a load, and its verdict line once the file
// is through.
class ProgressWatcher : public TransferWatcher {
  public:
    using Verdict = std::function<void(const std::string& name, uint64_t size)>;
    ProgressWatcher(const char* verb, bool console, Verdict verdict)
        : verb_(verb), console_(console), verdict_(std::move(verdict)) {}

    void fileBegins(const std::string& name, uint64_t size) override {
        progress_ = std::make_unique<Progress>(stdout, size, console_,
                                               std::string(verb_) + " " + shown(name));
        progress_->show(0);
    }
    void progressed(uint64_t done) override { progress_->show(done); }
    void fileEnds(const std::string& name, uint64_t size) override {
        progress_->finish();
        verdict_(name, size);
        std::fflush(stdout);
    }

  private:
    const char* verb_;
    bool console_;
    Verdict verdict_;
    std::unique_ptr<Progress> progress_;
};

std::string lastPart(const std::string& path) {
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
    throw ToolFailure(kExitImage, "cannot read the file " + path + ": " + why);
}

// The whole file, read so that a read error is seen; all before the port opens.
std::vector<uint8_t> readWhole(const std::string& path, const std::filesystem::path& native) {
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(_wfopen(native.c_str(), L"rb"),
                                                             &std::fclose);
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(native, error);
    if (!in || error) {
        unreadable(path, errno != 0 ? std::strerror(errno) : error.message());
    }
    if (size > kMaxSentSize) {
        unreadable(path, std::to_string(size) + " bytes is too large (at most " +
                             std::to_string(kMaxSentSize) + ")");
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(static_cast<size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, length_error
        unreadable(path, std::to_string(size) + " bytes is more than this process can hold");
    }
    uint8_t chunk[65536];
    while (const size_t got = std::fread(chunk, 1, sizeof chunk, in.get())) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(in.get())) {
        unreadable(path, errno != 0 ? std::strerror(errno) : "a read failed");
    }
    return bytes;
}

OutgoingFile readOutgoing(const std::string& path) {
    const std::filesystem::path native = pathFromAnsi(path);
    OutgoingFile file;
    file.name = utf8Text(native.filename());
    file.bytes = readWhole(path, native);
    struct _stat64 status = {};
    if (_wstat64(native.c_str(), &status) == 0) {
        file.modified = static_cast<uint64_t>(status.st_mtime);
    }
    return file;
}

// FILE[,FILE...]: the files to send; ",," stands for a comma in a name.
std::vector<std::string> fileList(const std::string& text) {
    std::vector<std::string> paths(1);
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ',') {
            paths.back() += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == ',') {
            paths.back() += ',';
            ++at;
        } else {
            paths.emplace_back();
        }
    }
    return paths;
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
    ProgressWatcher watcher("sending", console, [](const std::string& name, uint64_t size) {
        std::printf("sent %s: %llu bytes\n", shown(name).c_str(),
                    static_cast<unsigned long long>(size));
    });
    ModemSender sender(line, request.timing, watcher);
    const bool batch = request.kind == ModemRequest::Kind::kBatchSend;
    if (batch) {
        sender.sendBatch(files);
    } else {
        sender.sendSingle(files.front(), request.longBlocks);
    }
    std::printf("%s by %s (%s), %s\n", batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM",
                modeName(sender.check()), describeCounts(sender.counts(), "blocks sent").c_str());
}

// Each file's "received PATH" is printed as soon as it stands under its name, so that a later
// failure leaves the lines before it true.
void receive(ModemLine& line, const ModemRequest& request, bool console) {
    const bool batch = request.kind == ModemRequest::Kind::kBatchReceive;
    const std::string& path = request.paths.front();
    const size_t separator = path.find_last_of("/\\");
    ReceivedFiles store(batch                            ? path
                        : separator == std::string::npos ? "."
                                                         : path.substr(0, separator + 1),
                        request.overwrite);
    ProgressWatcher watcher("receiving", console, [&](const std::string& name, uint64_t) {
        std::printf("received %s\n", batch ? store.pathOf(name).c_str() : path.c_str());
    });
    ModemReceiver receiver(line, request.timing, watcher);
    if (batch) {
        receiver.receiveBatch(store);
    } else {
        receiver.receiveSingle(store, utf8Text(pathFromAnsi(lastPart(path))));
    }
    std::printf("%s by %s, %s\n", batch ? "batch done" : "done", batch ? "YMODEM" : "XMODEM",
                describeCounts(receiver.counts(), "blocks refused and received").c_str());
}

bool sending(const ModemRequest& request) {
    return request.kind == ModemRequest::Kind::kBatchSend ||
           request.kind == ModemRequest::Kind::kSingleSend;
}

unsigned waitSeconds(const char* key, const std::string& text) {
    unsigned seconds = 0;
    const bool digits = !text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        seconds = static_cast<unsigned>(std::stoul(text));
    }
    if (seconds == 0 || seconds > kMaxWaitSeconds) {
        throw ToolFailure(kExitUsage, std::string("-") + key + " " + text +
                                          ": give whole seconds from 1 to 3600");
    }
    return seconds;
}

}  // namespace

std::vector<OptionSpec> ModemJob::options() const {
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
                                 ? fileList(value)
                                 : std::vector<std::string>{value};
        }
    }
    request_.overwrite = cli.IsOptionSet(kOverwriteKey);
    request_.longBlocks = cli.IsOptionSet(kLongBlocksKey);
    if (cli.IsOptionSet(kWaitKey)) {
        request_.timing.startTimeoutMs = waitSeconds(kWaitKey, cli.GetOptionValue(kWaitKey)) * 1000;
    }
    if (cli.IsOptionSet(kAnswerWaitKey)) {
        request_.timing.giveUpMs =
            waitSeconds(kAnswerWaitKey, cli.GetOptionValue(kAnswerWaitKey)) * 1000;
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
