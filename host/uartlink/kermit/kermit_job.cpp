#include "host/uartlink/kermit/kermit_job.h"

#include <io.h>

#include <cstdio>
#include <memory>

#include "common/utils.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/kermit/kermit_receiver.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/received_files.h"

namespace {

const char kSendKey[] = "ksend";
const char kReceiveKey[] = "kreceive";
const char kPrefixKey[] = "kprefix";
const char kOverwriteKey[] = "overwrite";
const char kWaitKey[] = "wait";

constexpr unsigned kMaxWaitSeconds = 3600;

// The progress of each file on standard output, as for a load.
KermitWatch progressShown(const char* verb, bool console) {
    auto progress = std::make_shared<std::unique_ptr<Progress>>();
    KermitWatch watch;
    watch.begins = [=](const std::string& name, uint64_t size) {
        *progress = std::make_unique<Progress>(stdout, static_cast<uint32_t>(size), console,
                                               std::string(verb) + " " + name);
        (*progress)->show(0);
    };
    watch.progressed = [=](uint64_t done) { (*progress)->show(static_cast<uint32_t>(done)); };
    watch.ends = [=] { (*progress)->finish(); };
    return watch;
}

std::string lastPart(const std::string& path) {
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

unsigned waitSeconds(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned seconds = digits ? static_cast<unsigned>(std::stoul(text)) : 0;
    if (seconds == 0 || seconds > kMaxWaitSeconds) {
        throw ToolFailure(kExitUsage, "-wait " + text + ": give whole seconds from 1 to 3600");
    }
    return seconds;
}

KermitPrefixing prefixingOf(const std::string& text) {
    if (text == "all") {
        return KermitPrefixing::kAll;
    }
    if (text == "minimal") {
        return KermitPrefixing::kMinimal;
    }
    throw ToolFailure(kExitUsage, "-kprefix " + text + ": give all or minimal");
}

std::string describeCounts(const KermitCounts& counts, const char* resent) {
    return std::to_string(counts.resent) + " " + resent + " (" + std::to_string(counts.naks) +
           " NAKs, " + std::to_string(counts.broken) + " broken, " +
           std::to_string(counts.silences) + " silences)";
}

}  // namespace

std::vector<OptionSpec> KermitJob::options() const {
    return {
        {kSendKey, true, "FILE[,FILE...]",
         "sends the files by Kermit (the longest packets, repeat counts and block check "
         "the receiver takes)"},
        {kReceiveKey, true, "FOLDER", "receives files by Kermit into FOLDER (plain names only)"},
        {kPrefixKey,
         true,
         "all|minimal",
         "prefix every control character (all, the default) or only the packet mark and "
         "the receiver's end of line (minimal), for receivers that take the rest "
         "(C-Kermit)",
         {kSendKey}},
        {kOverwriteKey, false, "", "a received file may replace an existing one", {kReceiveKey}},
        {kWaitKey, true, "SECONDS", "how long the far end has to start, 1 to 3600 (default 60)"}};
}

std::vector<std::string> KermitJob::starters() const {
    return {kSendKey, kReceiveKey};
}

void KermitJob::prepare(ICliParser& cli) {
    sending_ = cli.IsOptionSet(kSendKey);
    if (cli.IsOptionSet(kPrefixKey)) {
        prefixing_ = prefixingOf(cli.GetOptionValue(kPrefixKey));
    }
    if (cli.IsOptionSet(kWaitKey)) {
        timing_.startTimeoutMs = waitSeconds(cli.GetOptionValue(kWaitKey)) * 1000;
    }
    overwrite_ = cli.IsOptionSet(kOverwriteKey);
    if (!sending_) {
        folder_ = cli.GetOptionValue(kReceiveKey);
        return;
    }
    for (const std::string& path :
         SBL::SplitParams(cli.GetOptionValue(kSendKey), UINT32_MAX, ',')) {
        files_.push_back({lastPart(path), readFileBytes(path)});
    }
}

void KermitJob::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    LineIo io(port);
    KermitLink link(io, &InterruptFlag::raised, timing_.quietMs);
    if (sending_) {
        KermitSender sender(link, timing_, prefixing_, progressShown("sending", console));
        sender.sendFiles(files_);
        for (const KermitFile& file : files_) {
            std::printf("sent %s: %zu bytes\n", file.name.c_str(), file.bytes.size());
        }
        std::printf("done by Kermit (%s, packets of up to %zu bytes), %s\n",
                    describe(sender.agreement()).c_str(), sender.packetLimit(),
                    describeCounts(sender.counts(), "packets sent again").c_str());
        return;
    }
    ReceivedFiles store(folder_, overwrite_);
    KermitReceiver receiver(link, timing_, progressShown("receiving", console));
    for (const std::string& name : receiver.receiveFiles(store)) {
        std::printf("received %s\n", store.pathOf(name).c_str());
    }
    std::printf("done by Kermit (%s, packets of up to %zu bytes came), %s\n",
                describe(receiver.agreement()).c_str(), link.longestReceived(),
                describeCounts(receiver.counts(), "answers sent again").c_str());
}

void KermitFileTransfer::send(LineIo& line, const std::string& name,
                              const std::vector<uint8_t>& bytes,
                              const std::function<void(uint64_t done)>& progressed) {
    KermitTiming timing;
    KermitLink link(line, &InterruptFlag::raised, timing.quietMs);
    KermitWatch watch;
    watch.progressed = progressed;
    KermitSender sender(link, timing, KermitPrefixing::kSevenBit, watch);
    sender.sendFiles({{name, bytes}});
}
