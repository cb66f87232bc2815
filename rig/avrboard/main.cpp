// avrboard: an Arduino board on the rig, Arduino's real bootloader running in simavr's ATmega
// with its UART on one end of a cable (see board.h for what it models).
//   avrboard --port PATH --bootloader atmegaboot|optiboot|stk500v2 --flash FILE --eeprom FILE
//            [--part atmega328p|atmega2560] [--bootloaders DIR] [--trace on]
// atmegaboot and optiboot are the Uno's (ATmega328P), stk500v2 the Mega 2560's; DIR holds
// Arduino's bootloaders (Debian's arduino-core-avr by default). SIGUSR1 presses the reset
// button; SIGTERM or SIGINT ends the program, its flash and EEPROM files current. What it did
// goes to standard error, one line each; with --trace on, every byte of its UART too.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/avrboard/board.h"

namespace {

// Board subtracts bootSize from the flash size to find where the core starts: optiboot's 512 bytes
// on a 32768-byte part give 0x7E00, atmegaboot's 2048 give 0x7800.
struct Bootloader {
    const char* part;
    const char* file;  // in the bootloaders' folder
    uint32_t bootSize;
};

const std::map<std::string, Bootloader> kBootloaders = {
    {"atmegaboot", {"atmega328p", "atmega/ATmegaBOOT_168_atmega328.hex", 2048}},
    {"optiboot", {"atmega328p", "optiboot/optiboot_atmega328.hex", 512}},
    {"stk500v2", {"atmega2560", "stk500v2/stk500boot_v2_mega2560.hex", 8192}},
};
const char kDefaultBootloaders[] = "/usr/share/arduino/hardware/arduino/avr/bootloaders";

// Written by the signal handlers and polled by runBoard, hence volatile sig_atomic_t. Resets are
// counted rather than flagged: the loop compares the count with its own and never clears it, so a
// press between its test and its update cannot be wiped out.
volatile std::sig_atomic_t quitAsked = 0;
volatile std::sig_atomic_t resetsAsked = 0;

// Exits with status 2, while main returns 1 for failures at start or at run time. Since it does
// not return, configOf may go on after each check as if it had passed.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "avrboard: %s\nusage: avrboard --port PATH --bootloader "
                 "atmegaboot|optiboot|stk500v2 --flash FILE --eeprom FILE "
                 "[--part atmega328p|atmega2560] [--bootloaders DIR] [--trace on]\n",
                 why.c_str());
    std::exit(2);
}

// Takes the arguments as name and value pairs: `--trace on` becomes given["trace"] = "on", and a
// name given twice keeps its last value. The port leaves through its own parameter, as BoardConfig
// has no field for it.
BoardConfig configOf(int argc, char** argv, std::string& port) {
    std::map<std::string, std::string> given;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || std::strncmp(argv[i], "--", 2) != 0) {
            usage(std::string("a value is missing after ") + argv[i]);
        }
        given[argv[i] + 2] = argv[i + 1];
    }
    for (const char* key : {"port", "bootloader", "flash", "eeprom"}) {
        if (given.count(key) == 0) {
            usage(std::string("--") + key + " is missing");
        }
    }
    const auto bootloader = kBootloaders.find(given["bootloader"]);
    if (bootloader == kBootloaders.end()) {
        usage("no bootloader " + given["bootloader"]);
    }
    BoardConfig config;
    // Looking up an absent key with [] would insert an empty string, so the optional names are
    // tested with count() first.
    config.part = given.count("part") ? given["part"] : bootloader->second.part;
    // `--part` can only confirm the bootloader's own part: optiboot with atmega2560 ends here.
    if (config.part != bootloader->second.part) {
        usage(given["bootloader"] + " is the bootloader of the " + bootloader->second.part);
    }
    const std::string folder =
        given.count("bootloaders") ? given["bootloaders"] : kDefaultBootloaders;
    config.bootloader = folder + "/" + bootloader->second.file;
    config.bootSize = bootloader->second.bootSize;
    config.flashFile = given["flash"];
    config.eepromFile = given["eeprom"];
    config.trace = given.count("trace") != 0 && given["trace"] == "on";
    port = given["port"];
    // Unknown names are looked for last, so a missing required option is reported before a
    // misspelt one.
    for (const auto& entry : given) {
        if (entry.first != "port" && entry.first != "bootloader" && entry.first != "flash" &&
            entry.first != "eeprom" && entry.first != "part" && entry.first != "bootloaders" &&
            entry.first != "trace") {
            usage("no option --" + entry.first);
        }
    }
    return config;
}

