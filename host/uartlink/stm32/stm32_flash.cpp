#include "host/uartlink/stm32/stm32_flash.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/stm32/stm32_codec.h"
#include "host/uartlink/stm32/stm32_parts.h"
#include "host/uartlink/stm32/stm32_session.h"

using namespace Stm32;

namespace {

constexpr unsigned kVerifyReadings = 5;
constexpr unsigned kMaxRepairs = 3;
constexpr size_t kPagesPerErase = 128;  // in one command (Erase names at most 255)
// The whole job: a minute, the erase budgets, and ten times the line time of what it moves.
constexpr uint32_t kJobSlackMs = 60000;
constexpr uint32_t kLineTimeFactor = 10;
constexpr uint32_t kBlockOverhead = 16;  // command, address, count, checksum and answers
// Readout Unprotect erases all flash: on a part uartlink does not know, as long as 2 MiB of
// sectors may take.
constexpr uint32_t kUnknownMassEraseMs = 64000;

// An erase may take the datasheet's worst case, and half of it again, and a second.
uint32_t budgetOf(uint32_t worstMs) {
    return worstMs + worstMs / 2 + 1000;
}

struct Chip {
    GetAnswer bootloader;
    uint16_t id = 0;
    Part part;
    uint8_t eraseCommand = 0;
    bool known = false;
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

// Asks the chip what it is: its bootloader's commands and its product ID, once each, or with
// `confirmed` each until two answers in a row agree.
Chip askChip(Stm32Session& session, bool confirmed) {
    Chip chip;
    chip.bootloader = session.get(confirmed);
    chip.id = session.getId(confirmed);
    const Part* part = findPart(chip.id);
    chip.known = part != nullptr;
    if (part != nullptr) {
        chip.part = *part;
    }
    return chip;
}

// Syncs and asks the chip what it is.
Chip ask(Stm32Session& session) {
    session.sync();
    return askChip(session, false);
}

// Readout Unprotect or Write Unprotect: the chip changes its option bytes and resets, and its
// bootloader must be found again.
Chip unprotect(Stm32Session& session, const Chip& chip, uint8_t code, const char* name,
               const char* done) {
    require(chip.bootloader, code, name);
    const uint32_t budgetMs = budgetOf(chip.known ? chip.part.massEraseMs() : kUnknownMassEraseMs);
    std::printf("%s: asked for; the chip resets after it\n", name);
    std::fflush(stdout);
    session.unprotect(code, name, budgetMs);
    std::printf("unprotected: %s; the chip has reset\n", done);
    return ask(session);
}

// A chip that refuses to read its flash has read protection on: nothing may be erased.
void requireReadableFlash(Stm32Session& session) {
    Bytes first;
    if (!session.tryRead(kFlashBase, 1, first)) {
        throw ToolFailure(kExitTarget,
                          "the chip refuses to read its flash: read protection is probably on. "
                          "-readout-unprotect removes it, and the chip then erases all its flash");
    }
}

// The chip's own flash-size register, where its bootloader shows it, cuts the table's map to
// the size of this member of the line; a chip that takes the read has no read protection on
// (else its flash's first byte is read to find out). Answers how the size is known, or nothing
// when the register says a size the map cannot hold: the product ID may have been spoilt on the
// way (Get ID carries no checksum). With `confirmed`, that fails instead.
std::optional<std::string> readFlashSize(Stm32Session& session, Chip& chip, bool confirmed) {
    Bytes held;
    const uint32_t reg = chip.part.flashSizeRegister;
    if (reg == 0 || !session.tryRead(reg, 2, held)) {
        requireReadableFlash(session);
        return "as the part table gives it; the chip's flash-size register cannot be read";
    }
    const uint32_t kib = held[0] | uint32_t{held[1]} << 8;
    const uint32_t tableKib = chip.part.flashSize() / 1024;
    if (kib == 0 || kib == 0xFFFF) {
        return "as the part table gives it; the chip's flash-size register holds " +
               hexText(kib, 4);
    }
    if (kib <= tableKib && chip.part.cutTo(kib * 1024)) {
        return "by its flash-size register";
    }
    if (!confirmed) {
        return std::nullopt;
    }
    throw ToolFailure(kExitTarget, "the chip's flash-size register says " + std::to_string(kib) +
                                       " KiB, which the map of the " + chip.part.name + " (" +
                                       std::to_string(tableKib) + " KiB) cannot hold");
}

// A part not in the table, flashed with the page size the user gave: its flash size is not
// known, so the pages reach as far as the image needs.
void assumePart(Chip& chip, const MemoryImage& image, uint32_t pageSize) {
    uint64_t end = kFlashBase + pageSize;
    for (const MemoryRange& range : image.ranges) {
        end = std::max(end, range.end());
    }
    const uint64_t bytes = (end - kFlashBase + pageSize - 1) / pageSize * pageSize;
    chip.part =
        assumedPart(chip.id, pageSize,
                    static_cast<uint32_t>(std::min<uint64_t>(bytes, uint64_t{0xFFF0} * pageSize)));
    std::fflush(stdout);
    std::fprintf(stderr,
                 "uartlink: warning: the product ID %s is not in uartlink's part table: pages "
                 "of %u bytes as -page-size gives them, the flash's size and erase times "
                 "assumed\n",
                 hexText(chip.id, 3).c_str(), pageSize);
}

// The size of a part not in the table comes from -page-size, after the chip has confirmed its
// product ID.
std::optional<std::string> sizeOfUnknownPart(Stm32Session& session, Chip& chip,
                                             const MemoryImage& image, const Stm32Request& job,
                                             bool confirmed) {
    if (!confirmed) {
        return std::nullopt;
    }
    requireReadableFlash(session);
    if (job.pageSize == 0) {
        throw ToolFailure(kExitTarget, "the chip reports the product ID " + hexText(chip.id, 3) +
                                           ", a part uartlink does not know: -page-size BYTES "
                                           "flashes it with pages of that size");
    }
    assumePart(chip, image, job.pageSize);
    return "as -page-size assumes it";
}

// Get and Get ID are asked once; a product ID the part table or the flash-size register
// contradicts has them asked again until two answers agree.
Chip identify(Stm32Session& session, const MemoryImage& image, const Stm32Request& job) {
    Chip chip = ask(session);
    if (job.readoutUnprotect) {
        chip = unprotect(session, chip, kReadoutUnprotect, "Readout Unprotect",
                         "read protection removed and all flash erased");
    }
    if (job.writeUnprotect) {
        chip = unprotect(session, chip, kWriteUnprotect, "Write Unprotect",
                         "write protection removed");
    }
    std::optional<std::string> sizeSource;
    for (bool confirmed = false; !sizeSource; confirmed = true) {
        if (confirmed) {
            chip = askChip(session, true);
        }
        sizeSource = chip.known ? readFlashSize(session, chip, confirmed)
                                : sizeOfUnknownPart(session, chip, image, job, confirmed);
    }
    chip.eraseCommand = eraseCommandOf(chip.bootloader);
    require(chip.bootloader, kWriteMemory, "Write Memory");
    require(chip.bootloader, kReadMemory, "Read Memory");
    if (job.go) {
        require(chip.bootloader, kGo, "Go");
    }
    std::printf("chip: %s (ID %s), bootloader %u.%u, %u KiB flash (%s), %s\n",
                chip.part.name.c_str(), hexText(chip.id, 3).c_str(), chip.bootloader.version >> 4,
                chip.bootloader.version & 0xFu, chip.part.flashSize() / 1024, sizeSource->c_str(),
                chip.eraseCommand == kErase ? "Erase (0x43)" : "Extended Erase (0x44)");
    return chip;
}

// Every range must lie in flash, before anything is erased.
void checkRanges(const MemoryImage& image, const Part& part) {
    const uint64_t flashEnd = uint64_t{kFlashBase} + part.flashSize();
    for (const MemoryRange& range : image.ranges) {
        if (range.address < kFlashBase || range.end() > flashEnd) {
            throw ToolFailure(kExitImage,
                              "the image's " + std::to_string(range.bytes.size()) + " bytes at " +
                                  hexText(range.address, 8) + " lie outside the " +
                                  std::to_string(part.flashSize()) + " bytes of flash of the " +
                                  part.name + " (" + hexText(kFlashBase, 8) + " to " +
                                  hexText(static_cast<uint32_t>(flashEnd - 1), 8) + ")");
        }
    }
}

// What Write Memory takes: whole words, offsets from kFlashBase. Two ranges closer than a block
// share one chunk, the gap filled with 0xFF, when the gap lies in pages that hold their bytes.
struct Chunk {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;

