#include "host/uartlink/uboot/uboot_job.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <regex>
#include <utility>

#include "common/utils.h"
#include "host/uartlink/crc32.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/uboot/uboot_console.h"

namespace {

const char kUbootKey[] = "uboot";
const char kAddressKey[] = "addr";
const char kLoadKey[] = "load";
const char kLoadRateKey[] = "load-rate";
const char kVerifyOnlyKey[] = "verify-only";
const char kGoKey[] = "go";

// How long U-Boot may take: to come to its prompt (a boot script may run first), to answer a
// command, to come back to its prompt after a failed transfer (cancelled, it may go on asking
// for the file a while), and a started program to return.
constexpr uint32_t kWakeMs = 30000;
constexpr uint32_t kAnswerMs = 10000;
constexpr uint32_t kRecoverMs = 30000;
constexpr uint32_t kProgramMs = 10000;

constexpr unsigned kBitsPerChar = 10;  // U-Boot's console is 8N1
constexpr uint8_t kEscape = 0x1B;

// These texts end a read, so they must match U-Boot's wording to the last character, CR LF
// included; otherwise the read runs into its time-out.
const char kSwitchThenEnter[] = "press ENTER ...\r\n";
const char kSwitchThenEscape[] = "press ESC ...\r\n";

// Pads to at least eight digits: 0x1000 becomes 0x00001000. A wider value keeps all its digits,
// and sixteen of them with the 0x and the final null still fit in the 24 bytes.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIx64, value);
    return text;
}

// The last line of `text` starts with `start` and is whole.
bool lastLineStarts(const std::string& text, const char* start) {
    if (!UbootConsole::endsWith(text, "\r\n")) {
        return false;
    }
    // The search starts at the character before the closing CR LF, so it finds the line break
    // ahead of the last line and not the one that ends it. With none there, the line begins at 0.
    const size_t begin = text.rfind('\n', text.size() - 3);
    return text.compare(begin == std::string::npos ? 0 : begin + 1, std::strlen(start), start) == 0;
}

uint32_t parseAddress(const std::string& text) {
    const bool isHex =
        text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
    const std::string digits = isHex ? text.substr(2) : text;
    const char* allowed = isHex ? "0123456789abcdefABCDEF" : "0123456789";
    // The length is checked before stoull runs, so the conversion cannot overflow: ten decimal
    // digits reach at most 9999999999, which fits 64 bits and is then refused as above UINT32_MAX.
    // A bare "0x" is taken as decimal and fails on its x.
    if (digits.empty() || digits.size() > (isHex ? 8u : 10u) ||
        digits.find_first_not_of(allowed) != std::string::npos ||
        std::stoull(digits, nullptr, isHex ? 16 : 10) > UINT32_MAX) {
        throw ToolFailure(kExitUsage, "-addr " + text + ": give a 32-bit address, e.g. 0x80200000");
    }
    return static_cast<uint32_t>(std::stoull(digits, nullptr, isHex ? 16 : 10));
}

uint32_t parseLoadRate(const std::string& text) {
    unsigned rate = 0;
    // A true answer from the parser is taken as a failure to read the text; a rate it does read
    // must still be one of these three.
    if (SBL::ParseKiloMegaString(text, rate) ||
        (rate != 115200 && rate != 460800 && rate != 921600)) {
        throw ToolFailure(kExitUsage, "-load-rate " + text + ": give 115200, 460800 or 921600");
    }
    return rate;
}

// U-Boot's answer holds a line matching `pattern`; answers its first group.
bool find(const std::string& text, const char* pattern, std::string& group) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        return false;
    }
    // Copied into the caller's string, since the match itself only points into `text`. Without a
    // match the caller's string stays as it was.
    group = match[1];
    return true;
}