// Picks the standard rate nearest to the one the firmware's divisor gives, which is seldom exact.
// At 16 MHz with U2X and a UBRR of 16 the UART runs at 16000000 / (8 * 17) = 117647, and 115200 is
// chosen, 2447 away. On a tie the lower rate stays, because the map ascends and the comparison is
// strict.
speed_t speedOf(uint32_t rate, uint32_t& standard) {
    static const std::map<uint32_t, speed_t> speeds = {
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    auto best = speeds.begin();
    for (auto it = speeds.begin(); it != speeds.end(); ++it) {
        if (std::labs(long(it->first) - long(rate)) < std::labs(long(best->first) - long(rate))) {
            best = it;
        }
    }
    standard = best->first;
    return best->second;
}

// The board's end of the cable: raw, never blocking, at the rate the firmware sets. A line
// that fails (the cable unplugged this end) is opened again until it comes back.
class Line {
  public:
    explicit Line(std::string path) : path_(std::move(path)) { open(); }
    ~Line() { close(); }

    int fd() const { return fd_; }

    // Called after every batch, so it must cost nothing while the rate stands. A rate of 0
    // (transmitter and receiver both off) leaves the line as it was.
    void follow(uint32_t rate) {
        if (rate == 0 || rate == rate_ || fd_ < 0) {
            return;
        }
        termios settings = {};
        uint32_t standard = 0;
        tcgetattr(fd_, &settings);
        cfsetspeed(&settings, speedOf(rate, standard));
        tcsetattr(fd_, TCSANOW, &settings);
        std::fprintf(stderr, "avrboard: the UART runs at %u baud (the line at %u)\n", rate,
                     standard);
        // The firmware's rate is kept, not the standard one: with 115200 stored, 117647 would
        // differ at each call and the line would be set and reported again every time.
        rate_ = rate;
    }

    // What arrived, at most `size`; reopens a failed line.
    size_t read(uint8_t* data, size_t size) {
        if (fd_ < 0) {
            open();
            return 0;
        }
        const ssize_t got = ::read(fd_, data, size);
        // EAGAIN means that nothing has arrived and EINTR that a signal came in; any other error
        // closes the line, and the next read() tries to open it again.
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            close();
        }
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

    // Sends what it can now; the rest waits for the next call.
    void write(std::vector<uint8_t>& pending) {
        if (fd_ < 0 || pending.empty()) {
            return;
        }
        // The line does not block, so this may take only part of the bytes; the rest stay at the
        // front of `pending`, in order. After an error nothing is removed.
        const ssize_t sent = ::write(fd_, pending.data(), pending.size());
        if (sent > 0) {
            pending.erase(pending.begin(), pending.begin() + sent);
        }
    }

  private:
    // Leaves fd_ at -1 on failure and throws nothing: main treats that as fatal at the start,
    // while read() simply tries again later.
    void open() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            return;
        }
        termios settings = {};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD
        // enables reception.
        settings.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd_, TCSANOW, &settings);
        const uint32_t rate = rate_;
        // A freshly opened line has lost its speed. Clearing rate_ makes follow() apply the old
        // rate again instead of returning early because it seems unchanged.
        rate_ = 0;
        follow(rate);
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::string path_;
    int fd_ = -1;
    uint32_t rate_ = 0;
};

// Keeps the core's cycles in step with the wall clock: answers how long to wait before the
// next instructions, starting over after a lag (a host that could not keep up).
class Pace {
  public:
    using Clock = std::chrono::steady_clock;
    explicit Pace(uint32_t frequency) : frequency_(frequency) { restart(); }

    void restart() {
        start_ = Clock::now();
        cycles_ = 0;
    }
    void ran(uint64_t cycles) { cycles_ += cycles; }
    // Time the core has run minus time that has passed since start_. 1600 cycles at 16 MHz are 100
    // us, so 30 us after the start the answer is 70 us. A lag of up to 50 ms comes back negative,
    // which the caller takes as no wait, letting the core catch up; a longer one is given up by
    // starting over, not made good in a long burst.
    std::chrono::nanoseconds ahead() {
        const auto core = std::chrono::nanoseconds(cycles_ * 1000000000ull / frequency_);
        const auto ahead = core - (Clock::now() - start_);
        if (ahead < -std::chrono::milliseconds(50)) {
            restart();
            return std::chrono::nanoseconds(0);
        }
        return ahead;
    }

  private:
    uint32_t frequency_;
    Clock::time_point start_;
    uint64_t cycles_ = 0;
};

