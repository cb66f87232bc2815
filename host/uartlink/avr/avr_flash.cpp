#include "host/uartlink/avr/avr_flash.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/uartlink/avr/avr_bootloader.h"
#include "host/uartlink/avr/stk500v1.h"
#include "host/uartlink/avr/stk500v2.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/progress.h"

namespace Avr {

namespace {

// A sync's answer: longer than optiboot's start after a reset (its LED flashes for 0.4 s, its
// UART holding the first bytes): a second sync arriving then would leave it out of step. The
// first sync, before any reset, asks only whether a bootloader is running already.
constexpr uint32_t kSyncAnswerMs = 500;
constexpr uint32_t kFirstSyncAnswerMs = 250;
// Pages written again after a read-back differed: STK500 v1 carries no checksum, so on a noisy
// line a spoiled byte in a page written, or read, shows only here.
constexpr unsigned kMaxRepairs = 10;
constexpr unsigned kMaxRecoveries = 3;  // exchanges that failed and were found again
constexpr unsigned kRecoverySyncs = 3;
constexpr uint32_t kEepromBlock = 64;  // EEPROM bytes in one write, aligned

using Clock = LineIo::Clock;

struct Page {
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::vector<bool> used;  // which of the bytes are the image's (the rest are filling)
};

struct Flashing {
    Bootloader& bootloader;
    const std::function<bool()>& interrupted;
    bool verifyOnly;
    unsigned repairs = 0;
    unsigned recoveries = 0;
};

std::string rateHint(LineIo& line) {
    return " (the port runs at " + std::to_string(line.port().GetUserBaudrate()) +
           " baud; optiboot and the Mega's bootloader answer at 115200, ATmegaBOOT at 57600)";
}

void checkInterrupt(const std::function<bool()>& interrupted, const std::string& before) {
    if (interrupted && interrupted()) {
        throw ToolFailure(kExitCancelled,
                          "interrupted: stopped before " + before + ", no page left half sent");
    }
}

// Syncs with `bootloader` until `deadline`; answers whether it answered. Asks once for the
// reset button (`asked` tells whether it did) when the first sync goes unanswered.
bool syncUntil(Bootloader& bootloader, Clock::time_point deadline, bool& asked,
               const std::function<bool()>& interrupted) {
    while (Clock::now() < deadline) {
        checkInterrupt(interrupted, "the bootloader answered");
        const auto answerBy =
            std::min(deadline, LineIo::after(asked ? kSyncAnswerMs : kFirstSyncAnswerMs));
        if (bootloader.sync(answerBy)) {
            return true;
        }
        if (!asked) {
            std::printf("no answer from the bootloader: press the board's reset button\n");
            std::fflush(stdout);
            asked = true;
        }
    }
    return false;
}

// The bootloader that answers, by the protocol asked for. Finding it, uartlink sends STK500
// v1's sync (which the Mega's bootloader ignores) through the first half of the wait, and only
// then the v2 sign-on: a v1 bootloader takes v2's bytes for wrong commands and starts the
// program.
std::unique_ptr<Bootloader> findBootloader(LineIo& line, const Request& request,
                                           const std::function<bool()>& interrupted) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(request.waitSeconds);
    bool asked = false;
    if (request.protocol != Protocol::kV2) {
        auto v1 = std::make_unique<Stk500v1>(line);
        const auto v1End = request.protocol == Protocol::kV1 ? end : start + (end - start) / 2;
        if (syncUntil(*v1, v1End, asked, interrupted)) {
            return v1;
        }
        if (request.protocol == Protocol::kV1) {
            throw ToolFailure(kExitTarget, "no bootloader answered STK500 v1's sync on " +
                                               line.port().GetName() + " within " +
                                               std::to_string(request.waitSeconds) + " s" +
                                               rateHint(line));
        }
        std::printf(
            "no STK500 v1 answer: trying STK500 v2 (the Mega's bootloader); press the "
            "board's reset button again\n");
        std::fflush(stdout);
    }
    auto v2 = std::make_unique<Stk500v2>(line);
    if (syncUntil(*v2, end, asked, interrupted)) {
        return v2;
    }
    const std::string what = request.protocol == Protocol::kV2
                                 ? "STK500 v2's sign-on"
                                 : "STK500 v1's sync nor v2's sign-on";
    throw ToolFailure(kExitTarget, "no bootloader answered " + what + " on " +
                                       line.port().GetName() + " within " +
                                       std::to_string(request.waitSeconds) + " s" + rateHint(line));
}

std::string rangeText(const MemoryRange& range) {
    return std::to_string(range.bytes.size()) + " bytes at " + hexText(range.address, 4);
}

bool inElfEeprom(const MemoryRange& range) {
    return range.address >= kElfEepromBase && range.end() <= kElfEepromEnd;
}

// The flash's part of the image: an ELF's EEPROM bytes stay out when -eeprom names the
// EEPROM's file (often the same ELF); else they are refused, never left out unsaid.
MemoryImage flashImage(const MemoryImage& image, bool eepromGiven) {
    MemoryImage flash;
    for (const MemoryRange& range : image.ranges) {
        if (!inElfEeprom(range) || !eepromGiven) {
            flash.ranges.push_back(range);
        }
    }
    return flash;
}

// Every range must lie in the application section, before anything is written.
void checkFlashImage(const MemoryImage& image, const Part& part, uint32_t bootSize) {
    const uint32_t bootStart = part.flashSize - bootSize;
    for (const MemoryRange& range : image.ranges) {
        if (inElfEeprom(range)) {
            throw ToolFailure(kExitImage, "the image's " + rangeText(range) +
                                              " lie in avr-gcc's EEPROM space (0x810000): "
                                              "-eeprom FILE writes them");
        }
        if (range.end() > part.flashSize) {
            throw ToolFailure(kExitImage, "the image's " + rangeText(range) + " reach past the " +
                                              std::to_string(part.flashSize) +
                                              " bytes of flash of the " + part.name);
        }
        if (range.end() > bootStart) {
            throw ToolFailure(
                kExitImage, "the image's " + rangeText(range) +
                                " reach into the boot section, where the bootloader lives (the "
                                "top " +
                                std::to_string(bootSize) + " bytes, from " + hexText(bootStart, 4) +
                                "; -boot-size BYTES sets its size)");
        }
    }
}

// The EEPROM's image, from 0 or from avr-gcc's 0x810000; its ranges must fit the part.
MemoryImage eepromImage(const MemoryImage& image, const Part& part) {
    MemoryImage placed;
    const bool elfPlaced = std::any_of(image.ranges.begin(), image.ranges.end(), inElfEeprom);
    for (const MemoryRange& range : image.ranges) {
        if (elfPlaced && !inElfEeprom(range)) {
            continue;  // an ELF's flash and fuses, beside its EEPROM
        }
        MemoryRange moved = range;
        moved.address -= elfPlaced ? kElfEepromBase : 0;
        if (moved.end() > part.eepromSize) {
            throw ToolFailure(kExitImage, "the EEPROM image's " + rangeText(moved) +
                                              " reach past the " + std::to_string(part.eepromSize) +
                                              " bytes of EEPROM of the " + part.name);
        }
        placed.ranges.push_back(std::move(moved));
    }
    return placed;
}

// The blocks of `unit` bytes (aligned to it) that hold bytes of the image, each filled with
// `fill` where the image has none.
std::vector<Page> blocksOf(const MemoryImage& image, uint32_t unit, uint8_t fill) {
    std::vector<Page> pages;
    for (const MemoryRange& range : image.ranges) {
        for (uint32_t at = range.address; at < range.end();) {
            const uint32_t start = at / unit * unit;
            if (pages.empty() || pages.back().address != start) {
                pages.push_back({start, std::vector<uint8_t>(unit, fill), std::vector<bool>(unit)});
            }
            const uint32_t end =
                static_cast<uint32_t>(std::min<uint64_t>(range.end(), start + unit));
            std::copy(range.bytes.begin() + (at - range.address),
                      range.bytes.begin() + (end - range.address),
                      pages.back().bytes.begin() + (at - start));
            std::fill(pages.back().used.begin() + (at - start),
                      pages.back().used.begin() + (end - start), true);
            at = end;
        }
    }
    return pages;
}

// After a failed exchange: the bootloader found again (a spoiled byte put it out of step),
// at most kMaxRecoveries times in a run.
void recover(Flashing& flashing, const ToolFailure& failure) {
    if (flashing.recoveries == kMaxRecoveries) {
        throw failure;
    }
    ++flashing.recoveries;
    for (unsigned attempt = 0; attempt < kRecoverySyncs; ++attempt) {
        checkInterrupt(flashing.interrupted, "the bootloader was found again");
        const auto by = LineIo::after(kSyncAnswerMs);
        if (flashing.bootloader.sync(by)) {
            std::printf("recovered: %s; the bootloader answers again\n", failure.what());
            return;
        }
    }
    throw ToolFailure(kExitTarget, std::string(failure.what()) +
                                       ", and it answers no sync since: it may have started the "
                                       "program (reset the board and flash again)");
}

template <typename Step>
auto withRecovery(Flashing& flashing, const Step& step) {
    for (;;) {
        try {
            return step();
        } catch (const BootloaderSilent& failure) {
            recover(flashing, failure);
        } catch (const BootloaderRefused& failure) {
            recover(flashing, failure);
        }
    }
}

void writePages(Flashing& flashing, Memory memory, const std::vector<Page>& pages,
                Progress& progress, uint64_t& done) {
    for (const Page& page : pages) {
        checkInterrupt(flashing.interrupted, "the page at " + hexText(page.address, 4));
        withRecovery(flashing, [&] {
            flashing.bootloader.writePage(memory, page.address, page.bytes);
            return 0;
        });
        done += page.bytes.size();
        progress.show(done);
    }
}

// Reads each page back and compares the image's bytes; one that differs is written again
// (kMaxRepairs in a run). Answers whether it wrote any: a spoiled address may have put that page
// elsewhere in the image, so the pages are all read again.
bool verifyPages(Flashing& flashing, Memory memory, const std::vector<Page>& pages,
                 Progress& progress, uint64_t& done) {
    const unsigned repairsBefore = flashing.repairs;
    for (const Page& page : pages) {
        for (;;) {
            checkInterrupt(flashing.interrupted, "the read-back at " + hexText(page.address, 4));
            const std::vector<uint8_t> held = withRecovery(flashing, [&] {
                return flashing.bootloader.readPage(memory, page.address,
                                                    static_cast<uint32_t>(page.bytes.size()));
            });
            size_t first = 0;
            while (first < held.size() && (!page.used[first] || held[first] == page.bytes[first])) {
                ++first;
            }
            if (first == held.size()) {
                break;
            }
            const std::string difference = hexText(page.address + static_cast<uint32_t>(first), 4) +
                                           " holds " + hexText(held[first], 2) + ", not " +
                                           hexText(page.bytes[first], 2);
            if (flashing.verifyOnly) {
                throw ToolFailure(kExitTarget, "the board holds other bytes: " + difference);
            }
            if (flashing.repairs == kMaxRepairs) {
                throw ToolFailure(kExitTarget, "the page at " + hexText(page.address, 4) +
                                                   " reads back different: " + difference +
                                                   " (after " + std::to_string(kMaxRepairs) +
                                                   " pages written again)");
            }
            ++flashing.repairs;
            std::printf("repairing: %s; the page at %s written again\n", difference.c_str(),
                        hexText(page.address, 4).c_str());
            withRecovery(flashing, [&] {
                flashing.bootloader.writePage(memory, page.address, page.bytes);
                return 0;
            });
        }
        done += page.bytes.size();
        progress.show(done);
    }
    return flashing.repairs != repairsBefore;
}

uint64_t bytesOf(const std::vector<Page>& pages) {
    uint64_t bytes = 0;
    for (const Page& page : pages) {
        bytes += page.bytes.size();
    }
    return bytes;
}

uint64_t imageBytes(const MemoryImage& image) {
    uint64_t bytes = 0;
    for (const MemoryRange& range : image.ranges) {
        bytes += range.bytes.size();
    }
    return bytes;
}

// Writes the pages (unless only verifying), then reads them back until a pass needs no repair.
void flashMemory(Flashing& flashing, Memory memory, const std::vector<Page>& pages, bool terminal) {
    if (!flashing.verifyOnly) {
        {
            uint64_t done = 0;
            Progress progress(stdout, bytesOf(pages), terminal, "writing");
            progress.show(0);
            writePages(flashing, memory, pages, progress, done);
            progress.finish();
        }
        std::printf("written: %s, %llu bytes in %zu pages\n",
                    memory == Memory::kFlash ? "flash" : "EEPROM",
                    static_cast<unsigned long long>(bytesOf(pages)), pages.size());
    }
    for (bool repaired = true; repaired;) {
        uint64_t done = 0;
        Progress progress(stdout, bytesOf(pages), terminal, "verifying");
        progress.show(0);
        repaired = verifyPages(flashing, memory, pages, progress, done);
        progress.finish();
    }
}

// The EEPROM blocks with the bytes around the image's as the EEPROM holds them now.
std::vector<Page> eepromBlocks(Flashing& flashing, const MemoryImage& image) {
    std::vector<Page> blocks = blocksOf(image, kEepromBlock, 0xFF);
    for (Page& block : blocks) {
        const std::vector<uint8_t> held = withRecovery(flashing, [&] {
            return flashing.bootloader.readPage(Memory::kEeprom, block.address, kEepromBlock);
        });
        for (uint32_t i = 0; i < kEepromBlock; ++i) {
            if (!block.used[i]) {
                block.bytes[i] = held[i];
            }
        }
    }
    return blocks;
}

// The part by the signature the bootloader reports.
const Part& identify(Bootloader& bootloader, LineIo& line) {
    const std::string identity = bootloader.identity();
    std::printf("bootloader: %s (%s) on %s at %u baud\n", bootloader.protocol(), identity.c_str(),
                line.port().GetName().c_str(), line.port().GetUserBaudrate());
    const Signature signature = bootloader.signature();
    const Part* part = findPart(signature);
    if (part == nullptr) {
        throw ToolFailure(kExitTarget, "the board reports the signature " +
                                           signatureText(signature) +
                                           ", a part uartlink does not know");
    }
    return *part;
}

uint32_t bootSizeOf(const Request& request, const Part& part) {
    const uint32_t bootSize = request.bootSize.value_or(part.maxBootSize);
    if (bootSize >= part.flashSize || bootSize % part.pageSize != 0) {
        throw ToolFailure(kExitUsage, "-boot-size " + std::to_string(bootSize) +
                                          ": the boot section of the " + part.name +
                                          " is whole pages of " + std::to_string(part.pageSize) +
                                          " bytes, below its " + std::to_string(part.flashSize) +
                                          " bytes of flash");
    }
    std::printf(
        "part: %s (signature %s), %u bytes of flash in pages of %u, the boot section "
        "the top %u bytes\n",
        part.name.c_str(), signatureText(part.signature).c_str(), part.flashSize, part.pageSize,
        bootSize);
    return bootSize;
}

}  // namespace

