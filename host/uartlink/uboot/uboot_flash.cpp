#include "host/uartlink/uboot/uboot_flash.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/uartlink/failure.h"
#include "host/uartlink/numbers.h"
#include "host/uartlink/uboot/uboot_commands.h"

namespace {

// U-Boot's answer to each step: at once, but erasing a sector may take seconds on real flash
// (flinfo's erase time-out is some 16 s a sector), and writing is slow: QEMU's CFI flash took
// 26.6 s for 128 KiB (about 5 KB/s); the bound allows half that speed.
constexpr uint32_t kStepMs = 10000;
constexpr uint32_t kEraseMsPerSector = 16000;
constexpr uint64_t kWriteMsPerKiB = 400;

std::string banksOf(const std::vector<UbootAnswers::FlashBank>& banks) {
    std::string named;
    for (const UbootAnswers::FlashBank& bank : banks) {
        if (!bank.sectors.empty()) {
            named += (named.empty() ? "" : ", ") + hexText(bank.sectors.front().start) + " to " +
                     hexText(bank.sectors.back().end() - 1);
        }
    }
    return named.empty() ? "none" : named;
}

}  // namespace

FlashPlan planFlash(const std::vector<UbootAnswers::FlashBank>& banks, uint64_t address,
                    uint64_t size) {
    for (size_t b = 0; b < banks.size(); ++b) {
        const std::vector<UbootAnswers::Area>& sectors = banks[b].sectors;
        if (sectors.empty() || address < sectors.front().start || address >= sectors.back().end()) {
            continue;
        }
        if (address + size > sectors.back().end()) {
            throw ToolFailure(kExitImage,
                              "the image's " + std::to_string(size) + " bytes at " +
                                  hexText(address) + " run past the end of U-Boot's flash bank " +
                                  std::to_string(b + 1) + " (" + hexText(sectors.front().start) +
                                  " to " + hexText(sectors.back().end() - 1) +
                                  "); nothing was erased");
        }
        FlashPlan plan;
        plan.bank = b;
        while (sectors[plan.firstSector].end() <= address) {
            ++plan.firstSector;
        }
        plan.lastSector = plan.firstSector;
        while (sectors[plan.lastSector].end() < address + size) {
            ++plan.lastSector;
        }
        plan.sectors = {sectors[plan.firstSector].start,
                        sectors[plan.lastSector].end() - sectors[plan.firstSector].start};
        return plan;
    }
    throw ToolFailure(kExitImage, "-flash " + hexText(address) +
                                      " is not in U-Boot's flash (flinfo: " + banksOf(banks) +
                                      "); nothing was erased");
}

void writeFlash(UbootConsole& console, const FlashPlan& plan, uint64_t ramAddress, uint64_t address,
                uint64_t size) {
    const uint32_t sectors = static_cast<uint32_t>(plan.lastSector - plan.firstSector + 1);
    const std::string range = hexText(plan.sectors.start) + " " + hexText(plan.sectors.end() - 1);
    runChecked(console, "protect off " + range, kStepMs);
    runChecked(console, "erase " + range, kStepMs + sectors * kEraseMsPerSector);
    const std::string length = hexText(size);
    std::printf("writing %" PRIu64 " bytes into flash at %s (cp.b)\n", size,
                hexText(address).c_str());
    std::fflush(stdout);
    runChecked(console, "cp.b " + hexText(ramAddress) + " " + hexText(address) + " " + length,
               static_cast<uint32_t>(kStepMs + (size + 1023) / 1024 * kWriteMsPerKiB));
    runChecked(console, "cmp.b " + hexText(ramAddress) + " " + hexText(address) + " " + length,
               kStepMs);
}
