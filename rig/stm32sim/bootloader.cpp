/*
 * Plays the chip's end of a serial bootloader protocol, with line faults that can be switched on.
 * serve() alternates between waiting for the sync byte and running commands, and command() picks
 * the handler by code. A handler pulls its arguments through next(), answers through ack(),
 * refuse() or send(), and changes the chip only through memory_. Erasing and programming then pass
 * the time in busy(), which may leave one byte in held_ for the following next(). Two private
 * exceptions steer the loop: Reset returns to the sync wait, LineEnded ends serve().
 */
#include "rig/stm32sim/bootloader.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr uint8_t kSync = 0x7F;
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;

enum Code : uint8_t {
    kGet = 0x00,
    kGetVersion = 0x01,
    kGetId = 0x02,
    kReadMemory = 0x11,
    kGo = 0x21,
    kWriteMemory = 0x31,
    // A chip offers one of the two erase commands, the one in model_.eraseCode; command() refuses
    // the other.
    kErase = 0x43,
    kExtendedErase = 0x44,
    kWriteUnprotect = 0x73,
    kReadoutProtect = 0x82,
    kReadoutUnprotect = 0x92,
};

// How often a wait for the host's next byte looks whether the program is to stop.
constexpr int kStopCheckMs = 100;
// What a spoilt answer byte has flipped: an ACK becomes neither ACK nor NACK.
constexpr uint8_t kGarbleMask = 0x10;
// What the first answers say when they are to differ: another bootloader version, another part.
constexpr uint8_t kSpoiltVersion = 0x20;
constexpr uint16_t kSpoiltId = 0x412;
// Write Memory's units: addresses and lengths in whole words.
constexpr uint32_t kWord = 4;

// The extended erase's special codes: all flash, bank 1, bank 2.
constexpr uint16_t kExtendedMass = 0xFFFF;
// Counts from here up are special codes, so a page list's count field reaches at most 0xFFEF.
constexpr uint16_t kExtendedSpecialFirst = 0xFFF0;

// The protocol's checksum. An empty run gives 0, and callers XOR in the count bytes themselves
// where the checksum covers them.
uint8_t xorOf(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (const uint8_t byte : bytes) {
        sum ^= byte;
    }
    return sum;
}

}  // namespace

// The line, model, memory and stop flag are held by reference and must outlive this object. The
// faults are a copy, because finalAck() uses one of them up.
Bootloader::Bootloader(SerialLine& line, const ChipModel& model, ChipMemory& memory,
                       LineFaults faults, FlashTimes times, const volatile std::sig_atomic_t& stop)
    : line_(line), model_(model), memory_(memory), faults_(faults), times_(times), stop_(stop) {}

// Reset is caught inside the endless loop, so the chip goes back to awaitSync(); LineEnded is
// caught outside it, so serve() returns. After a successful Go, command() answers false and the
// host must likewise sync again.
void Bootloader::serve() {
    try {
        for (;;) {
            try {
                awaitSync();
                while (command()) {
                }
            } catch (const Reset&) {
                std::fprintf(stderr, "stm32sim: reset\n");
            }
        }
    } catch (const LineEnded&) {
    }
}

// Blocks until a byte gets past the injected faults, and leaves otherwise only by throwing
// LineEnded. A byte kept by busy() is handed over first; busy() has counted it already, so it must
// not be counted again here.
uint8_t Bootloader::next() {
    if (held_ >= 0) {
        const auto byte = static_cast<uint8_t>(held_);
        held_ = -1;
        return byte;
    }
    uint8_t byte = 0;
    bool silenceShown = false;
    for (;;) {
        if (stop_) {
            throw LineEnded{};
        }
        // The short timeout brings the loop back to the stop flag even when the host sends
        // nothing.
        const long got = line_.readSome(&byte, 1, kStopCheckMs);
        if (got < 0) {
            std::fprintf(stderr, "stm32sim: the line failed\n");
            throw LineEnded{};
        }
        if (got == 0) {
            continue;
        }
        // Bytes are counted before the faults are applied, so lost and ignored ones count too.
        // With loseEvery 10, the bytes numbered 10, 20, 30 and so on vanish.
        if (received_++ == 0) {
            firstReceived_ = std::chrono::steady_clock::now();
        }
        // With silentAfter 100, byte 100 is still served and byte 101 starts the silence. Later
        // bytes are still read off the line but never returned, so the handler that is waiting
        // stays stuck here until the line fails or stop is set.
        if (faults_.silentAfter != 0 && received_ > faults_.silentAfter) {
            if (!silenceShown) {
                std::fprintf(stderr, "stm32sim: silent from received byte %lu on\n", received_);
                silenceShown = true;
            }
            continue;
        }
        if (faults_.loseEvery != 0 && received_ % faults_.loseEvery == 0) {
            std::fprintf(stderr, "stm32sim: losing received byte %lu\n", received_);
            continue;
        }
        return byte;
    }
}