// `answer` must still begin with the echoed command line, because outputOf drops everything up to
// the first CR LF.
[[noreturn]] void refused(const std::string& command, const std::string& answer) {
    const std::string output = UbootConsole::outputOf(answer);
    if (output.find("Unknown command") != std::string::npos) {
        throw ToolFailure(kExitTarget, "this U-Boot has no command " +
                                           command.substr(0, command.find(' ')) +
                                           " (\"Unknown command\")");
    }
    throw ToolFailure(kExitTarget,
                      "U-Boot refused `" + command + "`: " + UbootConsole::shownLines(output, 1));
}

// One run against U-Boot on the open port.
class Session {
  public:
    Session(IComPort& port, const UbootRequest& request, bool terminal)
        : port_(port),
          io_(port),
          console_(io_, &InterruptFlag::raised),
          request_(request),
          terminal_(terminal),
          lineRate_(port.GetUserBaudrate()) {}

    void wake() {
        const bool stopped = console_.wake(kWakeMs);
        std::printf("U-Boot %s\n", stopped ? "stopped at its autoboot countdown" : "at its prompt");
    }

    void load(const MemoryRange& range, const std::string& name);
    void verify(const MemoryRange& range);
    void start(uint32_t entry);

  private:
    // The prompt ends the wait as well, so a refused command is noticed at once and not after the
    // time-out; startLoad then tells the cases apart.
    static bool readyOrAsking(const std::string& text) {
        return UbootConsole::atPrompt(text) || UbootConsole::endsWith(text, kSwitchThenEnter) ||
               (lastLineStarts(text, "## Ready for ") && UbootConsole::endsWith(text, "...\r\n"));
    }
    static bool loadEnded(const std::string& text) {
        return UbootConsole::atPrompt(text) || UbootConsole::endsWith(text, kSwitchThenEscape);
    }

    void startLoad(const std::string& command);
    std::vector<uint8_t> recordsOf(const MemoryRange& range) const;
    void transfer(const std::vector<uint8_t>& bytes, const std::string& name);
    void sendLines(const std::vector<uint8_t>& text, Progress& progress);
    std::string endLoad();
    void switchRate(uint32_t rate);

    IComPort& port_;
    LineIo io_;
    UbootConsole console_;
    const UbootRequest& request_;
    bool terminal_;
    // Read once at construction, before a load can change the port's rate, so it is the rate to
    // return to.
    uint32_t lineRate_;  // the port's rate, as the command line set it
};

void Session::load(const MemoryRange& range, const std::string& name) {
    const UbootLoad& load = *request_.load;
    // Records carry their addresses: U-Boot adds the command's offset, 0, to them.
    std::string command = load.command + " " + (load.records ? "0" : hex(range.address));
    if (request_.loadRate != 0) {
        command += " " + std::to_string(request_.loadRate);
    }
    startLoad(command);
    const std::vector<uint8_t> sent = load.records ? recordsOf(range) : range.bytes;
    const auto started = std::chrono::steady_clock::now();
    transfer(sent, name);
    // Until U-Boot reports the load: the records' last writes return before they leave.
    const std::string answer = endLoad();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string reported;
    if (!find(answer, "## Total Size += 0x[0-9a-fA-F]+ = ([0-9]+) Bytes", reported)) {
        throw ToolFailure(kExitTarget, "U-Boot reported no size after " + load.command + ": " +
                                           UbootConsole::shownLines(answer, 2));
    }
    const uint64_t counted = std::stoull(reported);
    const uint64_t size = range.bytes.size();
    if (counted < size || counted > size + load.padding) {
        throw ToolFailure(kExitTarget, "U-Boot reports " + reported + " bytes received by " +
                                           load.command + ", the file has " + std::to_string(size));
    }
    const std::string padded = counted == size ? ""
                                               : " (U-Boot counts " + reported + ": it kept " +
                                                     std::to_string(counted - size) + " bytes of " +
                                                     load.protocol + "'s padding)";
    const uint32_t rate = request_.loadRate != 0 ? request_.loadRate : lineRate_;
    const double bound = double(sent.size()) * kBitsPerChar / rate;
    std::printf(
        "loaded %s: %zu bytes at %s by %s (%s) at %u baud in %.2f s, %.1f %% of the "
        "line's rate (bound %.2f s)\n",
        name.c_str(), range.bytes.size(), hex(range.address).c_str(), load.command.c_str(),
        load.protocol.c_str(), rate, seconds, 100 * bound / seconds, bound);
}

