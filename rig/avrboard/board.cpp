#include "rig/avrboard/board.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>
#include <simavr/sim_regbit.h>
}

namespace {

constexpr unsigned kBitsPerCharacter = 10;  // start, 8 data, stop: the bootloaders' 8N1
constexpr size_t kUartHolds = 3;            // two in the receive buffer, one in the shift register
// Debian's build of optiboot for the ATmega328P is 532 bytes, not 512: its last 20 lie beyond
// the end of flash. The core runs on into memory that holds them, as simavr lets it.
constexpr uint32_t kSpareFlash = 256;

// The core's IO module of this kind; of the UARTs, the first (UART0, the one on the board's
// USB-serial chip).
avr_io_t* findIo(avr_t* avr, const char* kind) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        const bool uart = std::strcmp(kind, "uart") == 0;
        if (io->kind != nullptr && std::strcmp(io->kind, kind) == 0 &&
            (!uart || reinterpret_cast<avr_uart_t*>(io)->name == '0')) {
            return io;
        }
    }
    throw std::runtime_error(std::string("the core has no ") + kind);
}

size_t heldBy(const uart_fifo_t& fifo) {
    return (fifo.write + uart_fifo_fifo_size - fifo.read) & (uart_fifo_fifo_size - 1);
}

uint8_t hexByte(const std::string& line, size_t at) {
    return static_cast<uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16));
}

// The bootloader's Intel HEX file (data, end, and the address and start records), whose bytes
// must lie in its section or in the `spare` bytes after flash, written there over erased
// cells; answers how many lie beyond flash.
uint32_t burn(uint8_t* flash, uint32_t bootStart, uint32_t flashSize, uint32_t spare,
              const std::string& hexFile) {
    std::ifstream file(hexFile);
    if (!file) {
        throw std::runtime_error(hexFile + ": cannot be read");
    }
    std::memset(flash + bootStart, 0xFF, flashSize - bootStart);
    uint32_t base = 0;
    uint32_t beyond = 0;
    std::string line;
    for (unsigned number = 1; std::getline(file, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        const std::string where = hexFile + " line " + std::to_string(number);
        if (line.size() < 11 || line[0] != ':' || (line.size() - 11) != 2u * hexByte(line, 1)) {
            throw std::runtime_error(where + ": not an Intel HEX record");
        }
        uint8_t sum = 0;
        for (size_t at = 1; at + 1 < line.size(); at += 2) {
            sum = static_cast<uint8_t>(sum + hexByte(line, at));
        }
        if (sum != 0) {
            throw std::runtime_error(where + ": wrong checksum");
        }
        const uint32_t count = hexByte(line, 1);
        const uint32_t offset = uint32_t{hexByte(line, 3)} << 8 | hexByte(line, 5);
        const uint8_t type = hexByte(line, 7);
        if (type == 0x01) {
            return beyond;
        }
        if (type == 0x02 || type == 0x04) {
            const uint32_t value = uint32_t{hexByte(line, 9)} << 8 | hexByte(line, 11);
            base = type == 0x02 ? value << 4 : value << 16;
        } else if (type == 0x00) {
            const uint32_t address = base + offset;
            if (address < bootStart || address + count > flashSize + spare) {
                throw std::runtime_error(where + ": bytes at " + std::to_string(address) +
                                         " lie outside the boot section");
            }
            for (uint32_t i = 0; i < count; ++i) {
                flash[address + i] = hexByte(line, 9 + 2 * i);
                beyond += address + i >= flashSize;
            }
        }
    }
    throw std::runtime_error(hexFile + ": no end record");
}

}  // namespace

Board::Board(const BoardConfig& config) : config_(config) {
    avr_ = avr_make_mcu_by_name(config.part.c_str());
    if (avr_ == nullptr) {
        throw std::runtime_error("simavr knows no part " + config.part);
    }
    avr_init(avr_);
    avr_->frequency = config.frequency;
    // The board keeps the core in step with the wall clock itself: a sleeping core only lets
    // its cycles pass.
    avr_->sleep = [](avr_t*, avr_cycle_count_t) {};
    avr_->log = LOG_ERROR;

    const uint32_t flashSize = avr_->flashend + 1;
    if (config.bootSize == 0 || config.bootSize >= flashSize) {
        throw std::runtime_error("no room for a boot section of " +
                                 std::to_string(config.bootSize) + " bytes");
    }
    flash_ = std::make_unique<MappedFile>(config.flashFile, flashSize, 0xFF, kSpareFlash);
    bootStart_ = flashSize - config.bootSize;
    beyondFlash_ = burn(flash_->data(), bootStart_, flashSize, kSpareFlash, config.bootloader);
    bootSection_.assign(flash_->data() + bootStart_, flash_->data() + flashSize);
    simFlash_ = avr_->flash;
    avr_->flash = flash_->data();
    avr_->codeend = avr_->flashend + beyondFlash_;

    auto* eeprom = reinterpret_cast<avr_eeprom_t*>(findIo(avr_, "eeprom"));
    eeprom_ = std::make_unique<MappedFile>(config.eepromFile, eeprom->size, 0xFF);
    simEeprom_ = eeprom->eeprom;
    eeprom->eeprom = eeprom_->data();

    uart_ = reinterpret_cast<avr_uart_t*>(findIo(avr_, "uart"));
    uint32_t flags = 0;  // no sleeping on polls, no echo of lines on the console
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            &Board::onUartOutput, this);

    // BOOTRST: the core starts in the bootloader, after a power-on.
    avr_->reset_pc = bootStart_;
    avr_reset(avr_);
    avr_->pc = bootStart_;
    avr_regbit_set(avr_, avr_->reset_flags.porf);
}