// Goes through the single-byte next() so that the held byte, the counters and the faults apply to
// each byte of a block. It waits for the full count, however long the host pauses.
std::vector<uint8_t> Bootloader::next(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = next();
    }
    return bytes;
}

// Takes the bytes by value, since garbling changes them on their way out. Once the silence has
// begun nothing is written, and neither sent_ nor lastSent_ moves.
void Bootloader::send(std::vector<uint8_t> bytes) {
    if (faults_.silentAfter != 0 && received_ > faults_.silentAfter) {
        return;
    }
    for (uint8_t& byte : bytes) {
        // sent_ runs on across answers, so with garbleEvery 5 a 13-byte answer sent first has its
        // 5th and 10th bytes flipped, and the next answer's 2nd byte is number 15.
        if (faults_.garbleEvery != 0 && (sent_ + 1) % faults_.garbleEvery == 0) {
            std::fprintf(stderr, "stm32sim: garbling answer byte %lu\n", sent_ + 1);
            byte ^= kGarbleMask;
        }
        ++sent_;
    }
    if (!line_.writeAll(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "stm32sim: cannot answer\n");
        throw LineEnded{};
    }
    lastSent_ = std::chrono::steady_clock::now();
}

void Bootloader::ack() {
    send({kAck});
}

// The fault strikes when the work is already done: the memory has changed, but the host can't tell
// from the answer. Garbled, the ACK 0x79 goes out as 0x69; lost, nothing is sent.
void Bootloader::finalAck(uint8_t command) {
    if (faults_.finalAckCommand != command) {
        ack();
        return;
    }
    // Cleared at the first hit, so a repeat of the command gets its proper ACK. No caller passes
    // 0, so 0 can stand for no fault.
    faults_.finalAckCommand = 0;
    std::fprintf(stderr, "stm32sim: the final ACK of command 0x%02X %s\n", command,
                 faults_.finalAckLost ? "lost" : "garbled");
    if (!faults_.finalAckLost) {
        send({static_cast<uint8_t>(kAck ^ kGarbleMask)});
    }
}

// Only reports and answers; the caller must return afterwards, without having changed any memory.
void Bootloader::refuse(const char* command, const std::string& why) {
    std::fprintf(stderr, "stm32sim: %s: %s, NACK\n", command, why.c_str());
    send({kNack});
}

// Reads the line while waiting, rather than sleeping, so that bytes sent too early are really
// lost. If the host sends 0x31 0xCE during an erase, 0x31 is held and 0xCE dropped, and the next
// command pairs 0x31 with whatever comes after. A stop request ends the wait early without
// throwing; the next read from the line throws instead.
void Bootloader::busy(double ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000));
    unsigned long lost = 0;
    for (auto now = Clock::now(); now < end && !stop_; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        uint8_t byte = 0;
        // The remaining time is cut down to whole milliseconds, so 1 is added; otherwise the last
        // fraction would be spent in reads with a zero timeout.
        const long got = line_.readSome(&byte, 1, static_cast<int>(left.count()) + 1);
        if (got < 0) {
            throw LineEnded{};
        }
        if (got == 1) {
            ++received_;
            // held_ may still be full from before; then even the first byte to arrive now is lost.
            if (held_ < 0) {
                held_ = byte;  // the receive register keeps the first; the rest overrun it
            } else {
                ++lost;
            }
        }
    }
    if (lost != 0) {
        std::fprintf(stderr, "stm32sim: busy for %.1f ms: lost %lu received bytes\n", ms, lost);
    }
}

// Skips whatever is not the sync byte, without a NACK. Once synced, 0x7F has no special meaning
// and is read as a command code.
void Bootloader::awaitSync() {
    while (next() != kSync) {
    }
    std::fprintf(stderr, "stm32sim: synced\n");
    ack();
}

