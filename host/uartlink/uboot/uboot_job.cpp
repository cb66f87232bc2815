#include "host/uartlink/uboot/uboot_job.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "common/utils.h"
#include "host/uartlink/crc32.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/uboot/uboot_answers.h"
#include "host/uartlink/uboot/uboot_commands.h"
#include "host/uartlink/uboot/uboot_console.h"
#include "host/uartlink/uboot/uboot_flash.h"

namespace {

const char kUbootKey[] = "uboot";
const char kAddressKey[] = "addr";
const char kLoadKey[] = "load";
const char kLoadRateKey[] = "load-rate";
const char kVerifyOnlyKey[] = "verify-only";
const char kGoKey[] = "go";
const char kGoWaitKey[] = "go-wait";
const char kRunKey[] = "run";
const char kRunWaitKey[] = "run-wait";
const char kFlashKey[] = "flash";
const char kBootmKey[] = "bootm";

// How long U-Boot may take: to come to its prompt (a boot script may run first), to answer a
// command, and to come back to its prompt after a failed transfer (cancelled, it may go on
// asking for the file a few seconds; the transfer itself gives up after 3 attempts of 6 s).
constexpr uint32_t kWakeMs = 30000;
constexpr uint32_t kAnswerMs = 10000;
constexpr uint32_t kRecoverMs = 12000;
// The longest -go-wait and -run-wait: a day.
constexpr uint32_t kGoWaitMostSeconds = 86400;
// How long bootm may take to check an image and start it (a FIT's hash over megabytes).
constexpr uint32_t kBootmMs = 30000;

constexpr unsigned kBitsPerChar = 10;  // U-Boot's console is 8N1
constexpr uint8_t kEscape = 0x1B;

const char kSwitchThenEnter[] = "press ENTER ...\r\n";
const char kSwitchThenEscape[] = "press ESC ...\r\n";

// The last line of `text` starts with `start` and is whole.
bool lastLineStarts(const std::string& text, const char* start) {
    if (!UbootConsole::endsWith(text, "\r\n")) {
        return false;
    }
    const size_t begin = text.rfind('\n', text.size() - 3);
    return text.compare(begin == std::string::npos ? 0 : begin + 1, std::strlen(start), start) == 0;
}

uint32_t addressOption(const std::string& key, const std::string& text) {
    const std::optional<uint32_t> address = addressFromText(text);
    if (!address) {
        throw ToolFailure(kExitUsage,
                          "-" + key + " " + text + ": give a 32-bit address, e.g. 0x80200000");
    }
    return *address;
}

uint32_t parseLoadRate(const std::string& text) {
    unsigned rate = 0;
    if (SBL::ParseKiloMegaString(text, rate) ||
        (rate != 115200 && rate != 460800 && rate != 921600)) {
        throw ToolFailure(kExitUsage, "-load-rate " + text + ": give 115200, 460800 or 921600");
    }
    return rate;
}

// Reads U-Boot's answer to `command` with `read`; an answer that makes no sense ends the job.
template <typename Read>
auto understood(const std::string& command, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const UbootAnswers::BadAnswer& bad) {
        throw ToolFailure(kExitTarget,
                          "U-Boot's answer to `" + command + "` makes no sense: " + bad.what());
    }
}

