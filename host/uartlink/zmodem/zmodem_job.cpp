/*
 * Runs ZMODEM transfers from the command line, sending listed files or receiving into a folder.
 * prepare turns the options into fields, including the full contents of the files to send, and
 * must come before run, which picks the direction from sending_. Progress and results are printed
 * to standard output through a ZmodemWatch, and a summary with the error counts closes each
 * transfer.
 */
#include "host/uartlink/zmodem/zmodem_job.h"

#include <cstdio>
#include <memory>

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/received_files.h"
#include "host/uartlink/zmodem/zmodem_receiver.h"

namespace {

const char kSendKey[] = "zsend";
const char kReceiveKey[] = "zreceive";
const char kOverwriteKey[] = "overwrite";
const char kResumeKey[] = "zresume";
const char kEscapeKey[] = "zescape";
const char kWaitKey[] = "wait";
const char kAnswerWaitKey[] = "answer-wait";

// The progress of each file on standard output, as for a load; `verdict` prints its line once
// the file is through.
ZmodemWatch progressShown(const char* verb, bool console,
                          std::function<void(const std::string& name, uint64_t from)> verdict) {
    struct State {
        std::unique_ptr<Progress> progress;
        std::string name;
        uint64_t from = 0;
    };
    // Shared by the three callbacks and kept alive by them, since they are called after this
    // function has returned. `verb` is captured as a bare pointer, so it must outlive them too;
    // the callers pass literals.
    auto state = std::make_shared<State>();
    ZmodemWatch watch;
    watch.begins = [=](const std::string& name, uint64_t size, uint64_t from) {
        // A new Progress for each file. The other two callbacks use it without a test, so `begins`
        // has to come first.
        state->progress =
            std::make_unique<Progress>(stdout, size, console, std::string(verb) + " " + name);
        state->progress->show(from);
        state->name = name;
        state->from = from;
    };
    watch.progressed = [=](uint64_t done) { state->progress->show(done); };
    watch.ends = [=] {
        // The progress is finished before the verdict prints, so that the verdict's text comes
        // after it.
        state->progress->finish();
        verdict(state->name, state->from);
        std::fflush(stdout);
    };
    return watch;
}

// "N ZRPOS, M bytes sent again (B broken, S silences)"; the receiver tells no bytes.
std::string describeCounts(const ZmodemCounts& counts, const char* positions, const char* resent) {
    // With 2 positions, 1024 bytes resent and 1 broken this gives "2 ZRPOS, 1024 bytes sent again
    // (1 broken, 0 silences)". A null `resent` leaves out the middle part.
    return std::to_string(counts.positions) + " " + positions +
           (resent ? ", " + std::to_string(counts.resent) + " " + resent : std::string()) + " (" +
           std::to_string(counts.broken) + " broken, " + std::to_string(counts.silences) +
           " silences)";
}

}  // namespace

// The ranges and defaults of the waits are only text here: prepare hands the value to
// waitSecondsOption, and leaves timing_ as it was when the option is absent.
std::vector<OptionSpec> ZmodemJob::options() const {
    return {
        {kSendKey, true, "FILE[,FILE...]",
         "sends the files by ZMODEM (streaming; CRC-32 when the receiver takes it)"},
        {kReceiveKey, true, "FOLDER",
         "receives files by ZMODEM into FOLDER (plain names only); a file cut off stays as "
         "NAME.part for the sender to resume"},
        {kResumeKey,
         false,
         "",
         "asks the receiver to go on from what it holds of each file",
         {kSendKey}},
        {kOverwriteKey, false, "", "a received file may replace an existing one", {kReceiveKey}},
        {kEscapeKey, true, "all",
         "escapes every control character, and asks the far end to do the same"},
        {kWaitKey, true, "SECONDS", "how long the far end has to start, 1 to 3600 (default 60)"},
        {kAnswerWaitKey, true, "SECONDS",
         "how long the far end may make no progress during a transfer before uartlink gives "
         "up, 1 to 3600 (default 30)"}};
}

std::vector<std::string> ZmodemJob::starters() const {
    return {kSendKey, kReceiveKey};
}