void flash(LineIo& line, const Request& request, const std::function<bool()>& interrupted) {
    std::unique_ptr<Bootloader> bootloader = findBootloader(line, request, interrupted);
    const Part& part = identify(*bootloader, line);
    const uint32_t bootSize = bootSizeOf(request, part);
    const MemoryImage flashBytes = flashImage(request.flash, request.eeprom.has_value());
    checkFlashImage(flashBytes, part, bootSize);
    std::optional<MemoryImage> eeprom;
    if (request.eeprom) {
        eeprom = eepromImage(*request.eeprom, part);
        const std::string refusal = bootloader->eepromRefusal();
        if (!refusal.empty()) {
            throw ToolFailure(kExitTarget, refusal + "; nothing was written");
        }
    }
    std::fflush(stdout);

    bootloader->enterProgramming(part);
    Flashing flashing{*bootloader, interrupted, request.verifyOnly};
    const std::vector<Page> pages = blocksOf(flashBytes, part.pageSize, 0xFF);
    flashMemory(flashing, Memory::kFlash, pages, request.terminal);
    std::printf("verified: flash, %llu bytes of the image in %zu pages\n",
                static_cast<unsigned long long>(imageBytes(flashBytes)), pages.size());
    if (eeprom) {
        const std::vector<Page> blocks = eepromBlocks(flashing, *eeprom);
        flashMemory(flashing, Memory::kEeprom, blocks, request.terminal);
        std::printf("verified: EEPROM, %llu bytes of the image\n",
                    static_cast<unsigned long long>(imageBytes(*eeprom)));
    }
    withRecovery(flashing, [&] {
        flashing.bootloader.leaveProgramming();
        return 0;
    });
    std::printf("started: programming mode left, the board runs its program\n");
}

}  // namespace Avr
