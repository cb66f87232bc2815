#include "host/uartlink/stm32/stm32_flash.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/stm32/stm32_codec.h"
#include "host/uartlink/stm32/stm32_parts.h"
#include "host/uartlink/stm32/stm32_session.h"

using namespace Stm32;

namespace {

// Erasing takes its time on a real chip: a page of 1 KiB some 20 to 40 ms, a sector of
// 128 KiB up to two seconds or more.
constexpr uint32_t kEraseBaseMs = 1000;
constexpr uint32_t kEraseMsPerKiB = 25;
constexpr unsigned kVerifyReadings = 5;
constexpr unsigned kMaxRepairs = 3;

struct Chip {
    const Part* part = nullptr;
    uint8_t eraseCommand = 0;
};

uint8_t eraseCommandOf(const GetAnswer& bootloader) {
    switch (eraseKindOf(bootloader)) {
        case EraseKind::kErase:
            return kErase;
        case EraseKind::kExtended:
            return kExtendedErase;
        case EraseKind::kNone:
            throw ToolFailure(kExitTarget, "the chip offers no erase command");
        case EraseKind::kBoth:
            break;
    }
    throw ToolFailure(kExitTarget, "the chip offers both Erase (0x43) and Extended Erase (0x44)");
}

void require(const GetAnswer& bootloader, uint8_t code, const char* name) {
    if (!supports(bootloader, code)) {
        throw ToolFailure(kExitTarget, std::string("the chip's bootloader lacks ") + name + " (" +
                                           hexText(code, 2) + ")");
    }
}

Chip identify(Stm32Session& session, const Stm32Request& job) {
    session.sync();
    const GetAnswer bootloader = session.get();
    Chip chip;
    chip.eraseCommand = eraseCommandOf(bootloader);
    require(bootloader, kWriteMemory, "Write Memory");
    require(bootloader, kReadMemory, "Read Memory");
    if (job.go) {
        require(bootloader, kGo, "Go");
    }
    const uint16_t id = session.getId();
    chip.part = findPart(id);
    if (chip.part == nullptr) {
        throw ToolFailure(kExitTarget, "the chip reports the product ID " + hexText(id, 3) +
                                           ", a part uartlink does not know");
    }
    std::printf("chip: %s (ID %s), bootloader %u.%u, %u KiB flash, %s\n", chip.part->name.c_str(),
                hexText(id, 3).c_str(), bootloader.version >> 4, bootloader.version & 0xFu,
                chip.part->flashSize() / 1024,
                chip.eraseCommand == kErase ? "Erase (0x43)" : "Extended Erase (0x44)");
    return chip;
}

uint32_t eraseTimeoutMs(uint32_t bytes) {
    return kEraseBaseMs + kEraseMsPerKiB * (bytes / 1024);
}

const char* unitOf(const Part& part) {
    return part.sectorSizes.front() == part.sectorSizes.back() ? "page" : "sector";
}

// Erases these pages or sectors, at most 128 in one command (Erase names at most 255).
void erasePages(Stm32Session& session, const Chip& chip, const std::vector<uint16_t>& pages) {
    constexpr size_t kPagesPerErase = 128;
    const Part& part = *chip.part;
    for (size_t first = 0; first < pages.size(); first += kPagesPerErase) {
        const std::vector<uint16_t> some(
            pages.begin() + first, pages.begin() + std::min(pages.size(), first + kPagesPerErase));
        const uint32_t bytes = part.sectorStart(some.back()) + part.sectorSizes[some.back()] -
                               part.sectorStart(some[0]);
        session.erase(chip.eraseCommand, some, eraseTimeoutMs(bytes));
    }
}

void erase(Stm32Session& session, const Chip& chip, uint32_t size, bool mass) {
    const Part& part = *chip.part;
    if (mass) {
        session.massErase(chip.eraseCommand, eraseTimeoutMs(part.flashSize()));
        std::printf("erased: all %u KiB of flash\n", part.flashSize() / 1024);
        return;
    }
    const std::vector<uint16_t> pages = sectorsCovering(part, size);
    if (pages.empty()) {
        std::printf("erased: nothing (an empty image)\n");
        return;
    }
    erasePages(session, chip, pages);
    std::printf("erased: %ss 0 to %u (%u bytes)\n", unitOf(part), pages.back(),
                part.sectorStart(pages.back()) + part.sectorSizes[pages.back()]);
}

// The image padded with 0xFF to whole words, as Write Memory takes it.
std::vector<uint8_t> padded(const uint8_t* image, uint32_t size) {
    std::vector<uint8_t> words(image, image + size);
    words.resize((size + kWordSize - 1) / kWordSize * kWordSize, 0xFF);
    return words;
}

uint32_t blockLength(const std::vector<uint8_t>& words, uint32_t offset) {
    return std::min<uint32_t>(kMaxBlock, static_cast<uint32_t>(words.size()) - offset);
}

// Erases the page or sector holding `offset` again and answers where it begins: a noisy line can
// spoil a block so that its XOR checksum still passes (two bits flipped alike), or complete a
// block cut short with filler bytes; the cells it programmed take no second write.
uint32_t eraseAgain(Stm32Session& session, const Chip& chip, uint32_t offset,
                    const std::string& why) {
    const Part& part = *chip.part;
    const uint16_t page = part.sectorOf(offset);
    std::printf("repairing: %s; %s %u erased and written again\n", why.c_str(), unitOf(part), page);
    erasePages(session, chip, {page});
    return part.sectorStart(page);
}

bool erasedAt(Stm32Session& session, const std::vector<uint8_t>& words, uint32_t offset) {
    const Bytes held = session.readBlock(kFlashBase + offset, blockLength(words, offset));
    return std::all_of(held.begin(), held.end(), [](uint8_t byte) { return byte == 0xFF; });
}

// Writes the padded image's bytes from `begin` to `end`, block by block; `progress` hears how
// far it got. A block refused over cells that are no longer erased has its page erased and
// written again, at most kMaxRepairs times in all.
void writeRange(Stm32Session& session, const Chip& chip, const std::vector<uint8_t>& words,
                uint32_t begin, uint32_t end, unsigned& repairs,
                const std::function<void(uint32_t)>& progress) {
    for (uint32_t offset = begin; offset < end;) {
        try {
            session.writeBlock(kFlashBase + offset, words.data() + offset,
                               blockLength(words, offset));
            offset += blockLength(words, offset);
            progress(offset);
        } catch (const ToolFailure& failure) {
            if (failure.code() != kExitTarget || repairs == kMaxRepairs ||
                erasedAt(session, words, offset)) {
                throw;
            }
            ++repairs;
            offset = eraseAgain(session, chip, offset,
                                "the chip refused a block over cells already programmed at " +
                                    hexText(kFlashBase + offset, 8));
        }
    }
}

void write(Stm32Session& session, const Chip& chip, const std::vector<uint8_t>& words,
           uint32_t size, unsigned& repairs, bool terminal) {
    Progress progress(stdout, size, terminal, "writing");
    progress.show(0);
    writeRange(session, chip, words, 0, static_cast<uint32_t>(words.size()), repairs,
               [&](uint32_t done) { progress.show(std::min(size, done)); });
    progress.finish();
    std::printf("written: %u bytes at %s\n", size, hexText(kFlashBase, 8).c_str());
}

struct Difference {
    uint32_t offset;  // from the start of flash
    uint8_t held;
};

// Read Memory's bytes carry no checksum: a block that differs is read again before the
// difference counts. Answers false when no reading equalled the image, with the first
// difference of the last.
bool blockHolds(Stm32Session& session, const std::vector<uint8_t>& words, uint32_t offset,
                Difference& difference) {
    const auto expected = words.begin() + offset;
    for (unsigned reading = 0; reading < kVerifyReadings; ++reading) {
        const Bytes held = session.readBlock(kFlashBase + offset, blockLength(words, offset));
        const auto differs = std::mismatch(held.begin(), held.end(), expected);
        if (differs.first == held.end()) {
            return true;
        }
        difference = {offset + static_cast<uint32_t>(differs.first - held.begin()), *differs.first};
    }
    return false;
}

// Erases and writes again the page or sector holding a difference; answers where it begins.
uint32_t repairPage(Stm32Session& session, const Chip& chip, const std::vector<uint8_t>& words,
                    const Difference& difference, unsigned& repairs) {
    const uint32_t begin = eraseAgain(session, chip, difference.offset,
                                      "the chip holds " + hexText(difference.held, 2) + " at " +
                                          hexText(kFlashBase + difference.offset, 8) + ", not " +
                                          hexText(words[difference.offset], 2));
    const uint32_t end =
        std::min<uint32_t>(static_cast<uint32_t>(words.size()),
                           begin + chip.part->sectorSizes[chip.part->sectorOf(begin)]);
    writeRange(session, chip, words, begin, end, repairs, [](uint32_t) {});
    return begin;
}

void verify(Stm32Session& session, const Chip& chip, const std::vector<uint8_t>& words,
            uint32_t size, unsigned& repairs, bool terminal) {
    Progress progress(stdout, size, terminal, "verifying");
    progress.show(0);
    for (uint32_t offset = 0; offset < words.size();) {
        Difference difference{};
        if (blockHolds(session, words, offset, difference)) {
            offset += blockLength(words, offset);
            progress.show(std::min(size, offset));
            continue;
        }
        if (repairs == kMaxRepairs) {
            progress.finish();
            throw ToolFailure(kExitTarget, "verification failed: the first difference is at " +
                                               hexText(kFlashBase + difference.offset, 8) +
                                               ", where the chip holds " +
                                               hexText(difference.held, 2) + " and the image " +
                                               hexText(words[difference.offset], 2) + " (after " +
                                               std::to_string(repairs) + " repairs)");
        }
        ++repairs;
        offset = repairPage(session, chip, words, difference, repairs);
    }
    progress.finish();
    std::printf("verified: %u bytes at %s\n", size, hexText(kFlashBase, 8).c_str());
}

}  // namespace

void flashStm32(LineIo& line, const uint8_t* image, uint32_t size, const Stm32Request& job) {
    Stm32Session session(line);
    const Chip chip = identify(session, job);
    if (size > chip.part->flashSize()) {
        throw ToolFailure(kExitImage, "the image has " + std::to_string(size) +
                                          " bytes, more than the " +
                                          std::to_string(chip.part->flashSize()) +
                                          " bytes of flash of the " + chip.part->name);
    }
    erase(session, chip, size, job.massErase);
    const std::vector<uint8_t> words = padded(image, size);
    unsigned repairs = 0;
    write(session, chip, words, size, repairs, job.terminal);
    verify(session, chip, words, size, repairs, job.terminal);
    if (job.go) {
        session.go(kFlashBase);
        std::printf("started: the chip runs the code at %s\n", hexText(kFlashBase, 8).c_str());
    }
}
