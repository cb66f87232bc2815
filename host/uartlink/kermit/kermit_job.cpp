/*
 * Runs Kermit transfers, either from the command line or for another job that loads a file.
 * prepare settles the direction and settings and reads the files to send; run then stacks LineIo,
 * KermitLink and a sender or receiver on the port, prints the outcome and last of all fails if
 * part of the batch was skipped or abandoned. KermitFileTransfer::send builds the same stack on a
 * line it is given. It makes no InterruptFlag, so Ctrl-C raises the flag there only while a caller
 * holds one.
 */
#include "host/uartlink/kermit/kermit_job.h"

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/kermit/kermit_receiver.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/received_files.h"

namespace {

const char kSendKey[] = "ksend";
const char kReceiveKey[] = "kreceive";
const char kPrefixKey[] = "kprefix";
const char kOverwriteKey[] = "overwrite";
const char kWaitKey[] = "wait";

// The progress of each file on standard output, as for a load.
KermitWatch progressShown(const char* verb, bool console) {
    // The three callbacks are copied into std::function objects, so they share one box through the
    // shared_ptr: the Progress that begins puts in is the one the others use. Until begins has run
    // the box is empty, so it must come first for each file; the next file's Progress replaces the
    // last.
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

// The match is exact, and kSevenBit cannot be chosen here: only KermitFileTransfer uses it.
KermitPrefixing prefixingOf(const std::string& text) {
    if (text == "all") {
        return KermitPrefixing::kAll;
    }
    if (text == "minimal") {
        return KermitPrefixing::kLine;
    }
    throw ToolFailure(kExitUsage, "-kprefix " + text + ": give all or minimal");
}

// The longest packet sent, as LEN counts it (SEQ to the check), and the receiver's own limit
// when the sender kept below it.
std::string describeLength(size_t sent, size_t receiverLimit) {
    std::string text = "packets of up to " + std::to_string(sent) + " bytes";
    // With 1000 sent and a limit of 9000 the text ends in "(the receiver takes 9000)"; with both
    // equal that part is left out.
    if (sent < receiverLimit) {
        text += " (the receiver takes " + std::to_string(receiverLimit) + ")";
    }
    return text;
}

// Fails (cancelled) naming the files of a batch that did not go through whole.
void refuseIncomplete(const std::string& what, const std::vector<std::string>& names,
                      const std::string& outcome) {
    // An empty list means that the batch went through, and the caller carries on. Otherwise the
    // names are joined with commas between the two pieces of text.
    if (names.empty()) {
        return;
    }
    std::string list = names.front();
    for (size_t i = 1; i < names.size(); ++i) {
        list += ", " + names[i];
    }
    throw ToolFailure(kExitCancelled, what + list + outcome);
}

// The caller words the first count, because the sender repeats packets and the receiver repeats
// answers.
std::string describeCounts(const KermitCounts& counts, const char* resent) {
    return std::to_string(counts.resent) + " " + resent + " (" + std::to_string(counts.naks) +
           " NAKs, " + std::to_string(counts.broken) + " broken, " +
           std::to_string(counts.silences) + " silences)";
}

}  // namespace

// The list at the end of an entry names its starters: -kprefix goes with -ksend and -overwrite
// with -kreceive, while -wait names none and serves both.
std::vector<OptionSpec> KermitJob::options() const {
    return {
        {kSendKey, true, "FILE[,FILE...]",
         "sends the files by Kermit (the longest packets, repeat counts and block check "
         "the receiver takes)"},
        {kReceiveKey, true, "FOLDER", "receives files by Kermit into FOLDER (plain names only)"},
        {kPrefixKey,
         true,
         "all|minimal",
         "prefix only what a raw 8-bit line can lose or misread (minimal, the default: NUL, "
         "the packet mark, the receiver's end of line, XON, XOFF, its padding) or every "
         "control character (all), for paths that take no other",
         {kSendKey}},
        {kOverwriteKey, false, "", "a received file may replace an existing one", {kReceiveKey}},
        {kWaitKey, true, "SECONDS", "how long the far end has to start, 1 to 3600 (default 60)"}};
}

std::vector<std::string> KermitJob::starters() const {
    return {kSendKey, kReceiveKey};
}

void KermitJob::prepare(ICliParser& cli) {
    // Without -ksend the job is taken to be a receive, so this relies on one of the starters
    // having been given.
    sending_ = cli.IsOptionSet(kSendKey);
    if (cli.IsOptionSet(kPrefixKey)) {
        prefixing_ = prefixingOf(cli.GetOptionValue(kPrefixKey));
    }
    if (cli.IsOptionSet(kWaitKey)) {
        // The timing is in milliseconds: 3600 seconds become 3600000. Without -wait the default of
        // KermitTiming stays.
        timing_.startTimeoutMs = waitSecondsOption(kWaitKey, cli.GetOptionValue(kWaitKey)) * 1000;
    }
    overwrite_ = cli.IsOptionSet(kOverwriteKey);
    if (!sending_) {
        folder_ = cli.GetOptionValue(kReceiveKey);
        return;
    }
    for (const std::string& path : fileListOption(cli.GetOptionValue(kSendKey))) {
        // Reading here makes an unreadable file fail before the port is opened. The bare name is
        // what run later compares with the declined ones.
        files_.push_back({fileNameOf(path), readFileBytes(path)});
    }
}

void KermitJob::run(IComPort& port, bool console) {
    // The order of these objects matters: each one below uses those above it, and they are
    // destroyed in reverse, so the flag outlives the link that polls it.
    InterruptFlag interrupt;
    LineIo io(port);
    KermitLink link(io, &InterruptFlag::raised, timing_.quietMs);
    if (sending_) {
        KermitSender sender(link, timing_, prefixing_, progressShown("sending", console));
        // A declined file does not end the batch; the others still count as sent and are listed.
        const std::vector<std::string> declined = sender.sendFiles(files_);
        for (const KermitFile& file : files_) {
            if (std::find(declined.begin(), declined.end(), file.name) == declined.end()) {
                std::printf("sent %s: %zu bytes\n", file.name.c_str(), file.bytes.size());
            }
        }
        std::printf("done by Kermit (%s, %s), %s\n", describe(sender.agreement()).c_str(),
                    describeLength(sender.packetLimit(), sender.agreement().sendLimit).c_str(),
                    describeCounts(sender.counts(), "packets sent again").c_str());
        // Comes after the printing, so that the user still sees which files arrived before the job
        // ends with a failure.
        refuseIncomplete("the receiver asked to skip ", declined, ": not sent");
        return;
    }
    ReceivedFiles store(folder_, overwrite_);
    KermitReceiver receiver(link, timing_, progressShown("receiving", console));
    for (const std::string& name : receiver.receiveFiles(store)) {
        std::printf("received %s\n", store.pathOf(name).c_str());
    }
    // The length here is that of the longest packet that really came, not the one agreed.
    std::printf("done by Kermit (%s, packets of up to %zu bytes came), %s\n",
                describe(receiver.agreement()).c_str(), link.longestReceived(),
                describeCounts(receiver.counts(), "answers sent again").c_str());
    refuseIncomplete("the sender abandoned ", receiver.abandoned(), ": nothing kept of it");
}

void KermitFileTransfer::send(LineIo& line, const std::string& name,
                              const std::vector<uint8_t>& bytes,
                              const std::function<void(uint64_t done)>& progressed) {
    // Default timing: the options that prepare reads do not reach this transfer.
    KermitTiming timing;
    KermitLink link(line, &InterruptFlag::raised, timing.quietMs);
    KermitWatch watch;
    // begins and ends keep the empty functions that KermitWatch starts with.
    watch.progressed = progressed;
    KermitSender sender(link, timing, KermitPrefixing::kSevenBit, watch);
    // A declined file must throw here, or the loading job would go on as if the far end had it.
    refuseIncomplete("the receiver asked to skip ", sender.sendFiles({{name, bytes}}),
                     ": not loaded");
}