void report(const Board& board) {
    const BoardCounts& counts = board.counts();
    std::fprintf(stderr,
                 "avrboard: received %llu, sent %llu, lost to overrun %llu, ignored (receiver "
                 "off) %llu, resets %llu, boot-section writes undone %llu\n",
                 (unsigned long long)counts.received, (unsigned long long)counts.sent,
                 (unsigned long long)counts.overruns, (unsigned long long)counts.ignored,
                 (unsigned long long)counts.resets, (unsigned long long)counts.lockedWrites);
}

// Each turn runs one batch, passes on what the firmware sent, waits until the wall clock catches
// up and hands over what the line brought, to be fed to the UART in later batches. A stopped core
// keeps the loop turning, so that a reset can revive it.
void runBoard(Board& board, Line& line) {
    constexpr uint64_t kBatchCycles = 1600;  // 100 us at 16 MHz: about a character at 115200
    constexpr unsigned kLockCheckBatches = 100;
    Pace pace(board.frequency());
    std::vector<uint8_t> pending;
    bool running = true;
    unsigned batches = 0;
    sig_atomic_t resetsDone = 0;
    while (!quitAsked) {
        if (resetsAsked != resetsDone) {
            // Several signals since the last turn make one press.
            resetsDone = resetsAsked;
            board.pressReset();
            running = true;
            pace.restart();
            std::fprintf(stderr, "avrboard: reset (the reset button)\n");
        }
        if (running) {
            const uint64_t before = board.cycle();
            running = board.run(kBatchCycles);
            const uint64_t after = board.cycle();
            // A watchdog reset starts the core's count again from zero. With 1000000 before and 12
            // after, the difference would wrap to a huge number, so only the 12 cycles since the
            // reset are counted.
            pace.ran(after >= before ? after - before : after);
            if (!running) {
                std::fprintf(stderr, "avrboard: the core %s; it waits for a reset\n",
                             board.stopReason());
            }
        }
        const std::vector<uint8_t> sent = board.takeSent();
        pending.insert(pending.end(), sent.begin(), sent.end());
        line.write(pending);
        line.follow(board.uartRate());
        // The comparison of the whole section runs only every 100th batch, about 10 ms of core
        // time at 16 MHz; until then a write there stays in place.
        if (++batches % kLockCheckBatches == 0 && board.keepBootSection()) {
            std::fprintf(stderr, "avrboard: a write into the boot section, undone (lock bits)\n");
        }
        // A stopped core has no pace to keep, so 10 ms keeps the loop from spinning. An arriving
        // byte ends the poll early; the time not waited is added to the next wait, as Pace counts
        // from its start.
        const auto wait = running ? pace.ahead() : std::chrono::milliseconds(10);
        if (wait.count() > 0 && line.fd() >= 0) {
            pollfd ready = {line.fd(), POLLIN, 0};
            const timespec timeout = {0, static_cast<long>(wait.count())};
            ppoll(&ready, 1, &timeout, nullptr);
        } else if (line.fd() < 0) {
            usleep(10000);
        }
        uint8_t bytes[4096];
        const size_t got = line.read(bytes, sizeof bytes);
        // The line is read even while the core is stopped, which drains it and reopens it if it
        // failed, but those bytes are dropped.
        if (got > 0 && running) {
            board.arrive(bytes, got);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string port;
    const BoardConfig config = configOf(argc, argv, port);
    // The handlers are in place before the board is built, so a SIGUSR1 during the start is
    // remembered as a press; by default it would end the process.
    struct sigaction action = {};
    action.sa_handler = [](int) { quitAsked = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = [](int) { resetsAsked = resetsAsked + 1; };
    sigaction(SIGUSR1, &action, nullptr);
    try {
        Board board(config);
        Line line(port);
        if (line.fd() < 0) {
            std::fprintf(stderr, "avrboard: %s: %s\n", port.c_str(), std::strerror(errno));
            return 1;
        }
        std::fprintf(stderr, "avrboard: ready: %s, %s at 0x%X, %u MHz\n", config.part.c_str(),
                     config.bootloader.c_str(), board.bootStart(), board.frequency() / 1000000);
        if (board.beyondFlash() != 0) {
            std::fprintf(stderr,
                         "avrboard: warning: %u bytes of the bootloader lie beyond the end of "
                         "flash; a real chip could not hold them, the core runs on into them\n",
                         board.beyondFlash());
        }
        runBoard(board, line);
        // Reached once a signal has ended the loop; the files are written out before the counts
        // are reported.
        board.sync();
        report(board);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "avrboard: %s\n", error.what());
        return 1;
    }
    return 0;
}