// Passes a line of the program's output on, as it comes; U-Boot's own line on its return is
// for the verdict.
void passOn(const std::string& line) {
    if (line.compare(0, 25, "## Application terminated") != 0) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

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
        const bool stopped = console_.wake(kWakeMs) == UbootConsole::Found::kCountdown;
        std::printf("U-Boot %s\n", stopped ? "stopped its autoboot countdown" : "at its prompt");
    }

    // An address in U-Boot's environment (loadaddr, kernel_addr_r); none when it has none.
    std::optional<uint32_t> addressVariable(const std::string& name);
    // U-Boot's own load address: its environment's loadaddr.
    uint32_t loadAddress();
    // The flash sectors `size` bytes at `address` cover (flinfo); refuses, before anything is
    // erased, an address that is not flash or an image that runs past its bank.
    FlashPlan planFlash(uint32_t address, uint64_t size);
    // Writes the range, loaded and verified in RAM, into flash as the plan says, and checks it
    // there by crc32.
    void flash(const MemoryRange& range, uint32_t address, const FlashPlan& plan);
    // -run: each command with its output passed on; one that fails ends the job.
    void runCommands(const MemoryRange& loaded);
    // bootm ADDRESS: U-Boot checks the image and starts it.
    void bootm(uint32_t address, const std::optional<LegacyImage>& legacy);
    // Refuses, before anything is loaded, a range that does not lie in one of U-Boot's RAM
    // banks (bdinfo), or that covers memory U-Boot keeps for itself.
    void checkRam(const MemoryImage& image);
    void load(const MemoryRange& range, const std::string& name);
    void verify(const MemoryRange& range);
    // go ENTRY: the program's output passed on, its rc reported (-go-wait).
    void start(uint32_t entry);

  private:
    static bool readyOrAsking(const std::string& text) {
        return UbootConsole::atPrompt(text) || UbootConsole::endsWith(text, kSwitchThenEnter) ||
               (lastLineStarts(text, "## Ready for ") && UbootConsole::endsWith(text, "...\r\n"));
    }
    static bool loadEnded(const std::string& text) {
        return UbootConsole::atPrompt(text) || UbootConsole::endsWith(text, kSwitchThenEscape);
    }

    // Passes the started program's output on until U-Boot's prompt is back or -go-wait has
    // passed; answers whether it came back, `ended` holding what was read.
    bool followProgram(std::string& ended);
    [[noreturn]] void didNotReturn(uint64_t entry) const;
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
    uint32_t lineRate_;  // the port's rate, as the command line set it
};

void Session::load(const MemoryRange& range, const std::string& name) {
    const UbootLoad& load = *request_.load;
    // Records carry their addresses: U-Boot adds the command's offset, 0, to them.
    std::string command = load.command + " " + (load.records ? "0" : hexText(range.address));
    if (request_.loadRate != 0) {
        command += " " + std::to_string(request_.loadRate);
    }
    startLoad(command);
    const std::vector<uint8_t> sent = load.records ? recordsOf(range) : range.bytes;
    const auto started = std::chrono::steady_clock::now();
    transfer(sent, name);
    auto ended = std::chrono::steady_clock::now();  // the receiver's last answer
    const std::string answer = endLoad();
    if (load.records) {
        // Records get no answer, and their last writes return before they leave: they are
        // loaded once U-Boot reports it.
        ended = std::chrono::steady_clock::now();
    }
    const double seconds = std::chrono::duration<double>(ended - started).count();
    const std::optional<uint64_t> total =
        understood(command, [&answer] { return UbootAnswers::totalSize(answer); });
    if (!total) {
        throw ToolFailure(kExitTarget, "U-Boot reported no size after " + load.command + ": " +
                                           UbootConsole::shownLines(answer, 2));
    }
    const uint64_t counted = *total;
    const std::string reported = std::to_string(counted);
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
        name.c_str(), range.bytes.size(), hexText(range.address).c_str(), load.command.c_str(),
        load.protocol.c_str(), rate, seconds, 100 * bound / seconds, bound);
}