// Types the load command and follows U-Boot up to the point where it waits for the file.
void Session::startLoad(const std::string& command) {
    console_.type(command);
    std::string answer =
        console_.readUntil(&Session::readyOrAsking, kAnswerMs, "that it is ready for the file");
    if (UbootConsole::endsWith(answer, kSwitchThenEnter)) {
        // The port changes its rate first, since the Enter that follows must reach U-Boot at the
        // new one. Typing an empty command sends just that Enter.
        switchRate(request_.loadRate);
        console_.type("");
        answer += console_.readUntil(&Session::readyOrAsking, kAnswerMs,
                                     "that it is ready at " + std::to_string(request_.loadRate));
    }
    if (UbootConsole::atPrompt(answer)) {
        refused(command, answer);
    }
}

// Runs the transfer; when it fails short of the line going, waits for U-Boot's prompt before
// the failure goes on, so that U-Boot is ready for the next command once uartlink has ended.
void Session::transfer(const std::vector<uint8_t>& bytes, const std::string& name) {
    Progress progress(stdout, static_cast<uint32_t>(bytes.size()), terminal_, "loading " + name);
    try {
        if (request_.load->records) {
            sendLines(bytes, progress);
        } else {
            request_.load->transfer->send(io_, name, bytes, [&progress](uint64_t done) {
                progress.show(static_cast<uint32_t>(done));
            });
        }
    } catch (const ToolFailure& failure) {
        progress.finish();
        if (failure.code() == kExitLine) {
            throw;
        }
        if (lineRate_ != port_.GetUserBaudrate()) {
            switchRate(lineRate_);
        }
        try {
            console_.wake(kRecoverMs);
        } catch (const ToolFailure& lost) {
            if (lost.code() != kExitTarget) {
                throw;
            }
            throw ToolFailure(failure.code(), std::string(failure.what()) +
                                                  "; U-Boot did not come back to its prompt "
                                                  "within " +
                                                  std::to_string(kRecoverMs / 1000) + " s");
        }
        throw ToolFailure(failure.code(), std::string(failure.what()) +
                                              "; U-Boot is back at its prompt, after: " +
                                              UbootConsole::shownLines(console_.wakeOutput(), 2));
    }
    progress.finish();
}

// The range as records, one range with no entry: the job starts the program itself.
std::vector<uint8_t> Session::recordsOf(const MemoryRange& range) const {
    MemoryImage image;
    image.ranges.push_back(range);
    const std::string text = request_.load->records->write(image);
    return {text.begin(), text.end()};
}

// Sends the records a line at a time; U-Boot reads them without an answer. Ctrl-C sends the
// records of an empty image, whose end record ends U-Boot's load, and cancels.
void Session::sendLines(const std::vector<uint8_t>& text, Progress& progress) {
    for (size_t begin = 0; begin < text.size();) {
        if (InterruptFlag::raised()) {
            const std::string end = request_.load->records->write(MemoryImage{});
            io_.send(reinterpret_cast<const uint8_t*>(end.data()),
                     static_cast<uint32_t>(end.size()));
            throw ToolFailure(kExitCancelled, "interrupted (Ctrl-C) during loads");
        }
        size_t end = std::find(text.begin() + begin, text.end(), '\n') - text.begin();
        end = std::min(end + 1, text.size());
        io_.send(text.data() + begin, static_cast<uint32_t>(end - begin));
        begin = end;
        progress.show(static_cast<uint32_t>(begin));
    }
}