    uint32_t end() const { return offset + static_cast<uint32_t>(bytes.size()); }
};

bool joinable(const Chunk& before, uint32_t begin, const Part& part) {
    return begin <= before.end() + kMaxBlock &&
           part.sectorOf(begin) <= part.sectorOf(before.end() - 1) + 1;
}

std::vector<Chunk> chunksOf(const MemoryImage& image, const Part& part) {
    std::vector<Chunk> chunks;
    for (const MemoryRange& range : image.ranges) {
        const uint32_t offset = range.address - kFlashBase;
        const uint32_t begin = offset / kWordSize * kWordSize;
        const uint32_t end = (offset + static_cast<uint32_t>(range.bytes.size()) + kWordSize - 1) /
                             kWordSize * kWordSize;
        if (chunks.empty() || !joinable(chunks.back(), begin, part)) {
            chunks.push_back({begin, {}});
        }
        Chunk& chunk = chunks.back();
        chunk.bytes.resize(std::max(chunk.bytes.size(), size_t{end - chunk.offset}), 0xFF);
        std::copy(range.bytes.begin(), range.bytes.end(),
                  chunk.bytes.begin() + (offset - chunk.offset));
    }
    return chunks;
}

const char* unitOf(const Part& part) {
    return part.uniform() ? "page" : "sector";
}

std::vector<uint16_t> pagesOf(const std::vector<Chunk>& chunks, const Part& part) {
    std::vector<uint16_t> pages;
    for (const Chunk& chunk : chunks) {
        const std::vector<uint16_t> covered = sectorsCovering(part, chunk.offset, chunk.end());
        pages.insert(pages.end(), covered.begin(), covered.end());
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

uint32_t budgetOfPages(const Part& part, const std::vector<uint16_t>& pages) {
    uint32_t worstMs = 0;
    for (const uint16_t page : pages) {
        worstMs += part.eraseMs(page);
    }
    return budgetOf(worstMs);
}

void erasePages(Stm32Session& session, const Chip& chip, const std::vector<uint16_t>& pages) {
    for (size_t first = 0; first < pages.size(); first += kPagesPerErase) {
        const std::vector<uint16_t> some(
            pages.begin() + first, pages.begin() + std::min(pages.size(), first + kPagesPerErase));
        session.erase(chip.eraseCommand, some, budgetOfPages(chip.part, some));
    }
}

// "0 to 3, 8" for the pages 0, 1, 2, 3 and 8.
std::string runsOf(const std::vector<uint16_t>& pages) {
    std::string text;
    for (size_t first = 0; first < pages.size();) {
        size_t last = first;
        while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1) {
            ++last;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(pages[first]) +
                (last == first ? "" : " to " + std::to_string(pages[last]));
        first = last + 1;
    }
    return text;
}

void erase(Stm32Session& session, const Chip& chip, const std::vector<Chunk>& chunks, bool mass) {
    const Part& part = chip.part;
    if (mass) {
        session.massErase(chip.eraseCommand, budgetOf(part.massEraseMs()));
        std::printf("erased: all %u KiB of flash\n", part.flashSize() / 1024);
        return;
    }
    const std::vector<uint16_t> pages = pagesOf(chunks, part);
    if (pages.empty()) {
        std::printf("erased: nothing (an empty image)\n");
        return;
    }
    erasePages(session, chip, pages);
    uint32_t bytes = 0;
    for (const uint16_t page : pages) {
        bytes += part.sectorSizes[page];
    }
    std::printf("erased: %ss %s (%u bytes)\n", unitOf(part), runsOf(pages).c_str(), bytes);
}

// The next block at or after `position` and before `limit`, within one chunk.
struct Block {
    uint32_t offset = 0;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
};

bool nextBlock(const std::vector<Chunk>& chunks, uint32_t position, uint32_t limit, Block& block) {
    for (const Chunk& chunk : chunks) {
        const uint32_t begin = std::max(position, chunk.offset);
        if (chunk.end() > position && begin < limit) {
            block.offset = begin;
            block.size = std::min({kMaxBlock, chunk.end() - begin, limit - begin});
            block.data = chunk.bytes.data() + (begin - chunk.offset);
            return true;
        }
    }
    return false;
}

// The chunks' bytes below `position`, for the progress shown.
uint32_t bytesBelow(const std::vector<Chunk>& chunks, uint32_t position) {
    uint32_t bytes = 0;
    for (const Chunk& chunk : chunks) {
        bytes += std::min(chunk.end(), std::max(position, chunk.offset)) - chunk.offset;
    }
    return bytes;
}

uint32_t bytesOf(const std::vector<Chunk>& chunks) {
    return bytesBelow(chunks, UINT32_MAX);
}

struct Flashing {
    Stm32Session& session;
    const Chip& chip;
    const std::vector<Chunk>& chunks;
    unsigned repairs = 0;
    uint32_t written = 0;  // every block below this offset has been written
};

// Erases the page or sector holding `offset` again and answers where it begins: a noisy line can
// spoil a block so that its XOR checksum still passes (two bits flipped alike), or complete a
// block cut short with filler bytes; the cells it programmed take no second write.
uint32_t eraseAgain(Flashing& flashing, uint32_t offset, const std::string& why) {
    const Part& part = flashing.chip.part;
    const uint16_t page = part.sectorOf(offset);
    std::printf("repairing: %s; %s %u erased and written again\n", why.c_str(), unitOf(part), page);
    ++flashing.repairs;
    erasePages(flashing.session, flashing.chip, {page});
    return part.sectorStart(page);
}

bool erasedAt(Stm32Session& session, const Block& block) {
    const Bytes held = session.readBlock(kFlashBase + block.offset, block.size);
    return std::all_of(held.begin(), held.end(), [](uint8_t byte) { return byte == 0xFF; });
}

// Writes the chunks' blocks from `begin` to `end`. A block refused over cells that are no longer
// erased has its page erased and written again, at most kMaxRepairs times in all.
void writeSpan(Flashing& flashing, uint32_t begin, uint32_t end) {
    Block block;
    for (uint32_t position = begin; nextBlock(flashing.chunks, position, end, block);) {
        try {
            flashing.session.writeBlock(kFlashBase + block.offset, block.data, block.size);
            position = block.offset + block.size;
        } catch (const ChipSilent&) {
            throw;
        } catch (const ToolFailure& failure) {
            if (failure.code() != kExitTarget || flashing.repairs == kMaxRepairs ||
                erasedAt(flashing.session, block)) {
                throw;
            }
            position = eraseAgain(flashing, block.offset,
                                  "the chip refused a block over cells already programmed at " +
                                      hexText(kFlashBase + block.offset, 8));
        }
    }
}

// "N bytes at ADDRESS", or "N bytes in K ranges from ADDRESS to ADDRESS".
std::string placeOf(const MemoryImage& image) {
    uint32_t bytes = 0;
    for (const MemoryRange& range : image.ranges) {
        bytes += static_cast<uint32_t>(range.bytes.size());
    }
    if (image.ranges.size() <= 1) {
        return std::to_string(bytes) + " bytes at " + hexText(kFlashBase, 8);
    }
    return std::to_string(bytes) + " bytes in " + std::to_string(image.ranges.size()) +
           " ranges from " + hexText(image.ranges.front().address, 8) + " to " +
           hexText(static_cast<uint32_t>(image.ranges.back().end() - 1), 8);
}

struct Difference {
    uint32_t offset;  // from the start of flash
    uint8_t held;
    uint8_t wanted;
};

// Read Memory's bytes carry no checksum: a block that differs is read again before the
// difference counts. Answers false when no reading equalled the image, with the first
// difference of the last.
bool blockHolds(Stm32Session& session, const Block& block, Difference& difference) {
    for (unsigned reading = 0; reading < kVerifyReadings; ++reading) {
        const Bytes held = session.readBlock(kFlashBase + block.offset, block.size);
        const auto differs = std::mismatch(held.begin(), held.end(), block.data);
        if (differs.first == held.end()) {
            return true;
        }
        const auto at = static_cast<uint32_t>(differs.first - held.begin());
        difference = {block.offset + at, *differs.first, block.data[at]};
    }
    return false;
}

// Erases and writes again the page or sector holding a difference; answers where it begins.
uint32_t repairPage(Flashing& flashing, const Difference& difference) {
    const uint32_t begin = eraseAgain(flashing, difference.offset,
                                      "the chip holds " + hexText(difference.held, 2) + " at " +
                                          hexText(kFlashBase + difference.offset, 8) + ", not " +
                                          hexText(difference.wanted, 2));
    const Part& part = flashing.chip.part;
    const uint32_t end = begin + part.sectorSizes[part.sectorOf(begin)];
    writeSpan(flashing, begin, end);
    flashing.written = std::max(flashing.written, end);
    return begin;
}

// Writes what an earlier write (a repaired page's) left of the block; answers where reading back
// has to start: at the block, or at the start of its page or sector when that was erased and
// written again up to it (blocks read back before were written again).
uint32_t writeOnce(Flashing& flashing, const Block& block) {
    const uint32_t end = block.offset + block.size;
    if (end <= flashing.written) {
        return block.offset;
    }
    const unsigned repairsBefore = flashing.repairs;
    writeSpan(flashing, std::max(block.offset, flashing.written), end);
    flashing.written = end;
    const Part& part = flashing.chip.part;
    return flashing.repairs == repairsBefore ? block.offset
                                             : part.sectorStart(part.sectorOf(block.offset));
}

// Each block is read back as soon as it is written, as stm32flash -v does: over USB adapters
// with a latency timer the exchanges of a block's write and its read back wait for fewer of the
// timers' ticks, one after the other, than a pass of writes and then a pass of reads.
void writeAndVerify(Flashing& flashing, const MemoryImage& image, bool terminal) {
    Progress progress(stdout, bytesOf(flashing.chunks), terminal, "writing and verifying");
    progress.show(0);
    Block block;
    for (uint32_t position = 0; nextBlock(flashing.chunks, position, UINT32_MAX, block);) {
        const uint32_t readFrom = writeOnce(flashing, block);
        Difference difference{};
        if (readFrom < block.offset) {
            position = readFrom;
        } else if (blockHolds(flashing.session, block, difference)) {
            position = block.offset + block.size;
            progress.show(bytesBelow(flashing.chunks, position));
        } else if (flashing.repairs == kMaxRepairs) {
            progress.finish();
            throw ToolFailure(kExitTarget, "verification failed: the first difference is at " +
                                               hexText(kFlashBase + difference.offset, 8) +
                                               ", where the chip holds " +
                                               hexText(difference.held, 2) + " and the image " +
                                               hexText(difference.wanted, 2) + " (after " +
                                               std::to_string(flashing.repairs) + " repairs)");
        } else {
            position = repairPage(flashing, difference);
        }
    }
    progress.finish();
    std::printf("written: %s\n", placeOf(image).c_str());
    std::printf("verified: %s\n", placeOf(image).c_str());
}

// The cap on the whole job, in milliseconds.
uint32_t jobLimitMs(const Chip& chip, const std::vector<Chunk>& chunks, bool mass,
                    const LineIo& line) {
    const uint32_t bytes = bytesOf(chunks);
    const uint64_t moved = 2 * (uint64_t{bytes} + (bytes / kMaxBlock + 1) * kBlockOverhead);
    const uint64_t lineMs = line.lineMs(moved);
    const uint32_t eraseMs = mass ? budgetOf(chip.part.massEraseMs())
                                  : budgetOfPages(chip.part, pagesOf(chunks, chip.part));
    return static_cast<uint32_t>(kJobSlackMs + eraseMs + kLineTimeFactor * lineMs);
}

}  // namespace

void flashStm32(LineIo& line, const MemoryImage& image, const Stm32Request& job,
                const std::function<bool()>& interrupted) {
    Stm32Session session(line, interrupted);
    const Chip chip = identify(session, image, job);
    checkRanges(image, chip.part);
    const std::vector<Chunk> chunks = chunksOf(image, chip.part);
    const uint32_t limitMs = jobLimitMs(chip, chunks, job.massErase, line);
    session.limitTo(LineIo::Clock::now() + std::chrono::milliseconds(limitMs),
                    "its limit of " + std::to_string(limitMs / 1000) +
                        " s (a minute, the erase budget and ten times the line time)");
    erase(session, chip, chunks, job.massErase);
    Flashing flashing{session, chip, chunks};
    writeAndVerify(flashing, image, job.terminal);
    if (job.go) {
        const uint32_t entry = image.entry.value_or(kFlashBase);
        session.go(entry);
        std::printf("started: the chip runs the code at %s\n", hexText(entry, 8).c_str());
    }
}