Board::~Board() {
    auto* eeprom = reinterpret_cast<avr_eeprom_t*>(findIo(avr_, "eeprom"));
    eeprom->eeprom = simEeprom_;
    avr_->flash = simFlash_;
    avr_terminate(avr_);
}

void Board::onUartOutput(avr_irq_t*, uint32_t value, void* param) {
    auto* board = static_cast<Board*>(param);
    board->sent_.push_back(static_cast<uint8_t>(value));
    ++board->counts_.sent;
    board->trace("sent", static_cast<uint8_t>(value));
}

bool Board::run(uint64_t cycles) {
    const uint64_t end = avr_->cycle + cycles;
    while (avr_->cycle < end) {
        const avr_cycle_count_t before = avr_->cycle;
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            return false;
        }
        if (avr_->cycle < before) {  // the watchdog reset the core and its count
            return true;
        }
        if (!arriving_.empty() && avr_->cycle >= nextCharacterCycle_) {
            feedUart();
        }
    }
    return true;
}

uint64_t Board::cycle() const {
    return avr_->cycle;
}

const char* Board::stopReason() const {
    return avr_->state == cpu_Crashed ? "crashed" : "stopped";
}

uint64_t Board::cyclesPerCharacter() const {
    const uint32_t rate = uartRate();
    return rate == 0 ? config_.frequency / 1000
                     : uint64_t{config_.frequency} * kBitsPerCharacter / rate;
}

uint32_t Board::uartRate() const {
    const uint32_t ubrr =
        avr_regbit_get(avr_, uart_->ubrrl) | uint32_t{avr_regbit_get(avr_, uart_->ubrrh)} << 8;
    if (!avr_regbit_get(avr_, uart_->txen) && !avr_regbit_get(avr_, uart_->rxen)) {
        return 0;
    }
    const uint32_t divisor = avr_regbit_get(avr_, uart_->u2x) ? 8 : 16;
    return config_.frequency / (divisor * (ubrr + 1));
}

void Board::arrive(const uint8_t* data, size_t size) {
    if (arriving_.empty()) {
        nextCharacterCycle_ = avr_->cycle + cyclesPerCharacter();
    }
    arriving_.insert(arriving_.end(), data, data + size);
}

void Board::feedUart() {
    const uint8_t byte = arriving_.front();
    arriving_.pop_front();
    nextCharacterCycle_ = avr_->cycle + cyclesPerCharacter();
    if (!avr_regbit_get(avr_, uart_->rxen)) {
        ++counts_.ignored;
        trace("ignored (receiver off)", byte);
    } else if (heldBy(uart_->input) >= kUartHolds) {
        ++counts_.overruns;
        trace("lost (overrun)", byte);
    } else {
        avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT), byte);
        ++counts_.received;
        trace("received", byte);
    }
}

void Board::trace(const char* what, uint8_t byte) const {
    if (config_.trace) {
        std::fprintf(stderr, "avrboard: %.6f s pc 0x%05X %s 0x%02X\n",
                     double(avr_->cycle) / config_.frequency, avr_->pc, what, byte);
    }
}

std::vector<uint8_t> Board::takeSent() {
    std::vector<uint8_t> sent;
    sent.swap(sent_);
    return sent;
}

void Board::pressReset() {
    avr_reset(avr_);
    avr_->pc = bootStart_;
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    arriving_.clear();  // what was on its way is lost to a UART in reset
    ++counts_.resets;
}

bool Board::keepBootSection() {
    uint8_t* section = flash_->data() + bootStart_;
    if (std::memcmp(section, bootSection_.data(), bootSection_.size()) == 0) {
        return false;
    }
    std::memcpy(section, bootSection_.data(), bootSection_.size());
    ++counts_.lockedWrites;
    return true;
}

void Board::sync() {
    flash_->sync();
    eeprom_->sync();
}
