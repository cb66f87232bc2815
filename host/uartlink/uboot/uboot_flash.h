// Writing an image held in U-Boot's RAM into its flash: the sectors it covers, as flinfo lists
// them, unprotected, erased (exactly those), written by cp.b and compared by cmp.b.
#pragma once

#include <cstdint>
#include <vector>

#include "host/uartlink/uboot/uboot_answers.h"
#include "host/uartlink/uboot/uboot_console.h"

struct FlashPlan {
    size_t bank = 0;  // flinfo's "Bank # bank+1"
    size_t firstSector = 0;
    size_t lastSector = 0;       // both indices in the bank
    UbootAnswers::Area sectors;  // what they cover
};

// The sectors that `size` bytes at `address` cover. Throws ToolFailure (image) for an address in
// no bank, and for an image that runs past its bank's end, naming the flash.
FlashPlan planFlash(const std::vector<UbootAnswers::FlashBank>& banks, uint64_t address,
                    uint64_t size);

// Unprotects and erases the plan's sectors, copies `size` bytes from `ramAddress` to `address`
// and compares them (cmp.b). Throws ToolFailure (target) with U-Boot's own words when a step
// fails.
void writeFlash(UbootConsole& console, const FlashPlan& plan, uint64_t ramAddress, uint64_t address,
                uint64_t size);
