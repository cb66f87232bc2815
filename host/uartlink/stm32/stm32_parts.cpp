/*
 * Describes the flash of each known STM32 line as a list of sector sizes in address order, and
 * derives sizes, sector numbers, start offsets and erase times from that list. The flasher finds a
 * part by product ID, or builds an assumed one from a page size, and may cut its own copy down to
 * the size the chip reports. Offsets count from the start of flash, not from address zero. Since
 * the answers are summed from the list when asked for, they follow a cut without further
 * bookkeeping.
 */
#include "host/uartlink/stm32/stm32_parts.h"

#include <algorithm>
#include <numeric>

namespace Stm32 {

namespace {

constexpr uint32_t kKiB = 1024;

// Where the flash-size register lies, by family (the reference manuals' device electronic
// signature).
constexpr uint32_t kF0F3SizeRegister = 0x1FFFF7CC;
constexpr uint32_t kF1SizeRegister = 0x1FFFF7E0;
constexpr uint32_t kF2F4SizeRegister = 0x1FFF7A22;
constexpr uint32_t kF74xSizeRegister = 0x1FF0F442;
constexpr uint32_t kF72xSizeRegister = 0x1FF07A22;
constexpr uint32_t kL0SizeRegister = 0x1FF8007C;
constexpr uint32_t kL1Cat12SizeRegister = 0x1FF8004C;
constexpr uint32_t kL1SizeRegister = 0x1FF800CC;
constexpr uint32_t kL4G0G4SizeRegister = 0x1FFF75E0;
constexpr uint32_t kH7SizeRegister = 0x1FF1E880;

// Worst-case erase times from the datasheets: a page of F0, F1, F3 and G0 40 ms, of L4 and G4
// 25 ms (24.5), of L0 and L1 5 ms; a 128 KiB sector of F2, F4 and F7 at x8 parallelism 4 s,
// of H7 4 s.
constexpr uint32_t kF1PageMs = 40;
constexpr uint32_t kL4PageMs = 25;
constexpr uint32_t kL0PageMs = 5;
// For parts of mixed sectors this is the base from which sectorEraseMs derives the time of the
// other sizes.
constexpr uint32_t kSector128Ms = 4000;

std::vector<uint32_t> uniform(uint32_t count, uint32_t size) {
    return std::vector<uint32_t>(count, size);
}

// Sectors of mixed size: `small` of smallSize, one of 4 x smallSize, `large` of 8 x smallSize
// (F2/F4: 16, 64, 128 KiB; F7: 32, 128, 256 KiB).
std::vector<uint32_t> sectors(uint32_t small, uint32_t smallSize, uint32_t large) {
    // The order is the address order, which sectorOf and sectorStart rely on. sectors(4, 16 KiB,
    // 7) gives 4 x 16 + 64 + 7 x 128 = 1024 KiB in 12 sectors.
    std::vector<uint32_t> sizes = uniform(small, smallSize);
    sizes.push_back(4 * smallSize);
    const std::vector<uint32_t> big = uniform(large, 8 * smallSize);
    sizes.insert(sizes.end(), big.begin(), big.end());
    return sizes;
}

std::vector<uint32_t> twice(std::vector<uint32_t> bank) {
    // The copy is needed because a vector must not insert a range of its own elements: growing it
    // would invalidate the iterators being read. For the F42x, 12 sectors become 24, and sector
    // 12, again a small one, starts at 1 MiB.
    const std::vector<uint32_t> second = bank;
    bank.insert(bank.end(), second.begin(), second.end());
    return bank;
}

// eraseMs has two meanings: the time of one page where all sizes are equal, and the time of a 128
// KiB sector where they are mixed. Part::eraseMs tells them apart.
Part part(uint16_t id, const char* name, std::vector<uint32_t> sizes, uint32_t sizeRegister,
          uint32_t eraseMs) {
    return Part{id, name, std::move(sizes), sizeRegister, eraseMs};
}

// Each product ID with the largest flash its line has; a smaller member says its size in the
// flash-size register. Maps that depend on option bytes (dual-bank modes) are left out.
std::vector<Part> table() {
    const uint32_t k = kKiB;
    return {
        part(0x444, "STM32F03x", uniform(32, k), kF0F3SizeRegister, kF1PageMs),
        part(0x445, "STM32F04x", uniform(32, k), kF0F3SizeRegister, kF1PageMs),
        part(0x440, "STM32F05x/F030x8", uniform(64, k), kF0F3SizeRegister, kF1PageMs),
        part(0x448, "STM32F07x", uniform(64, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x442, "STM32F09x/F030xC", uniform(128, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x412, "STM32F10x low-density", uniform(32, k), kF1SizeRegister, kF1PageMs),
        part(0x410, "STM32F10x medium-density", uniform(128, k), kF1SizeRegister, kF1PageMs),
        part(0x414, "STM32F10x high-density", uniform(256, 2 * k), kF1SizeRegister, kF1PageMs),
        part(0x430, "STM32F10x XL-density", uniform(512, 2 * k), kF1SizeRegister, kF1PageMs),
        part(0x418, "STM32F105/107 connectivity line", uniform(128, 2 * k), kF1SizeRegister,
             kF1PageMs),
        part(0x420, "STM32F100 value line", uniform(128, k), kF1SizeRegister, kF1PageMs),
        part(0x428, "STM32F100 value line high-density", uniform(256, 2 * k), kF1SizeRegister,
             kF1PageMs),
        part(0x411, "STM32F2xx", sectors(4, 16 * k, 7), kF2F4SizeRegister, kSector128Ms),
        part(0x422, "STM32F302xB/C/F303xB/C", uniform(128, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x438, "STM32F303x6/8/F334", uniform(32, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x439, "STM32F301/F302x6/8", uniform(32, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x446, "STM32F302xD/E/F303xD/E", uniform(256, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x432, "STM32F37x", uniform(128, 2 * k), kF0F3SizeRegister, kF1PageMs),
        part(0x413, "STM32F40x/41x", sectors(4, 16 * k, 7), kF2F4SizeRegister, kSector128Ms),
        part(0x419, "STM32F42x/43x", twice(sectors(4, 16 * k, 7)), kF2F4SizeRegister, kSector128Ms),
        part(0x423, "STM32F401xB/C", sectors(4, 16 * k, 1), kF2F4SizeRegister, kSector128Ms),
        part(0x433, "STM32F401xD/E", sectors(4, 16 * k, 3), kF2F4SizeRegister, kSector128Ms),
        part(0x431, "STM32F411xC/E", sectors(4, 16 * k, 3), kF2F4SizeRegister, kSector128Ms),
        part(0x421, "STM32F446", sectors(4, 16 * k, 3), kF2F4SizeRegister, kSector128Ms),
        part(0x449, "STM32F74x/75x", sectors(4, 32 * k, 3), kF74xSizeRegister, kSector128Ms),
        part(0x451, "STM32F76x/77x (single bank)", sectors(4, 32 * k, 7), kF74xSizeRegister,
             kSector128Ms),
        part(0x452, "STM32F72x/73x", sectors(4, 16 * k, 3), kF72xSizeRegister, kSector128Ms),
        part(0x457, "STM32L01x/02x", uniform(128, 128), kL0SizeRegister, kL0PageMs),
        part(0x425, "STM32L031/041", uniform(256, 128), kL0SizeRegister, kL0PageMs),
        part(0x417, "STM32L05x/06x", uniform(512, 128), kL0SizeRegister, kL0PageMs),
        part(0x447, "STM32L07x/08x", uniform(1536, 128), kL0SizeRegister, kL0PageMs),
        part(0x416, "STM32L1xx cat. 1", uniform(512, 256), kL1Cat12SizeRegister, kL0PageMs),
        part(0x429, "STM32L1xx cat. 2", uniform(512, 256), kL1Cat12SizeRegister, kL0PageMs),
        part(0x427, "STM32L1xx cat. 3", uniform(1024, 256), kL1SizeRegister, kL0PageMs),
        part(0x436, "STM32L1xx cat. 4/5", uniform(1536, 256), kL1SizeRegister, kL0PageMs),
        part(0x437, "STM32L1xx cat. 5/6", uniform(2048, 256), kL1SizeRegister, kL0PageMs),
        part(0x435, "STM32L43x/44x", uniform(128, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x462, "STM32L45x/46x", uniform(256, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x415, "STM32L47x/48x", uniform(512, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x461, "STM32L496/4A6", uniform(512, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x456, "STM32G05x/06x", uniform(32, 2 * k), kL4G0G4SizeRegister, kF1PageMs),
        part(0x466, "STM32G03x/04x", uniform(32, 2 * k), kL4G0G4SizeRegister, kF1PageMs),
        part(0x460, "STM32G07x/08x", uniform(64, 2 * k), kL4G0G4SizeRegister, kF1PageMs),
        part(0x468, "STM32G431/441", uniform(64, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x479, "STM32G491/4A1", uniform(256, 2 * k), kL4G0G4SizeRegister, kL4PageMs),
        part(0x450, "STM32H74x/75x", uniform(16, 128 * k), kH7SizeRegister, kSector128Ms),
        part(0x483, "STM32H72x/73x", uniform(8, 128 * k), kH7SizeRegister, kSector128Ms),
    };
}

// A sector's share of the time a 128 KiB sector takes: 16 KiB 0.2 (800 of 4000 ms), 64 KiB 0.6
// (2400 ms), as the F4 datasheets give them; other sizes in proportion.
uint32_t sectorEraseMs(uint32_t size, uint32_t ms128) {
    // Sizes below 16 KiB get the same fifth as 16 KiB and are not scaled down further.
    if (size <= 16 * kKiB) {
        return ms128 / 5;
    }
    if (size <= 64 * kKiB) {
        // 32 KiB takes 4000 * 3 / 5 = 2400, times 32 / 64 = 1200 ms. Multiplying by size before
        // dividing keeps the fraction from being rounded to zero.
        return ms128 * 3 / 5 * size / (64 * kKiB);
    }
    // 256 KiB takes 4000 * 256 / 128 = 8000 ms; the 64-bit product leaves room for larger sizes
    // and times.
    return static_cast<uint32_t>(uint64_t{ms128} * size / (128 * kKiB));
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the pointers findPart
// returns into it stay valid.
const std::vector<Part>& knownParts() {
    static const std::vector<Part> known = table();
    return known;
}

uint32_t Part::flashSize() const {
    return std::accumulate(sectorSizes.begin(), sectorSizes.end(), uint32_t{0});
}

// Walks the sectors with `end` as the end offset of the current one. With sizes 16, 16, 16, 16 and
// 64 KiB, offset 0x10000 equals the end of sector 3 and so belongs to sector 4. An offset past the
// flash answers the last sector, so callers check the range themselves. The list must not be
// empty.
uint16_t Part::sectorOf(uint32_t offset) const {
    uint16_t sector = 0;
    for (uint32_t end = sectorSizes[0]; end <= offset && sector + 1u < sectorSizes.size();
         end += sectorSizes[sector]) {
        // Must step before the loop adds to `end`, so that the size added is that of the sector
        // just entered.
        ++sector;
    }
    return sector;
}

uint32_t Part::sectorStart(uint16_t sector) const {
    // Sums the sizes of the sectors before this one: with 4 x 16 KiB and one of 64 KiB in front,
    // sector 5 starts at 128 KiB. The number must not exceed the count of sectors.
    return std::accumulate(sectorSizes.begin(), sectorSizes.begin() + sector, uint32_t{0});
}

// A uniform part's pageEraseMs is used as it stands, even for the H7's 128 KiB sectors; only mixed
// maps go through the scaling.
uint32_t Part::eraseMs(uint16_t sector) const {
    return uniform() ? pageEraseMs : sectorEraseMs(sectorSizes[sector], pageEraseMs);
}

// Takes a mass erase to last as long as erasing the sectors one by one. The F40x map gives 4 x 800
// + 2400 + 7 x 4000 = 33600 ms, to which the flasher adds its own margin.
uint32_t Part::massEraseMs() const {
    uint32_t ms = 0;
    // The 16-bit counter ends only if there are fewer than 65536 sectors; assumePart keeps to that
    // by capping its map at 0xFFF0 pages.
    for (uint16_t sector = 0; sector < sectorSizes.size(); ++sector) {
        ms += eraseMs(sector);
    }
    return ms;
}

// Keeps the leading sectors that add up to exactly `size` bytes. On the F40x map 512 KiB keeps 4 x
// 16 + 64 + 3 x 128, eight sectors; 100 KiB ends inside the 64 KiB sector and is refused.
bool Part::cutTo(uint32_t size) {
    uint32_t kept = 0;
    size_t count = 0;
    while (count < sectorSizes.size() && kept < size) {
        kept += sectorSizes[count++];
    }
    // A size beyond the map also ends here, with kept too small. Zero needs its own test because
    // kept equals it, and the cut would leave an empty list, which sectorOf cannot take. A refusal
    // leaves the map unchanged.
    if (kept != size || size == 0) {
        return false;
    }
    sectorSizes.resize(count);
    return true;
}

// Answers nullptr for an ID not in the table. The entry is shared and const, so a caller that
// wants to cut the map copies it first, as the flasher does.
const Part* findPart(uint16_t id) {
    const std::vector<Part>& known = knownParts();
    const auto found =
        std::find_if(known.begin(), known.end(), [id](const Part& part) { return part.id == id; });
    return found == known.end() ? nullptr : &*found;
}

Part assumedPart(uint16_t id, uint32_t pageSize, uint32_t flashSize) {
    // An unknown part may be of any family: the slowest page of the table's uniform parts, or
    // for larger pages a sector's time in proportion to their size.
    const auto ms = std::max(
        kF1PageMs, static_cast<uint32_t>(uint64_t{kSector128Ms} * pageSize / (128 * kKiB)));
    // Pages of 2048 bytes get 4000 * 2048 / 131072 = 62 ms, while 1024 bytes would give 31 and so
    // get 40. pageSize must not be zero, and flashSize should be a multiple of it, as the division
    // drops a remainder. Register 0 stands for no flash-size register to read.
    return part(id, "unknown part", uniform(flashSize / pageSize, pageSize), 0, ms);
}

// Answers the sectors touched by the bytes from `begin` up to but not including `end`, in
// ascending order.
std::vector<uint16_t> sectorsCovering(const Part& part, uint32_t begin, uint32_t end) {
    std::vector<uint16_t> covered;
    // An empty range touches no sector; leaving early also keeps end - 1 from wrapping round when
    // `end` is 0.
    if (begin >= end) {
        return covered;
    }
    // Looking up end - 1 keeps a range that stops on a boundary out of the next sector: with 2 KiB
    // pages, 0x800 to 0x1000 covers page 1 alone.
    for (uint16_t sector = part.sectorOf(begin); sector <= part.sectorOf(end - 1); ++sector) {
        covered.push_back(sector);
    }
    return covered;
}

}  // namespace Stm32
