/*
 * Puts an image into an STM32's flash through its serial bootloader, then checks it and can start
 * it. Control runs one way: identify the chip and the commands it offers, erase, write in blocks,
 * read back and compare, and jump to the code if the job asks. The chip description found first
 * supplies the erase command and the flash layout to the erase step, while the padded image is
 * shared by writing and verifying. A step that fails throws ToolFailure, which ends the job
 * without undoing the steps before it.
 */
#include "host/uartlink/stm32_flash.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/stm32_codec.h"
#include "host/uartlink/stm32_parts.h"
#include "host/uartlink/stm32_session.h"

using namespace Stm32;

namespace {

// Erasing takes its time on a real chip: a page of 1 KiB some 20 to 40 ms, a sector of
// 128 KiB up to two seconds or more.
constexpr uint32_t kEraseBaseMs = 1000;
constexpr uint32_t kEraseMsPerKiB = 25;
// An upper bound for one block: a block that matches at once costs a single read.
constexpr unsigned kVerifyReadings = 5;

// Filled by identify, which throws rather than return a null part, so later steps dereference it
// unchecked. The part is borrowed from findPart, not owned.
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
    // Reached for kBoth: with two erase commands on offer there is no single one to choose, so the
    // job stops before anything is erased.
    throw ToolFailure(kExitTarget, "the chip offers both Erase (0x43) and Extended Erase (0x44)");
}

void require(const GetAnswer& bootloader, uint8_t code, const char* name) {
    if (!supports(bootloader, code)) {
        throw ToolFailure(kExitTarget, std::string("the chip's bootloader lacks ") + name + " (" +
                                           hexText(code, 2) + ")");
    }
}

// The sync comes first because the bootloader takes commands only after it. Every check here runs
// before the erase, so an unsuitable chip is turned down with its flash still intact.
Chip identify(Stm32Session& session, const Stm32Job& job) {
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
    // The version byte holds the major number in its high four bits and the minor in its low four:
    // 0x31 prints as 3.1.
    std::printf("chip: %s (ID %s), bootloader %u.%u, %u KiB flash, %s\n", chip.part->name.c_str(),
                hexText(id, 3).c_str(), bootloader.version >> 4, bootloader.version & 0xFu,
                chip.part->flashSize() / 1024,
                chip.eraseCommand == kErase ? "Erase (0x43)" : "Extended Erase (0x44)");
    return chip;
}

// A fixed base plus a share for each whole KiB: 128 KiB gives 1000 + 25 * 128 = 4200 ms. A part of
// a KiB is dropped by the division and has to fit in the base.
uint32_t eraseTimeoutMs(uint32_t bytes) {
    return kEraseBaseMs + kEraseMsPerKiB * (bytes / 1024);
}

void erase(Stm32Session& session, const Chip& chip, uint32_t size, bool mass) {
    const Part& part = *chip.part;
    if (mass) {
        // The budget follows the whole flash, not the image, since a mass erase clears all of it.
        session.massErase(chip.eraseCommand, eraseTimeoutMs(part.flashSize()));
        std::printf("erased: all %u KiB of flash\n", part.flashSize() / 1024);
        return;
    }
    const std::vector<uint16_t> sectors = sectorsCovering(part, size);
    if (sectors.empty()) {
        std::printf("erased: nothing (an empty image)\n");
        return;
    }
    // The end of the last sector as an offset from kFlashBase, which equals the number of bytes
    // erased when the list starts at sector 0.
    const uint32_t bytes = part.sectorStart(sectors.back()) + part.sectorSizes[sectors.back()];
    // One erase command names at most 255 pages.
    constexpr size_t kPagesPerErase = 128;
    // 300 pages go out as batches of 128, 128 and 44.
    for (size_t first = 0; first < sectors.size(); first += kPagesPerErase) {
        const size_t end = std::min(sectors.size(), first + kPagesPerErase);
        const std::vector<uint16_t> some(sectors.begin() + first, sectors.begin() + end);
        // Each batch gets a budget for its own span, from the start of its first sector to the end
        // of its last, which relies on the list being ascending and without gaps.
        session.erase(chip.eraseCommand, some,
                      eraseTimeoutMs(part.sectorStart(some.back()) + part.sectorSizes[some.back()] -
                                     part.sectorStart(some[0])));
    }
    std::printf("erased: %s 0 to %u (%u bytes)\n",
                part.sectorSizes.size() > 1 && part.sectorSizes[0] != part.sectorSizes.back()
                    ? "sectors"
                    : "pages",
                sectors.back(), bytes);
}

