#include "rig/stm32sim/bootloader.h"

#include <cstdio>
#include <string>

#include "host/uartlink/stm32/stm32_codec.h"

using namespace Stm32;

namespace {

// How often a wait for the host's next byte looks whether the program is to stop.
constexpr int kStopCheckMs = 100;
// What a spoilt answer byte has flipped: an ACK becomes neither ACK nor NACK.
constexpr uint8_t kGarbleMask = 0x10;

// The extended erase's special codes: all flash, bank 1, bank 2.
constexpr uint16_t kExtendedMass = 0xFFFF;
constexpr uint16_t kExtendedSpecialFirst = 0xFFF0;

}  // namespace

Bootloader::Bootloader(SerialLine& line, const Part& part, ChipMemory& memory, LineFaults faults,
                       const volatile std::sig_atomic_t& stop)
    : line_(line), part_(part), memory_(memory), faults_(faults), stop_(stop) {}

void Bootloader::serve() {
    try {
        for (;;) {
            awaitSync();
            while (command()) {
            }
        }
    } catch (const LineEnded&) {
    }
}

uint8_t Bootloader::next() {
    uint8_t byte = 0;
    for (;;) {
        if (stop_) {
            throw LineEnded{};
        }
        const long got = line_.readSome(&byte, 1, kStopCheckMs);
        if (got < 0) {
            std::fprintf(stderr, "stm32sim: the line failed\n");
            throw LineEnded{};
        }
        if (got == 1 && faults_.loseEvery != 0 && (received_ + 1) % faults_.loseEvery == 0) {
            std::fprintf(stderr, "stm32sim: losing received byte %lu\n", ++received_);
            continue;
        }
        if (got == 1) {
            ++received_;
            return byte;
        }
    }
}

std::vector<uint8_t> Bootloader::next(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = next();
    }
    return bytes;
}

void Bootloader::send(std::vector<uint8_t> bytes) {
    for (uint8_t& byte : bytes) {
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
}

void Bootloader::refuse(const char* command, const std::string& why) {
    std::fprintf(stderr, "stm32sim: %s: %s, NACK\n", command, why.c_str());
    send({kNack});
}

void Bootloader::awaitSync() {
    while (next() != kSync) {
    }
    std::fprintf(stderr, "stm32sim: synced\n");
    ack();
}

bool Bootloader::command() {
    const uint8_t code = next();
    if (next() != (code ^ 0xFF)) {
        refuse("command", "a code without its complement");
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
            return !go();
        case kWriteMemory:
            writeMemory();
            return true;
        default:
            break;
    }
    if (code == part_.eraseCommand) {
        code == kErase ? erase() : extendedErase();
    } else {
        refuse(hexText(code, 2).c_str(), "not a command of this chip");
    }
    return true;
}

bool Bootloader::readAddress(const char* command, uint32_t& address) {
    const std::vector<uint8_t> bytes = next(5);
    if (!parseAddress(bytes.data(), address)) {
        refuse(command, "address checksum wrong");
        return false;
    }
    return true;
}

void Bootloader::get() {
    ack();
    const GetAnswer answer{
        part_.bootloaderVersion,
        {kGet, kGetVersion, kGetId, kReadMemory, kGo, kWriteMemory, part_.eraseCommand}};
    send(encodeGet(answer));
}

void Bootloader::getVersion() {
    ack();
    send(encodeVersion({part_.bootloaderVersion, 0x00, 0x00}));
}

void Bootloader::getId() {
    ack();
    send(encodeId(part_.id));
}

void Bootloader::readMemory() {
    ack();
    uint32_t address = 0;
    if (!readAddress("Read Memory", address)) {
        return;
    }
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
    const uint32_t size = count + 1u;
    if (!memory_.readable(address, size)) {
        refuse("Read Memory", "the range runs beyond memory");
        return;
    }
    ack();
    send(memory_.read(address, size));
}

bool Bootloader::go() {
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
    std::fprintf(stderr, "stm32sim: go 0x%08X: the bootloader has left\n", address);
    return true;
}

void Bootloader::writeMemory() {
    ack();
    uint32_t address = 0;
    if (!readAddress("Write Memory", address)) {
        return;
    }
    if (address % kWordSize != 0 || !memory_.readable(address, 1)) {
        refuse("Write Memory", "the address is not a word of memory");
        return;
    }
    ack();
    const uint8_t count = next();
    std::vector<uint8_t> data = next(count + 1u);
    const uint8_t checksum = next();
    if ((xorOf(data.data(), data.size()) ^ count) != checksum) {
        refuse("Write Memory", "block checksum wrong");
        return;
    }
    if (data.size() % kWordSize != 0) {
        refuse("Write Memory", "the length is not whole words");
        return;
    }
    const std::string why = memory_.write(address, data);
    if (!why.empty()) {
        refuse("Write Memory", why);
        return;
    }
    ack();
}

void Bootloader::erase() {
    ack();
    const uint8_t count = next();
    if (count == 0xFF) {
        if (next() != 0x00) {
            refuse("Erase", "mass erase checksum wrong");
            return;
        }
        erasePages("Erase", allPages());
        return;
    }
    const std::vector<uint8_t> numbers = next(count + 1u);
    if ((xorOf(numbers.data(), numbers.size()) ^ count) != next()) {
        refuse("Erase", "page list checksum wrong");
        return;
    }
    erasePages("Erase", std::vector<uint16_t>(numbers.begin(), numbers.end()));
}

void Bootloader::extendedErase() {
    ack();
    const std::vector<uint8_t> head = next(2);
    const uint16_t count = static_cast<uint16_t>(head[0] << 8 | head[1]);
    if (count >= kExtendedSpecialFirst) {
        if (next() != (head[0] ^ head[1])) {
            refuse("Extended Erase", "special erase checksum wrong");
        } else if (count != kExtendedMass) {
            refuse("Extended Erase", "a bank erase on a chip of one bank");
        } else {
            erasePages("Extended Erase", allPages());
        }
        return;
    }
    std::vector<uint8_t> numbers = next(2 * (count + 1u));
    const uint8_t checksum = next();
    if ((xorOf(numbers.data(), numbers.size()) ^ head[0] ^ head[1]) != checksum) {
        refuse("Extended Erase", "page list checksum wrong");
        return;
    }
    std::vector<uint16_t> pages;
    for (size_t i = 0; i < numbers.size(); i += 2) {
        pages.push_back(static_cast<uint16_t>(numbers[i] << 8 | numbers[i + 1]));
    }
    erasePages("Extended Erase", pages);
}

std::vector<uint16_t> Bootloader::allPages() const {
    std::vector<uint16_t> all(memory_.pageCount());
    for (uint16_t page = 0; page < all.size(); ++page) {
        all[page] = page;
    }
    return all;
}

void Bootloader::erasePages(const char* command, const std::vector<uint16_t>& pages) {
    for (const uint16_t page : pages) {
        if (page >= memory_.pageCount()) {
            refuse(command, "no page " + std::to_string(page));
            return;
        }
    }
    for (const uint16_t page : pages) {
        if (!memory_.erase(page)) {
            std::fprintf(stderr, "stm32sim: %s: page %u is write-protected, left as it is\n",
                         command, page);
        }
    }
    ack();
}