// Types the load command and follows U-Boot up to the point where it waits for the file.
void Session::startLoad(const std::string& command) {
    console_.type(command);
    std::string answer =
        console_.readUntil(&Session::readyOrAsking, kAnswerMs, "that it is ready for the file");
    if (UbootConsole::endsWith(answer, kSwitchThenEnter)) {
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
    port_.SetUserBaudrate(rate);
}

void Session::verify(const MemoryRange& range) {
    const std::string command =
        "crc32 " + hexText(range.address) + " " + hexText(range.bytes.size());
    const std::string output = console_.run(command, kAnswerMs);
    const std::optional<uint32_t> held =
        understood(command, [&output] { return UbootAnswers::crc32Of(output); });
    if (!held) {
        refused(command, command + "\r\n" + output);
    }
    const uint32_t expected = crc32Of(range.bytes);
    if (*held != expected) {
        throw ToolFailure(kExitTarget, "the CRC-32 differs: U-Boot holds " + hexText(*held) +
                                           " at " + hexText(range.address) + ", the file " +
                                           hexText(expected) + " (" +
                                           std::to_string(range.bytes.size()) + " bytes)");
    }
    std::printf("verified: CRC-32 %s of %zu bytes at %s, as U-Boot's crc32 reports\n",
                hexText(expected).c_str(), range.bytes.size(), hexText(range.address).c_str());
}

std::optional<uint32_t> Session::addressVariable(const std::string& name) {
    const std::string command = "printenv " + name;
    const std::string output = console_.run(command, kAnswerMs);
    const std::optional<uint64_t> address =
        understood(command, [&] { return UbootAnswers::variable(output, name); });
    if (address && *address > UINT32_MAX) {
        throw ToolFailure(kExitImage, "U-Boot's " + name + " " + hexText(*address) +
                                          " lies past 32 bits: give -addr ADDRESS");
    }
    if (!address) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*address);
}

uint32_t Session::loadAddress() {
    const std::optional<uint32_t> address = addressVariable("loadaddr");
    if (!address) {
        throw ToolFailure(kExitUsage,
                          "U-Boot has no loadaddr (printenv loadaddr): give -addr ADDRESS");
    }
    return *address;
}

FlashPlan Session::planFlash(uint32_t address, uint64_t size) {
    const char kCommand[] = "flinfo";
    const std::string output = console_.run(kCommand, kAnswerMs);
    const std::vector<UbootAnswers::FlashBank> banks =
        understood(kCommand, [&output] { return UbootAnswers::flashBanks(output); });
    return ::planFlash(banks, address, size);
}

void Session::flash(const MemoryRange& range, uint32_t address, const FlashPlan& plan) {
    writeFlash(console_, plan, range.address, address, range.bytes.size());
    verify({address, range.bytes});
    std::printf(
        "flashed %zu bytes at %s, sectors %zu to %zu of bank %zu (%s to %s), as U-Boot's "
        "crc32 reports\n",
        range.bytes.size(), hexText(address).c_str(), plan.firstSector, plan.lastSector,
        plan.bank + 1, hexText(plan.sectors.start).c_str(),
        hexText(plan.sectors.end() - 1).c_str());
}

void Session::runCommands(const MemoryRange& loaded) {
    // ${loadaddr} and ${filesize} name what was loaded, as after U-Boot's own load commands.
    console_.run("setenv loadaddr " + hexText(loaded.address), kAnswerMs);
    char size[24];
    std::snprintf(size, sizeof size, "%zx", loaded.bytes.size());  // as U-Boot writes it
    console_.run("setenv filesize " + std::string(size), kAnswerMs);
    for (const std::string& command : request_.commands) {
        std::fflush(stdout);
        const CommandResult result =
            runCommand(console_, command, request_.runWaitSeconds * 1000, &passOn);
        if (result.status != 0) {
            throw ToolFailure(kExitTarget, "`" + command + "` failed in U-Boot ($? = " +
                                               std::to_string(result.status) + ")");
        }
        std::printf("ran `%s`: $? = 0\n", command.c_str());
    }
}