// The image padded with 0xFF to whole words, as Write Memory takes it.
std::vector<uint8_t> padded(const uint8_t* image, uint32_t size) {
    std::vector<uint8_t> words(image, image + size);
    // Rounds up to a whole word: with 4-byte words, 5 bytes become 8, while 8 stay 8 and 0 stays
    // 0.
    words.resize((size + kWordSize - 1) / kWordSize * kWordSize, 0xFF);
    return words;
}

void write(Stm32Session& session, const std::vector<uint8_t>& words, uint32_t size, bool terminal) {
    Progress progress(stdout, size, terminal, "writing");
    progress.show(0);
    for (uint32_t offset = 0; offset < words.size(); offset += kMaxBlock) {
        const uint32_t length = std::min<uint32_t>(kMaxBlock, words.size() - offset);
        session.writeBlock(kFlashBase + offset, words.data() + offset, length);
        // The padding must not count as progress: a 5-byte image sent as 8 bytes shows 5.
        progress.show(std::min(size, offset + length));
    }
    progress.finish();
    std::printf("written: %u bytes at %s\n", size, hexText(kFlashBase, 8).c_str());
}

// Read Memory's bytes carry no checksum: a block that differs is read again before the
// difference counts, and passes only once a reading equals the image.
void verify(Stm32Session& session, const std::vector<uint8_t>& words, uint32_t size,
            bool terminal) {
    Progress progress(stdout, size, terminal, "verifying");
    progress.show(0);
    for (uint32_t offset = 0; offset < words.size(); offset += kMaxBlock) {
        const uint32_t length = std::min<uint32_t>(kMaxBlock, words.size() - offset);
        const auto expected = words.begin() + offset;
        Bytes held;
        for (unsigned reading = 0; reading < kVerifyReadings; ++reading) {
            held = session.readBlock(kFlashBase + offset, length);
            if (std::equal(held.begin(), held.end(), expected)) {
                break;
            }
        }
        // Compares the last reading, so it reaches the end of the block exactly when the loop
        // above stopped on a match.
        const auto differs = std::mismatch(held.begin(), held.end(), expected);
        if (differs.first != held.end()) {
            progress.finish();
            const auto at =
                kFlashBase + offset + static_cast<uint32_t>(differs.first - held.begin());
            throw ToolFailure(kExitTarget, "verification failed: the first difference is at " +
                                               hexText(at, 8) + ", where the chip holds " +
                                               hexText(*differs.first, 2) + " and the image " +
                                               hexText(*differs.second, 2));
        }
        progress.show(std::min(size, offset + length));
    }
    progress.finish();
    std::printf("verified: %u bytes at %s\n", size, hexText(kFlashBase, 8).c_str());
}

}  // namespace

void flashStm32(LineIo& line, const uint8_t* image, uint32_t size, const Stm32Job& job) {
    Stm32Session session(line);
    const Chip chip = identify(session, job);
    // Must come before the erase, so that an image too large costs the chip nothing.
    if (size > chip.part->flashSize()) {
        throw ToolFailure(kExitImage, "the image has " + std::to_string(size) +
                                          " bytes, more than the " +
                                          std::to_string(chip.part->flashSize()) +
                                          " bytes of flash of the " + chip.part->name);
    }
    erase(session, chip, size, job.massErase);
    const std::vector<uint8_t> words = padded(image, size);
    write(session, words, size, job.terminal);
    verify(session, words, size, job.terminal);
    // Reached only once verify has returned without throwing, so code that differs from the image
    // is never started.
    if (job.go) {
        session.go(kFlashBase);
        std::printf("started: the chip runs the code at %s\n", hexText(kFlashBase, 8).c_str());
    }
}