void ZmodemJob::prepare(ICliParser& cli) {
    // Sending wins when both starters are set, because the receive folder is read only when this
    // is false.
    sending_ = cli.IsOptionSet(kSendKey);
    if (cli.IsOptionSet(kEscapeKey)) {
        const std::string value = cli.GetOptionValue(kEscapeKey);
        // "all" is the one value accepted; any other is a usage error.
        if (value != "all") {
            throw ToolFailure(kExitUsage, "-zescape " + value + ": give all");
        }
        escapeAll_ = true;
    }
    if (cli.IsOptionSet(kWaitKey)) {
        // The option is in seconds and the timing in milliseconds: 60 becomes 60000.
        timing_.startTimeoutMs = waitSecondsOption(kWaitKey, cli.GetOptionValue(kWaitKey)) * 1000;
    }
    if (cli.IsOptionSet(kAnswerWaitKey)) {
        timing_.giveUpMs =
            waitSecondsOption(kAnswerWaitKey, cli.GetOptionValue(kAnswerWaitKey)) * 1000;
    }
    overwrite_ = cli.IsOptionSet(kOverwriteKey);
    resume_ = cli.IsOptionSet(kResumeKey);
    if (!sending_) {
        folder_ = cli.GetOptionValue(kReceiveKey);
        return;
    }
    for (const std::string& path : fileListOption(cli.GetOptionValue(kSendKey))) {
        // Each file is read whole before run is given the port, so nothing is read from disk
        // during the transfer. A time that cannot be told goes as 0.
        files_.push_back({fileNameOf(path), readFileBytes(path), modifiedTimeOf(path).value_or(0)});
    }
}

void ZmodemJob::run(IComPort& port, bool console) {
    // Held for the whole transfer, as the lines made in send and receive ask
    // InterruptFlag::raised.
    InterruptFlag interrupt;
    LineIo io(port);
    if (sending_) {
        send(io, console);
    } else {
        receive(io, console);
    }
}

void ZmodemJob::send(LineIo& io, bool console) {
    ZmodemLine line(io, &InterruptFlag::raised);
    // The verdict is empty because a skip is known only from the results; the line for each file
    // is printed after sendFiles returns.
    ZmodemWatch watch = progressShown("sending", console, [](const std::string&, uint64_t) {});
    ZmodemSender sender(line, timing_, {escapeAll_, resume_}, watch);
    const std::vector<ZmodemSent> sent = sender.sendFiles(files_);
    // Relies on `sent` having one entry for each file, in the order of files_.
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& name = files_[i].name;
        if (sent[i].skipped) {
            std::printf("skipped %s: the receiver did not take it (ZSKIP)\n", name.c_str());
            continue;
        }
        // Prints the full file size even after a resume: a file of 1000 bytes taken up at 400
        // reads "1000 bytes (the receiver held the first 400)".
        std::printf("sent %s: %zu bytes", name.c_str(), files_[i].bytes.size());
        if (sent[i].from != 0) {
            std::printf(" (the receiver held the first %llu)",
                        static_cast<unsigned long long>(sent[i].from));
        }
        std::printf("\n");
    }
    std::printf("done by ZMODEM (%s), %s\n", sender.describe().c_str(),
                describeCounts(sender.counts(), "ZRPOS", "bytes sent again").c_str());
}

void ZmodemJob::receive(LineIo& io, bool console) {
    ZmodemLine line(io, &InterruptFlag::raised);
    ReceivedFiles store(folder_, overwrite_, ReceivedFiles::Parts::kKeep);
    ZmodemWatch watch =
        progressShown("receiving", console, [&store](const std::string& name, uint64_t from) {
            std::printf("received %s", store.pathOf(name).c_str());
            if (from != 0) {
                std::printf(" (resumed after its first %llu bytes, checked by CRC-32)",
                            static_cast<unsigned long long>(from));
            }
            std::printf("\n");
        });
    unsigned skipped = 0;
    // Counts as well as prints, because the total decides at the end whether the job fails.
    watch.skipped = [&](const std::string& name) {
        ++skipped;
        std::printf("skipped %s: the file exists (give -overwrite)\n", store.pathOf(name).c_str());
        std::fflush(stdout);
    };
    ZmodemReceiver receiver(line, timing_, escapeAll_, watch);
    // The returned list is not needed, as the callbacks have already printed each file.
    receiver.receiveFiles(store);
    // The commands were only collected; they are shown here so that the user learns what the far
    // end asked for.
    for (const std::string& command : receiver.refusedCommands()) {
        std::printf(
            "refused the sender's command \"%s\": uartlink runs no command of the far "
            "end\n",
            command.c_str());
    }
    std::printf("done by ZMODEM (%s), %s\n", receiver.describe().c_str(),
                describeCounts(receiver.counts(), "ZRPOS sent", nullptr).c_str());
    // Thrown last, so the files that did arrive and the summary are printed before the job reports
    // failure.
    if (skipped != 0) {
        throw ToolFailure(kExitImage, std::to_string(skipped) + " file(s) skipped: they exist in " +
                                          folder_ + " (give -overwrite)");
    }
}