void Session::bootm(uint32_t address, const std::optional<LegacyImage>& legacy) {
    const bool standalone = legacy && legacy->standalone();
    if (standalone) {
        // bootm only loads a standalone program unless autostart says to start it.
        console_.run("setenv autostart yes", kAnswerMs);
    }
    // A kernel takes a device tree: U-Boot's own, as the board gave it.
    const std::string command =
        "bootm " + hexText(address) + (standalone ? "" : " - ${fdtcontroladdr}");
    console_.type(command);
    const auto begun = [](const std::string& text) {
        return UbootConsole::atPrompt(text) ||
               lastLineStarts(text, "   Loading Standalone Program") ||
               lastLineStarts(text, "   XIP Standalone Program") ||
               lastLineStarts(text, "Starting kernel ...");
    };
    const std::string answer = console_.readUntil(begun, kBootmMs, "that it starts the image");
    if (UbootConsole::atPrompt(answer)) {
        throw ToolFailure(kExitTarget,
                          "U-Boot refused the image at " + hexText(address) + ": " +
                              UbootConsole::shownLines(UbootConsole::outputOf(answer), 2));
    }
    const std::string name = legacy ? " " + legacy->name : "";
    std::printf("booted%s at %s: U-Boot checked the image and started it\n", name.c_str(),
                hexText(address).c_str());
    if (request_.goWaitSeconds == 0) {
        return;
    }
    std::string ended;
    if (followProgram(ended)) {
        std::printf("the program returned to U-Boot\n");
    } else if (standalone) {
        didNotReturn(legacy->entry);
    } else {
        std::printf("the kernel runs: %u s of its output shown (-go-wait)\n",
                    request_.goWaitSeconds);
    }
}

bool Session::followProgram(std::string& ended) {
    std::fflush(stdout);
    return console_.readWithin(&UbootConsole::atPrompt, request_.goWaitSeconds * 1000,
                               "the program's return", passOn, ended);
}

void Session::didNotReturn(uint64_t entry) const {
    throw ToolFailure(kExitTarget, "the program at " + hexText(entry) +
                                       " did not return to U-Boot within " +
                                       std::to_string(request_.goWaitSeconds) + " s (-go-wait)");
}

void Session::checkRam(const MemoryImage& image) {
    const char kCommand[] = "bdinfo";
    const std::string output = console_.run(kCommand, kAnswerMs);
    const std::vector<UbootAnswers::Area> banks =
        understood(kCommand, [&output] { return UbootAnswers::dramBanks(output); });
    const std::vector<UbootAnswers::Area> reserved =
        understood(kCommand, [&output] { return UbootAnswers::reservedAreas(output); });
    if (banks.empty()) {
        std::printf("U-Boot's bdinfo names no RAM bank: the ranges are not checked against it\n");
        return;
    }
    std::string named;
    for (const UbootAnswers::Area& bank : banks) {
        named +=
            (named.empty() ? "" : ", ") + hexText(bank.start) + " to " + hexText(bank.end() - 1);
    }
    for (const MemoryRange& range : image.ranges) {
        const std::string what = "the image's " + std::to_string(range.bytes.size()) +
                                 " bytes at " + hexText(range.address) + " to " +
                                 hexText(range.end() - 1);
        const bool inside = std::any_of(banks.begin(), banks.end(), [&range](const auto& bank) {
            return range.address >= bank.start && range.end() <= bank.end();
        });
        if (!inside) {
            throw ToolFailure(kExitImage, what + " lie outside U-Boot's RAM (bdinfo: " + named +
                                              "); nothing was loaded");
        }
        for (const UbootAnswers::Area& area : reserved) {
            if (range.address < area.end() && range.end() > area.start) {
                throw ToolFailure(kExitImage, what + " cover memory U-Boot keeps for itself (" +
                                                  hexText(area.start) + " to " +
                                                  hexText(area.end() - 1) +
                                                  ", bdinfo); nothing was loaded");
            }
        }
    }
}

void Session::start(uint32_t entry) {
    const std::string command = "go " + hexText(entry);
    console_.type(command);
    const std::string begun = console_.readUntil(
        [](const std::string& text) {
            return UbootConsole::atPrompt(text) || lastLineStarts(text, "## Starting application");
        },
        kAnswerMs, "that it starts the program");
    if (UbootConsole::atPrompt(begun)) {
        refused(command, begun);
    }
    if (request_.goWaitSeconds == 0) {
        std::printf(
            "started %s: U-Boot started the program (-go-wait 0: not waiting for it to "
            "return)\n",
            hexText(entry).c_str());
        return;
    }
    std::string ended;
    if (!followProgram(ended)) {
        didNotReturn(entry);
    }
    const std::optional<uint64_t> rc =
        understood(command, [&ended] { return UbootAnswers::applicationRc(ended); });
    if (!rc) {
        throw ToolFailure(kExitTarget,
                          "U-Boot came back from " + hexText(entry) +
                              " without the program's rc: " + UbootConsole::shownLines(ended, 2));
    }
    std::printf("started %s: the program returned, rc = %s\n", hexText(entry).c_str(),
                hexText(*rc, 1).c_str());
}