// Reads what U-Boot says after the transfer, switching back to the line's rate when it asks.
std::string Session::endLoad() {
    std::string answer = console_.readUntil(&Session::loadEnded, kAnswerMs, "the end of the load");
    if (UbootConsole::endsWith(answer, kSwitchThenEscape)) {
        switchRate(lineRate_);
        io_.send(&kEscape, 1);
        answer += console_.readUntil(&UbootConsole::atPrompt, kAnswerMs, "its prompt");
    }
    return answer;
}

void Session::switchRate(uint32_t rate) {
    if (!port_.SetBaudRate(rate)) {
        throw ToolFailure(kExitPort, "the port refused the rate " + std::to_string(rate));
    }
    // Recorded only once the port has taken the rate, because transfer compares this record with
    // lineRate_ to see whether a switch is still in force.
    port_.SetUserBaudrate(rate);
}

void Session::verify(const MemoryRange& range) {
    // Both numbers go out in hex, as U-Boot reads them: 1000 bytes are asked for as 0x000003e8.
    const std::string command = "crc32 " + hex(range.address) + " " + hex(range.bytes.size());
    // The "==> " before the checksum does not end this read early: atPrompt wants its "=> " at the
    // start of a line.
    const std::string output = console_.run(command, kAnswerMs);
    std::string held;
    if (!find(output, "==> ([0-9a-fA-F]{8})", held)) {
        // run has cut off the echo, so it is put back here; without it refused would drop the
        // first line of the answer.
        refused(command, command + "\r\n" + output);
    }
    const uint32_t expected = crc32Of(range.bytes);
    if (std::stoul(held, nullptr, 16) != expected) {
        throw ToolFailure(kExitTarget, "the CRC-32 differs: U-Boot holds 0x" + held + " at " +
                                           hex(range.address) + ", the file " + hex(expected) +
                                           " (" + std::to_string(range.bytes.size()) + " bytes)");
    }
    std::printf("verified: CRC-32 %s of %zu bytes at %s, as U-Boot's crc32 reports\n",
                hex(expected).c_str(), range.bytes.size(), hex(range.address).c_str());
}

void Session::start(uint32_t entry) {
    const std::string command = "go " + hex(entry);
    console_.type(command);
    // This read stops right at the end of the "## Starting application" line, so what the program
    // prints next is left for the second read, which passes it on line by line.
    const std::string begun = console_.readUntil(
        [](const std::string& text) {
            return UbootConsole::atPrompt(text) || lastLineStarts(text, "## Starting application");
        },
        kAnswerMs, "that it starts the program");
    if (UbootConsole::atPrompt(begun)) {
        refused(command, begun);
    }
    std::fflush(stdout);
    std::string ended;
    try {
        ended = console_.readUntil(&UbootConsole::atPrompt, kProgramMs, "its prompt",
                                   [](const std::string& line) {
                                       // 25 is the length of the text compared. That line is held
                                       // back because its rc is reported below. Output that the
                                       // program leaves without a line end is not printed on its
                                       // own, since the sink takes whole lines.
                                       if (line.compare(0, 25, "## Application terminated") != 0) {
                                           std::printf("%s\n", line.c_str());
                                           std::fflush(stdout);
                                       }
                                   });
    } catch (const ToolFailure& failure) {
        // Only the time-out is reworded in terms of the program; other codes, such as the one for
        // Ctrl-C, pass through.
        if (failure.code() != kExitTarget) {
            throw;
        }
        throw ToolFailure(kExitTarget, "the program at " + hex(entry) +
                                           " did not return to U-Boot within " +
                                           std::to_string(kProgramMs / 1000) + " s");
    }
    std::string rc;
    // A prompt alone does not prove that the program returned, so the rc line is required. Its
    // value is reported and not judged: a nonzero rc does not fail the run.
    if (!find(ended, "## Application terminated, rc = (0x[0-9a-fA-F]+)", rc)) {
        throw ToolFailure(kExitTarget,
                          "U-Boot came back from " + hex(entry) +
                              " without the program's rc: " + UbootConsole::shownLines(ended, 2));
    }
    std::printf("started %s: the program returned, rc = %s\n", hex(entry).c_str(), rc.c_str());
}

}  // namespace