// Both bytes are read before anything is judged, so a bad pair is consumed whole. A refusal
// answers true: the chip stays synced and takes the next pair.
bool Bootloader::command() {
    const uint8_t code = next();
    const uint8_t complement = next();
    // XOR with 0xFF keeps the value within 0 to 255 after promotion to int; ~code would be
    // negative and match no byte. Code 0x31 needs 0xCE.
    if (complement != (code ^ 0xFF)) {
        char pair[64];
        std::snprintf(pair, sizeof pair, "0x%02X 0x%02X, a code without its complement", code,
                      complement);
        refuse("command", pair);
        return true;
    }
    switch (code) {
        case kGet:
            get();
            return true;
        case kGetVersion:
            getVersion();
            return true;
        case kGetId:
            getId();
            return true;
        case kReadMemory:
            readMemory();
            return true;
        case kGo:
            // go() answers true when the chip has left, the reverse of what this method reports.
            return !go();
        case kWriteMemory:
            writeMemory();
            return true;
        case kWriteUnprotect:
            writeUnprotect();
            return true;
        case kReadoutProtect:
            readoutProtect(true);
            return true;
        case kReadoutUnprotect:
            readoutProtect(false);
            return true;
        default:
            break;
    }
    // The erase codes fall through the switch to here, because which of them exists depends on the
    // model.
    if (code == model_.eraseCode) {
        code == kErase ? erase() : extendedErase();
    } else {
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", code);
        refuse(name, "not a command of this chip");
    }
    return true;
}

// Reads four address bytes, highest first, and their XOR: 08 00 40 00 with checksum 48 is
// 0x08004000. On success it sends no ACK, since the caller has still to check whether the address
// suits its command. On failure it has sent the NACK and left address alone.
bool Bootloader::readAddress(const char* command, uint32_t& address) {
    const std::vector<uint8_t> bytes = next(5);
    if (xorOf({bytes.begin(), bytes.begin() + 4}) != bytes[4]) {
        refuse(command, "address checksum wrong");
        return false;
    }
    address =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return true;
}

// Read, Write, Go and the erases are refused right after their code while the flash is
// read-protected.
bool Bootloader::refusedWhileProtected(const char* command) {
    if (!memory_.readProtected()) {
        return false;
    }
    refuse(command, "read protection is on");
    return true;
}

void Bootloader::get() {
    ack();
    const std::vector<uint8_t> codes = {
        kGet,         kGetVersion,      kGetId,          kReadMemory,     kGo,
        kWriteMemory, model_.eraseCode, kWriteUnprotect, kReadoutProtect, kReadoutUnprotect};
    // The first byte is the number of bytes that follow, less one, not counting the ACK: version
    // and 10 codes are 11 bytes, so it says 10.
    std::vector<uint8_t> answer = {
        static_cast<uint8_t>(codes.size()),
        spoilt(getsAnswered_) ? kSpoiltVersion : model_.bootloaderVersion};
    answer.insert(answer.end(), codes.begin(), codes.end());
    answer.push_back(kAck);
    send(answer);
}

// Gives 0 until there has been traffic both ways, as one of the time points would still be unset.
double Bootloader::busySeconds() const {
    return received_ == 0 || sent_ == 0
               ? 0.0
               : std::chrono::duration<double>(lastSent_ - firstReceived_).count();
}

// Counts the answer as well as judging it, so call it exactly once per answer. Get and Get ID pass
// their own counters, so spoiltAnswers {2} hits the second answer of each.
bool Bootloader::spoilt(unsigned& answered) const {
    const unsigned number = ++answered;
    return std::find(faults_.spoiltAnswers.begin(), faults_.spoiltAnswers.end(), number) !=
           faults_.spoiltAnswers.end();
}

// Always names the model's version, even when an answer to Get was spoilt.
void Bootloader::getVersion() {
    ack();
    send({model_.bootloaderVersion, 0x00, 0x00, kAck});
}

void Bootloader::getId() {
    ack();
    const uint16_t id = spoilt(idsAnswered_) ? kSpoiltId : model_.productId;
    // The leading 1 is the number of ID bytes less one; the ID goes high byte first, so 0x412 is
    // sent as 04 12.
    send({0x01, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), kAck});
}

