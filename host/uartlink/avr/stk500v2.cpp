#include "host/uartlink/avr/stk500v2.h"

#include <chrono>

#include "host/uartlink/numbers.h"

namespace Avr {

namespace {

// AVR068's commands and the one status the bootloader answers when it did the work.
constexpr uint8_t kSignOn = 0x01;
constexpr uint8_t kLoadAddress = 0x06;
constexpr uint8_t kEnterProgmodeIsp = 0x10;
constexpr uint8_t kLeaveProgmodeIsp = 0x11;
constexpr uint8_t kProgramFlashIsp = 0x13;
constexpr uint8_t kReadFlashIsp = 0x14;
constexpr uint8_t kProgramEepromIsp = 0x15;
constexpr uint8_t kReadEepromIsp = 0x16;
constexpr uint8_t kReadSignatureIsp = 0x1B;
constexpr uint8_t kStatusOk = 0x00;
// The ISP parameters of the commands, as for an ATmega2560 on a programmer; the bootloader
// ignores them. Page mode, write page at the end; load, write and read instructions.
constexpr uint8_t kPageMode = 0xC1;
constexpr uint8_t kWriteDelayMs = 10;
constexpr uint8_t kFlashInstructions[] = {0x40, 0x4C, 0x20};
constexpr uint8_t kEepromInstructions[] = {0xC1, 0xC2, 0xA0};
constexpr uint8_t kEnterParameters[] = {200, 100, 25, 32, 0, 0x53, 3, 0xAC, 0x53, 0x00, 0x00};
constexpr uint32_t kExtendedBit = 0x80000000;
constexpr uint32_t kWordAddressedFlash = 0x20000;  // beyond 128 KiB, bit 31 asks for the high part
constexpr unsigned kAttempts = 3;
constexpr uint32_t kSegment = 0x10000;
constexpr uint32_t kQuietMs = 50;

}  // namespace

std::optional<Message> Stk500v2::receiveMessage(LineIo::Clock::time_point deadline) {
    std::vector<uint8_t> bytes(kHeaderSize);
    for (;;) {
        if (line_.receive(bytes.data(), 1, deadline) != 1) {
            return std::nullopt;
        }
        if (bytes[0] != kMessageStart) {
            continue;
        }
        if (line_.receive(bytes.data() + 1, kHeaderSize - 1, deadline) != kHeaderSize - 1) {
            return std::nullopt;
        }
        const std::optional<size_t> body = bodySizeOf(bytes.data());
        if (!body) {
            continue;
        }
        bytes.resize(kHeaderSize + *body + 1);
        const auto rest = static_cast<uint32_t>(*body + 1);
        if (line_.receive(bytes.data() + kHeaderSize, rest, deadline) != rest) {
            return std::nullopt;
        }
        return decodeMessage(bytes.data(), bytes.size());
    }
}

std::optional<Message> Stk500v2::exchange(const std::vector<uint8_t>& body,
                                          LineIo::Clock::time_point deadline) {
    const uint8_t sequence = ++sequence_;
    line_.send(encodeMessage({sequence, body}));
    for (;;) {
        std::optional<Message> answer = receiveMessage(deadline);
        // An answer to an earlier message that came late is not this one's.
        if (!answer ||
            (answer->sequence == sequence && !answer->body.empty() && answer->body[0] == body[0])) {
            return answer;
        }
    }
}

std::vector<uint8_t> Stk500v2::command(const std::string& what, const std::vector<uint8_t>& body,
                                       size_t answerSize) {
    const auto deadline =
        answerDeadline(line_, kHeaderSize + body.size() + 1, kHeaderSize + answerSize + 3);
    const std::optional<Message> answer = exchange(body, deadline);
    if (!answer) {
        throw BootloaderSilent("the bootloader gave no whole answer to " + what);
    }
    if (answer->body.size() < 2 || answer->body[1] != kStatusOk) {
        throw BootloaderRefused("the bootloader refused " + what + " (status " +
                                hexText(answer->body.size() < 2 ? 0 : answer->body[1], 2) + ")");
    }
    if (answer->body.size() != answerSize + 2) {
        throw BootloaderRefused("the bootloader answered " + what + " with " +
                                std::to_string(answer->body.size()) + " bytes, not " +
                                std::to_string(answerSize + 2));
    }
    return std::vector<uint8_t>(answer->body.begin() + 2, answer->body.end());
}

template <typename Step>
auto Stk500v2::repeated(const Step& step) {
    for (unsigned attempt = 1;; ++attempt) {
        try {
            return step();
        } catch (const BootloaderSilent&) {
            if (attempt == kAttempts) {
                throw;
            }
        }
    }
}

bool Stk500v2::sync(LineIo::Clock::time_point deadline) {
    const std::optional<Message> answer = exchange({kSignOn}, deadline);
    if (!answer || answer->body.size() < 3 || answer->body[1] != kStatusOk ||
        answer->body.size() != size_t{3} + answer->body[2]) {
        return false;
    }
    identity_.assign(answer->body.begin() + 3, answer->body.end());
    uint8_t rest[64];
    line_.receive(rest, sizeof rest, LineIo::after(kQuietMs));
    return true;
}

Signature Stk500v2::signature() {
    Signature signature{};
    for (uint8_t index = 0; index < signature.size(); ++index) {
        // Read Signature Byte (0x30), with the answer's byte at position 4.
        const std::vector<uint8_t> answer =
            command("the signature's request", {kReadSignatureIsp, 4, 0x30, 0x00, index, 0x00}, 2);
        signature[index] = answer[0];
    }
    return signature;
}

void Stk500v2::enterProgramming(const Part& part) {
    extendedAddress_ = part.flashSize > kWordAddressedFlash;
    std::vector<uint8_t> body = {kEnterProgmodeIsp};
    body.insert(body.end(), std::begin(kEnterParameters), std::end(kEnterParameters));
    repeated([&] { return command("the start of programming", body, 0); });
}

// Flash takes word addresses, EEPROM writes byte addresses. The Mega's bootloader reads EEPROM
// from twice the address it was given (a word address, as for flash): reads of EEPROM are given
// half their byte address, which uartlink keeps even.
void Stk500v2::loadAddress(Memory memory, uint32_t address, bool reading) {
    const bool words = memory == Memory::kFlash || reading;
    uint32_t value = words ? address / 2 : address;
    if (memory == Memory::kFlash && extendedAddress_) {
        value |= kExtendedBit;
    }
    command("the address " + hexText(address, 5),
            {kLoadAddress, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
            0);
}

// The bootloader moves its address on past each page it writes or reads: a page whose answer
// was lost is sent again from its address.
void Stk500v2::writePage(Memory memory, uint32_t address, const std::vector<uint8_t>& bytes) {
    const bool flash = memory == Memory::kFlash;
    const uint8_t* instructions = flash ? kFlashInstructions : kEepromInstructions;
    const auto size = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> body = {flash ? kProgramFlashIsp : kProgramEepromIsp,
                                 static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size),
                                 kPageMode,
                                 kWriteDelayMs,
                                 instructions[0],
                                 instructions[1],
                                 instructions[2],
                                 0x00,
                                 0x00};
    body.insert(body.end(), bytes.begin(), bytes.end());
    repeated([&] {
        // Flash pages written one after the other need no address between them; a 64 KiB
        // boundary (the bootloader's RAMPZ) and every attempt after a failure get one.
        const bool following = flash && nextFlashWrite_ == address && address % kSegment != 0;
        nextFlashWrite_.reset();
        if (!following) {
            loadAddress(memory, address, false);
        }
        command("the page write at " + hexText(address, 5), body, 0);
        if (flash) {
            nextFlashWrite_ = address + size;
        }
        return 0;
    });
}

// Reads always load their address: the read-back checks where the pages went.
std::vector<uint8_t> Stk500v2::readPage(Memory memory, uint32_t address, uint32_t size) {
    const bool flash = memory == Memory::kFlash;
    std::vector<uint8_t> answer = repeated([&] {
        nextFlashWrite_.reset();
        loadAddress(memory, address, true);
        return command(
            "the page read at " + hexText(address, 5),
            {flash ? kReadFlashIsp : kReadEepromIsp, static_cast<uint8_t>(size >> 8),
             static_cast<uint8_t>(size), flash ? kFlashInstructions[2] : kEepromInstructions[2]},
            size + 1);
    });
    // The bytes, then a second STATUS_CMD_OK.
    if (answer.back() != kStatusOk) {
        throw BootloaderRefused("the bootloader ended the page read at " + hexText(address, 5) +
                                " with status " + hexText(answer.back(), 2));
    }
    answer.pop_back();
    return answer;
}

void Stk500v2::leaveProgramming() {
    repeated([&] { return command("the end of programming", {kLeaveProgmodeIsp, 1, 1}, 0); });
}

}  // namespace Avr