std::vector<OptionSpec> UbootJob::options() const {
    std::string commands;
    std::string described;
    for (size_t i = 0; i < loads_.size(); ++i) {
        const char* separator = i == 0 ? "" : i + 1 == loads_.size() ? " or " : ", ";
        commands += (i == 0 ? "" : "|") + loads_[i].command;
        described += separator + loads_[i].command + " (" + loads_[i].protocol +
                     (i == 0 ? ", the default)" : ")");
    }
    return {{kUbootKey, true, "FILE",
             "loads FILE into U-Boot's memory over its console and checks it with U-Boot's "
             "crc32: stops the autoboot countdown, types the load command, sends the file, "
             "compares the size U-Boot reports and the CRC-32"},
            {kAddressKey, true, "ADDRESS",
             "where the file goes (default " + hex(UbootRequest().address) + ")"},
            {kLoadKey, true, commands, "the load command: " + described},
            {kLoadRateKey, true, "RATE",
             "U-Boot and the port switch to RATE (115200, 460800, 921600) for the transfer, "
             "and back after it"},
            {kVerifyOnlyKey, false, "", "loads nothing; compares U-Boot's memory with FILE"},
            {kGoKey, false, "",
             "then starts the program (go), shows its output and its rc; it has " +
                 std::to_string(kProgramMs / 1000) + " s to return to U-Boot"}};
}

std::vector<std::string> UbootJob::starters() const {
    return {kUbootKey};
}

void UbootJob::prepare(ICliParser& cli) {
    request_.path = cli.GetOptionValue(kUbootKey);
    if (cli.IsOptionSet(kAddressKey)) {
        request_.address = parseAddress(cli.GetOptionValue(kAddressKey));
    }
    // The first command serves when -load is absent, so loads_ must not be empty. The pointer
    // leads into loads_, which must stay unchanged while the request is in use.
    request_.load = &loads_.front();
    if (cli.IsOptionSet(kLoadKey)) {
        const std::string wanted = cli.GetOptionValue(kLoadKey);
        request_.load = nullptr;
        std::string known;
        for (const UbootLoad& load : loads_) {
            // The names are gathered along the way, so that the message can list them all. The
            // match is exact, upper and lower case included.
            known += (known.empty() ? "" : ", ") + load.command;
            if (load.command == wanted) {
                request_.load = &load;
            }
        }
        if (!request_.load) {
            throw ToolFailure(kExitUsage, "-load " + wanted + ": give one of " + known);
        }
    }
    if (cli.IsOptionSet(kLoadRateKey)) {
        request_.loadRate = parseLoadRate(cli.GetOptionValue(kLoadRateKey));
    }
    request_.verifyOnly = cli.IsOptionSet(kVerifyOnlyKey);
    request_.go = cli.IsOptionSet(kGoKey);
    // Read here, so that a bad file ends the job before anything is typed into U-Boot.
    image_ = images_.read(request_.path, request_.address);
    if (image_.ranges.empty()) {
        throw ToolFailure(kExitImage, "the file " + request_.path + " is empty: nothing to load");
    }
}

void UbootJob::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    Session session(port, request_, console);
    session.wake();
    const std::string name = fileNameOf(request_.path);
    for (const MemoryRange& range : image_.ranges) {
        if (!request_.verifyOnly) {
            session.load(range, name);
        }
        // Each range is checked before the next is loaded, and a mismatch throws, so start is
        // reached only when all of them match. With -verify-only the check runs against what
        // memory already holds, and -go may still start it.
        session.verify(range);
    }
    if (request_.go) {
        // An image without an entry of its own starts at its first range's address; prepare has
        // made sure that there is a range.
        session.start(image_.entry.value_or(image_.ranges.front().address));
    }
}