void Bootloader::readMemory() {
    if (refusedWhileProtected("Read Memory")) {
        return;
    }
    ack();
    uint32_t address = 0;
    if (!readAddress("Read Memory", address)) {
        return;
    }
    // The length is not known yet, so only the first byte can be checked here; the whole range is
    // checked once the length has come.
    if (!memory_.readable(address, 1)) {
        refuse("Read Memory", "no memory at the address");
        return;
    }
    ack();
    const uint8_t count = next();
    if (next() != (count ^ 0xFF)) {
        refuse("Read Memory", "a length without its complement");
        return;
    }
    // The count byte is one less than the size: 0x00 reads 1 byte, 0xFF reads 256. Widening before
    // adding keeps 256 from wrapping to 0.
    const uint32_t size = count + 1u;
    if (!memory_.readable(address, size)) {
        refuse("Read Memory", "the range runs beyond memory");
        return;
    }
    ack();
    send(memory_.read(address, size));
}

bool Bootloader::go() {
    if (refusedWhileProtected("Go")) {
        return false;
    }
    ack();
    uint32_t address = 0;
    if (!readAddress("Go", address)) {
        return false;
    }
    if (!memory_.executable(address)) {
        refuse("Go", "no code can run at the address");
        return false;
    }
    ack();
    // No code is run; leaving is only reported, and the chip then waits for a sync byte.
    std::fprintf(stderr, "stm32sim: go 0x%08X: the bootloader has left\n", address);
    return true;
}

void Bootloader::writeMemory() {
    if (refusedWhileProtected("Write Memory")) {
        return;
    }
    ack();
    uint32_t address = 0;
    if (!readAddress("Write Memory", address)) {
        return;
    }
    if (address % kWord != 0 || !memory_.readable(address, 1)) {
        refuse("Write Memory", "the address is not a word of memory");
        return;
    }
    ack();
    const uint8_t count = next();
    // The whole block and its checksum are read before any of the refusals below, so that leftover
    // data is not taken for commands after a NACK.
    std::vector<uint8_t> data = next(count + 1u);
    const uint8_t checksum = next();
    // The checksum covers the count byte too: count 03 with data 11 22 33 44 needs 47.
    if ((xorOf(data) ^ count) != checksum) {
        refuse("Write Memory", "block checksum wrong");
        return;
    }
    if (data.size() % kWord != 0) {
        refuse("Write Memory", "the length is not whole words");
        return;
    }
    const std::string why = memory_.write(address, data);
    if (!why.empty()) {
        refuse("Write Memory", why);
        return;
    }
    // An override of 0 counts as given and makes programming instant; only a negative one falls
    // back to the model.
    const long unitUs = times_.programUs >= 0 ? times_.programUs : model_.programUs;
    // A partly filled unit costs a full one: with 8-byte units, 12 bytes take (12 + 7) / 8 = 2
    // units.
    const uint32_t units =
        (static_cast<uint32_t>(data.size()) + model_.programUnit - 1) / model_.programUnit;
    busy(units * unitUs / 1000.0);
    ack();
}

void Bootloader::erase() {
    if (refusedWhileProtected("Erase")) {
        return;
    }
    ack();
    const uint8_t count = next();
    // 0xFF asks for a mass erase and is followed by its complement 0x00; any other count is the
    // number of pages less one, one byte per page.
    if (count == 0xFF) {
        if (next() != 0x00) {
            refuse("Erase", "mass erase checksum wrong");
            return;
        }
        erasePages(kErase, "Erase", allPages(), true);
        return;
    }
    const std::vector<uint8_t> numbers = next(count + 1u);
    if ((xorOf(numbers) ^ count) != next()) {
        refuse("Erase", "page list checksum wrong");
        return;
    }
    erasePages(kErase, "Erase", std::vector<uint32_t>(numbers.begin(), numbers.end()), false);
}