// Where a raw binary goes when -addr does not say: a uImage so that its data lies at the load
// address its header names, a FIT at U-Boot's kernel_addr_r (apart from where its parts go),
// anything else at U-Boot's loadaddr.
uint32_t rawAddressOf(Session& session, const UbootRequest& request,
                      const std::optional<LegacyImage>& legacy) {
    if (legacy && legacy->load >= kLegacyHeaderSize) {
        return legacy->load - kLegacyHeaderSize;
    }
    if (request.bootm) {
        if (const std::optional<uint32_t> kernel = session.addressVariable("kernel_addr_r")) {
            return *kernel;
        }
    }
    return session.loadAddress();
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
    OptionSpec run{kRunKey, true, "COMMAND",
                   "then types COMMAND at U-Boot's prompt, shows its output and fails when its "
                   "$? is not 0; may be given several times, run in order; ${loadaddr} and "
                   "${filesize} are what was loaded"};
    run.repeats = true;
    return {{kUbootKey, true, "FILE",
             "loads FILE into U-Boot's memory over its console and checks it with U-Boot's "
             "crc32: stops the autoboot countdown, types the load command, sends the file, "
             "compares the size U-Boot reports and the CRC-32"},
            {kAddressKey, true, "ADDRESS",
             "where a raw binary goes (default U-Boot's loadaddr); refused for a file with "
             "addresses of its own"},
            {kLoadKey, true, commands, "the load command: " + described},
            {kLoadRateKey, true, "RATE",
             "U-Boot and the port switch to RATE (115200, 460800, 921600) for the transfer, "
             "and back after it"},
            {kVerifyOnlyKey, false, "", "loads nothing; compares U-Boot's memory with FILE"},
            {kFlashKey, true, "ADDRESS",
             "then writes the image into U-Boot's flash at ADDRESS: the sectors it covers "
             "unprotected and erased, cp.b, cmp.b and crc32"},
            run,
            {kRunWaitKey, true, "SECONDS", "how long each -run command may take (default 30)"},
            {kGoKey, false, "", "then starts the program (go), shows its output and its rc"},
            {kBootmKey, false, "",
             "then boots FILE, a uImage or FIT made by mkimage, by bootm (U-Boot checks its "
             "CRC or hashes) and shows its output"},
            {kGoWaitKey, true, "SECONDS",
             "how long the program started by -go or -bootm has to return to U-Boot (default "
             "10; a kernel's output is shown that long); 0: done once U-Boot has started it"}};
}

std::vector<std::string> UbootJob::starters() const {
    return {kUbootKey};
}

