#include "rig/stm32sim/chip_model.h"

#include <numeric>

namespace {

constexpr uint32_t KiB = 1024;

std::vector<uint32_t> repeat(uint32_t count, uint32_t value) {
    return std::vector<uint32_t>(count, value);
}

std::vector<uint32_t> join(std::vector<uint32_t> first, const std::vector<uint32_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// STM32F405/407 (RM0090): sectors 0-3 of 16 KiB, 4 of 64 KiB, 5-11 of 128 KiB; erase times at
// x8 parallelism (1.8-2.1 V, the worst), DS8626: 800 ms, 2.4 s and 4 s at most, 32 s for all.
const std::vector<uint32_t> kF4Sectors =
    join(join(repeat(4, 16 * KiB), {64 * KiB}), repeat(7, 128 * KiB));
const std::vector<uint32_t> kF4SectorMs = join(join(repeat(4, 800), {2400}), repeat(7, 4000));

const std::vector<ChipModel>& models() {
    static const std::vector<ChipModel> all = {
        // STM32F103x8/xB (RM0008, DS5319): 1 KiB pages; page and mass erase at most 40 ms,
        // a half-word programmed in at most 70 us. Flash size at 0x1FFFF7E0.
        {"f1", "STM32F103 medium-density", 0x410, 0x22, 0x43, repeat(128, KiB), 20 * KiB, 0x200,
         0x1FFFF000, 0x800, 0x1FFFF800, 0, 0xA5, 0x1FFFF7E0, repeat(128, 40), 40, 2, 70},
        // STM32F103xC/xD/xE (RM0008, DS5792): 2 KiB pages, the same times.
        {"f1hd", "STM32F103 high-density", 0x414, 0x22, 0x43, repeat(256, 2 * KiB), 64 * KiB, 0x200,
         0x1FFFF000, 0x800, 0x1FFFF800, 0, 0xA5, 0x1FFFF7E0, repeat(256, 40), 40, 2, 70},
        // STM32F405/407: a word (x32) programmed in at most 100 us; RDP the option bytes'
        // second byte, 0xAA when off. Flash size at 0x1FFF7A22.
        {"f4", "STM32F405/407", 0x413, 0x31, 0x44, kF4Sectors, 128 * KiB, 0x2000, 0x1FFF0000,
         0x7800, 0x1FFFC000, 1, 0xAA, 0x1FFF7A22, kF4SectorMs, 32000, 4, 100},
        // STM32G07x/08x (RM0444, DS12232): 2 KiB pages, page and mass erase at most 40 ms, a
        // double word programmed in at most 125 us; RDP the first byte of FLASH_OPTR, 0xAA
        // when off. Flash size at 0x1FFF75E0.
        {"g0", "STM32G07x/08x", 0x460, 0xB3, 0x44, repeat(64, 2 * KiB), 36 * KiB, 0x2000,
         0x1FFF0000, 0x7000, 0x1FFF7800, 0, 0xAA, 0x1FFF75E0, repeat(64, 40), 40, 8, 125},
    };
    return all;
}

}  // namespace

uint32_t ChipModel::flashSize() const {
    return std::accumulate(pageSizes.begin(), pageSizes.end(), uint32_t{0});
}

uint32_t ChipModel::pageStart(uint32_t page) const {
    return std::accumulate(pageSizes.begin(), pageSizes.begin() + page, uint32_t{0});
}

const ChipModel* findModel(const std::string& key) {
    for (const ChipModel& model : models()) {
        if (model.key == key) {
            return &model;
        }
    }
    return nullptr;
}

std::string modelKeys() {
    std::string keys;
    for (const ChipModel& model : models()) {
        keys += (keys.empty() ? "" : "|") + model.key;
    }
    return keys;
}