void Bootloader::extendedErase() {
    if (refusedWhileProtected("Extended Erase")) {
        return;
    }
    ack();
    const std::vector<uint8_t> head = next(2);
    const uint16_t count = static_cast<uint16_t>(head[0] << 8 | head[1]);
    if (count >= kExtendedSpecialFirst) {
        // The checksum of a special code is the XOR of its two bytes, 0 for FF FF. It is checked
        // before the code is judged, so the three bytes are consumed in either case.
        if (next() != (head[0] ^ head[1])) {
            refuse("Extended Erase", "special erase checksum wrong");
        } else if (count != kExtendedMass) {
            refuse("Extended Erase", "a bank erase on a chip of one bank");
        } else {
            erasePages(kExtendedErase, "Extended Erase", allPages(), true);
        }
        return;
    }
    // Each page number takes two bytes, high byte first. Erasing page 5 alone is 00 00, 00 05,
    // checksum 05.
    std::vector<uint8_t> numbers = next(2 * (count + 1u));
    const uint8_t checksum = next();
    if ((xorOf(numbers) ^ head[0] ^ head[1]) != checksum) {
        refuse("Extended Erase", "page list checksum wrong");
        return;
    }
    std::vector<uint32_t> pages;
    for (size_t i = 0; i < numbers.size(); i += 2) {
        pages.push_back(uint32_t{numbers[i]} << 8 | numbers[i + 1]);
    }
    erasePages(kExtendedErase, "Extended Erase", pages, false);
}

// Readout Protect and Unprotect: ACK, the option bytes changed (Unprotect erases all flash
// first), ACK again, and the chip resets.
void Bootloader::readoutProtect(bool on) {
    const char* name = on ? "Readout Protect" : "Readout Unprotect";
    // Only turning protection on can be refused here. Readout Unprotect has to work while the chip
    // is protected, since it is what lifts the protection.
    if (on && memory_.readProtected()) {
        refuse(name, "read protection is on already");
        return;
    }
    ack();
    if (!on) {
        busy(
            static_cast<double>(times_.massEraseMs >= 0 ? times_.massEraseMs : model_.massEraseMs));
        // Must come before the erasing, as memory_.erase() leaves write-protected pages untouched.
        memory_.removeWriteProtection();
        for (uint32_t page : allPages()) {
            memory_.erase(page);
        }
    }
    // Protection is lifted only after the flash is blank, so its old contents never become
    // readable.
    memory_.setReadProtection(on);
    std::fprintf(stderr, "stm32sim: %s: done%s\n", name, on ? "" : ", all flash erased");
    finalAck(on ? kReadoutProtect : kReadoutUnprotect);
    // Thrown even if the final ACK was spoilt: the host has to sync again before its next command.
    throw Reset{};
}

void Bootloader::writeUnprotect() {
    if (refusedWhileProtected("Write Unprotect")) {
        return;
    }
    ack();
    memory_.removeWriteProtection();
    std::fprintf(stderr, "stm32sim: Write Unprotect: done\n");
    finalAck(kWriteUnprotect);
    throw Reset{};
}

std::vector<uint32_t> Bootloader::allPages() const {
    std::vector<uint32_t> all(memory_.pageCount());
    for (uint32_t page = 0; page < all.size(); ++page) {
        all[page] = page;
    }
    return all;
}

// Shared by both erase commands, whose page lists have passed their checksums by now. The work is
// done at once, then the time is spent in busy() and the final ACK follows.
void Bootloader::erasePages(uint8_t code, const char* command, const std::vector<uint32_t>& pages,
                            bool mass) {
    // The numbers are checked in a pass of their own, so one bad page refuses the whole list with
    // nothing erased. They also index the model's tables below.
    for (const uint32_t page : pages) {
        if (page >= memory_.pageCount()) {
            refuse(command, "no page " + std::to_string(page));
            return;
        }
    }
    // A mass erase costs one fixed time; a list costs the sum over its pages, a page named twice
    // being paid for twice.
    double ms = mass ? static_cast<double>(times_.massEraseMs >= 0 ? times_.massEraseMs
                                                                   : model_.massEraseMs)
                     : 0.0;
    for (const uint32_t page : pages) {
        if (!mass) {
            ms += times_.pageEraseMs >= 0 ? times_.pageEraseMs : model_.pageEraseMs[page];
        }
        // A write-protected page is reported only on stderr. The host still gets its ACK and can
        // find out only by reading the page back.
        if (!memory_.erase(page)) {
            std::fprintf(stderr, "stm32sim: %s: page %u is write-protected, left as it is\n",
                         command, page);
        }
    }
    std::fprintf(stderr, "stm32sim: %s: %zu pages, %.0f ms\n", command, pages.size(), ms);
    busy(ms);
    finalAck(code);
}