void UbootJob::prepare(ICliParser& cli) {
    request_.path = cli.GetOptionValue(kUbootKey);
    if (cli.IsOptionSet(kAddressKey)) {
        request_.address = addressOption(kAddressKey, cli.GetOptionValue(kAddressKey));
    }
    request_.load = &loads_.front();
    if (cli.IsOptionSet(kLoadKey)) {
        const std::string wanted = cli.GetOptionValue(kLoadKey);
        request_.load = nullptr;
        std::string known;
        for (const UbootLoad& load : loads_) {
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
    request_.bootm = cli.IsOptionSet(kBootmKey);
    if (request_.go && request_.bootm) {
        throw ToolFailure(kExitUsage, "-go and -bootm exclude each other: give one");
    }
    if (cli.IsOptionSet(kGoWaitKey)) {
        if (!request_.go && !request_.bootm) {
            throw ToolFailure(kExitUsage, "-go-wait goes with -go or -bootm");
        }
        request_.goWaitSeconds =
            waitSecondsOption(kGoWaitKey, cli.GetOptionValue(kGoWaitKey), 0, kGoWaitMostSeconds);
    }
    prepareCommands(cli);
    if (cli.IsOptionSet(kFlashKey)) {
        request_.flash = addressOption(kFlashKey, cli.GetOptionValue(kFlashKey));
        if (request_.verifyOnly) {
            throw ToolFailure(kExitUsage, "-flash writes what was loaded: not with -verify-only");
        }
    }
    // A raw binary goes at -addr, or else at U-Boot's loadaddr once it is known.
    image_ = readImage(request_.address.value_or(0));
    if (request_.flash && image_.ranges.size() != 1) {
        throw ToolFailure(kExitUsage, "-flash writes one range, and " + request_.path + " has " +
                                          std::to_string(image_.ranges.size()));
    }
    if (request_.bootm) {
        if (!image_.ownAddresses.empty()) {
            throw ToolFailure(kExitUsage, "-bootm takes a uImage or a FIT made by mkimage, and " +
                                              request_.path + " is " + image_.ownAddresses);
        }
        const std::vector<uint8_t>& bytes = image_.ranges.front().bytes;
        legacy_ = legacyImageOf(bytes, request_.path);
        if (!legacy_ && !isFit(bytes)) {
            throw ToolFailure(kExitUsage, "-bootm takes a uImage or a FIT made by mkimage, and " +
                                              request_.path + " is neither");
        }
    }
    if (request_.address && !image_.ownAddresses.empty()) {
        throw ToolFailure(kExitUsage, "-addr places a raw binary, and " + request_.path + " is " +
                                          image_.ownAddresses +
                                          " with addresses of its own (-format bin takes it as "
                                          "raw bytes)");
    }
}

void UbootJob::prepareCommands(ICliParser& cli) {
    request_.commands = valuesOf(cli.GetOptionValue(kRunKey), cli.IsOptionSet(kRunKey));
    for (const std::string& command : request_.commands) {
        if (command.find_first_of("\r\n") != std::string::npos) {
            throw ToolFailure(kExitUsage,
                              "-run takes one command line, without a line end: give "
                              "each command in a -run of its own");
        }
        if (command.find_first_not_of(' ') == std::string::npos) {
            throw ToolFailure(kExitUsage, "-run takes a command, not an empty line");
        }
    }
    if (cli.IsOptionSet(kRunWaitKey)) {
        if (request_.commands.empty()) {
            throw ToolFailure(kExitUsage, "-run-wait goes with -run");
        }
        request_.runWaitSeconds =
            waitSecondsOption(kRunWaitKey, cli.GetOptionValue(kRunWaitKey), 1, kGoWaitMostSeconds);
        if (request_.runWaitSeconds == 0) {
            throw ToolFailure(kExitUsage, "-run-wait takes 1 second or more");
        }
    }
}

MemoryImage UbootJob::readImage(uint32_t rawAddress) const {
    MemoryImage image = images_.read(request_.path, rawAddress);
    if (image.ranges.empty()) {
        throw ToolFailure(kExitImage, "the file " + request_.path + " is empty: nothing to load");
    }
    return image;
}

void UbootJob::run(IComPort& port, bool console) {
    InterruptFlag interrupt;
    Session session(port, request_, console);
    session.wake();
    if (!request_.address && image_.ownAddresses.empty()) {
        image_ = readImage(rawAddressOf(session, request_, legacy_));
    }
    const MemoryRange& first = image_.ranges.front();
    if (!request_.verifyOnly) {
        session.checkRam(image_);
    }
    std::optional<FlashPlan> plan;
    if (request_.flash) {
        plan = session.planFlash(*request_.flash, first.bytes.size());
    }
    const std::string name = fileNameOf(request_.path);
    for (const MemoryRange& range : image_.ranges) {
        if (!request_.verifyOnly) {
            session.load(range, name);
        }
        session.verify(range);
    }
    if (plan) {
        session.flash(first, *request_.flash, *plan);
    }
    if (!request_.commands.empty()) {
        session.runCommands(first);
    }
    if (request_.bootm) {
        session.bootm(request_.flash.value_or(first.address), legacy_);
    }
    if (request_.go) {
        session.start(image_.entry.value_or(first.address));
    }
}
