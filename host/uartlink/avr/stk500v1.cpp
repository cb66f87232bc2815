/*
 * Speaks STK500 v1 over a LineIo. Apart from the sync, requests go through exchange, which adds
 * the end byte, sends, and has receiveAnswer check the frame of INSYNC, payload and OK. Failures
 * leave as BootloaderSilent or BootloaderRefused, which withRecovery in avr_flash.cpp catches to
 * sync again and repeat the step. identity must run before eepromRefusal, because it stores the
 * version the refusal is judged by.
 */
#include "host/uartlink/avr/stk500v1.h"

#include <chrono>

#include "host/uartlink/numbers.h"

namespace Avr {

namespace {

// AVR061's codes that the bootloaders answer.
constexpr uint8_t kGetSync = 0x30;
constexpr uint8_t kGetParameter = 0x41;
constexpr uint8_t kEnterProgMode = 0x50;
constexpr uint8_t kLeaveProgMode = 0x51;
constexpr uint8_t kLoadAddress = 0x55;
constexpr uint8_t kProgPage = 0x64;
constexpr uint8_t kReadPage = 0x74;
constexpr uint8_t kReadSign = 0x75;
constexpr uint8_t kCrcEop = 0x20;
constexpr uint8_t kInSync = 0x14;
constexpr uint8_t kNoSync = 0x15;
constexpr uint8_t kOk = 0x10;
constexpr uint8_t kFailed = 0x11;
constexpr uint8_t kSwMajor = 0x81;
constexpr uint8_t kSwMinor = 0x82;
// optiboot numbers its versions from 4 on (ATmegaBOOT reports 1.x); Arduino's optiboot 4.4
// takes a page of memory type 'E' as flash.
constexpr uint8_t kOptibootMajor = 4;
constexpr uint32_t kQuietMs = 50;

uint8_t memoryType(Memory memory) {
    return memory == Memory::kFlash ? 'F' : 'E';
}

}  // namespace

bool Stk500v1::sync(LineIo::Clock::time_point deadline) {
    line_.send({kGetSync, kCrcEop});
    uint8_t answer[2] = {};
    if (line_.receive(answer, 2, deadline) != 2 || answer[0] != kInSync || answer[1] != kOk) {
        // Whatever else talks on the line is dropped until the attempt's end: the next sync
        // goes no sooner, however fast it talks.
        dropUntil(line_, deadline);
        return false;
    }
    // The answers to syncs the bootloader held while it started, and any to come.
    uint8_t rest[64];
    // Counted from now and not from `deadline`, so a successful sync may return a little after it.
    // Left unread, a late INSYNC and OK would be taken for the next command's answer.
    const auto quiet = LineIo::after(kQuietMs);
    line_.receive(rest, sizeof rest, quiet);
    return true;
}

std::vector<uint8_t> Stk500v1::exchange(const std::string& what, std::vector<uint8_t> command,
                                        size_t answerSize) {
    // A batch of one; the result is the payload without its frame, empty when answerSize is 0.
    return exchange({{what, std::move(command), answerSize}});
}

// The commands go in one write: a bootloader sends its answer of two bytes while the next
// command arrives, which the UART's buffer holds. Each answer is read and checked in turn.
std::vector<uint8_t> Stk500v1::exchange(const std::vector<Command>& commands) {
    std::vector<uint8_t> bytes;
    size_t answerBytes = 0;
    for (const Command& command : commands) {
        bytes.insert(bytes.end(), command.bytes.begin(), command.bytes.end());
        bytes.push_back(kCrcEop);
        // Two more for the INSYNC and OK around the payload. With the address command in front, a
        // 128-byte page read sends 4 + 5 = 9 bytes and expects 2 + 130 = 132; a page write of that
        // size sends 4 + 133 = 137 and expects 4.
        answerBytes += command.answerSize + 2;
    }
    // One deadline covers the whole batch, so it is worked out from the totals and not anew for
    // each answer.
    const auto deadline = answerDeadline(line_, bytes.size(), answerBytes);
    line_.send(bytes);
    std::vector<uint8_t> answer;
    for (const Command& command : commands) {
        // Each pass replaces the payload before it, so the caller gets the last command's: for a
        // page read the page, not the empty answer to its address. A throw ends the batch at the
        // first command that fails.
        answer = receiveAnswer(command, deadline);
    }
    return answer;
}

std::vector<uint8_t> Stk500v1::receiveAnswer(const Command& command,
                                             LineIo::Clock::time_point deadline) {
    const std::string& what = command.what;
    std::vector<uint8_t> answer(command.answerSize + 2);
    const uint32_t got =
        line_.receive(answer.data(), static_cast<uint32_t>(answer.size()), deadline);
    if (got == 0) {
        throw BootloaderSilent("the bootloader did not answer " + what);
    }
    // Checked before the length, so that a lone NOSYNC byte is reported as a refusal and not as a
    // short answer.
    if (answer[0] != kInSync) {
        throw BootloaderRefused("the bootloader answered " + what + " with " +
                                hexText(answer[0], 2) +
                                (answer[0] == kNoSync ? " (out of sync)" : ", not INSYNC"));
    }
    // Has to precede the check of the last byte, which in a short answer would still be the zero
    // the vector was filled with.
    if (got < answer.size()) {
        throw BootloaderSilent("the bootloader answered " + what + " with " + std::to_string(got) +
                               " of " + std::to_string(answer.size()) + " bytes");
    }
    if (answer.back() != kOk) {
        throw BootloaderRefused("the bootloader refused " + what + " (" +
                                hexText(answer.back(), 2) +
                                (answer.back() == kFailed ? ", FAILED)" : ", not OK)"));
    }
    return std::vector<uint8_t>(answer.begin() + 1, answer.end() - 1);
}

uint8_t Stk500v1::parameter(uint8_t which) {
    // Indexing is sound because receiveAnswer either returns exactly the one byte asked for or
    // throws.
    return exchange("the request of parameter " + hexText(which, 2), {kGetParameter, which}, 1)[0];
}

std::string Stk500v1::identity() {
    majorVersion_ = parameter(kSwMajor);
    minorVersion_ = parameter(kSwMinor);
    return std::string(majorVersion_ >= kOptibootMajor ? "optiboot" : "ATmegaBOOT") +
           ", firmware " + std::to_string(majorVersion_) + "." + std::to_string(minorVersion_);
}

std::string Stk500v1::eepromRefusal() {
    // Firmware 1.16 gets the empty string, which lets the EEPROM be written; 4.4 gets the refusal,
    // and flash stops before it enters programming.
    if (majorVersion_ < kOptibootMajor) {
        return "";
    }
    return "optiboot (firmware " + std::to_string(majorVersion_) + "." +
           std::to_string(minorVersion_) +
           ") has no EEPROM access: it reads and writes EEPROM pages as flash";
}

Signature Stk500v1::signature() {
    const std::vector<uint8_t> bytes = exchange("the signature's request", {kReadSign}, 3);
    return {bytes[0], bytes[1], bytes[2]};
}

void Stk500v1::enterProgramming(const Part&) {
    exchange("the start of programming", {kEnterProgMode}, 0);
}

// The bootloaders take a word address for both memories (they double it themselves).
Stk500v1::Command Stk500v1::loadAddress(uint32_t address) {
    // Byte address 0x0180 becomes word 0x00C0, sent low byte first as C0 00. The sizes in the page
    // commands go the other way, high byte first: 128 is 00 80.
    const uint32_t word = address / 2;
    return {"the address " + hexText(address, 4),
            {kLoadAddress, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)},
            0};
}

void Stk500v1::writePage(Memory memory, uint32_t address, const std::vector<uint8_t>& bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    Command write = {"the page write at " + hexText(address, 4),
                     {kProgPage, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                      memoryType(memory)},
                     0};
    // The data belongs to the same command as the size and type, so the end byte that exchange
    // adds lands after the last data byte.
    write.bytes.insert(write.bytes.end(), bytes.begin(), bytes.end());
    exchange({loadAddress(address), write});
}

std::vector<uint8_t> Stk500v1::readPage(Memory memory, uint32_t address, uint32_t size) {
    // The address is sent again with each page, so withRecovery can repeat the call whole without
    // relying on an address loaded earlier.
    return exchange({loadAddress(address),
                     {"the page read at " + hexText(address, 4),
                      {kReadPage, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                       memoryType(memory)},
                      size}});
}

void Stk500v1::leaveProgramming() {
    // The confirmation is awaited here too, so flash prints its "started" line only once INSYNC
    // and OK have come back.
    exchange("the end of programming", {kLeaveProgMode}, 0);
}

}  // namespace Avr
