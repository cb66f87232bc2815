// The reading of U-Boot's answers: any text, as the console keeps it, through every scan. A scan
// answers or throws BadAnswer, nothing else; what it answers holds together (the banks, areas
// and sectors it finds end past their start, sectors follow each other), and a bdinfo written
// back from the banks found reads back the same.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/uartlink/uboot/uboot_answers.h"

using namespace UbootAnswers;

namespace {

void require(bool property) {
    if (!property) {
        std::abort();
    }
}

template <typename Scan>
void scan(Scan run) {
    try {
        run();
    } catch (const BadAnswer&) {
    }
}

std::string bdinfoOf(const std::vector<Area>& banks) {
    std::string text;
    char line[128];
    for (size_t i = 0; i < banks.size(); ++i) {
        std::snprintf(line, sizeof line,
                      "DRAM bank   = 0x%016zx\r\n-> start    = 0x%016" PRIx64
                      "\r\n-> size     = 0x%016" PRIx64 "\r\n",
                      i, banks[i].start, banks[i].size);
        text += line;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    scan([&] { totalSize(text); });
    scan([&] { crc32Of(text); });
    scan([&] { applicationRc(text); });
    scan([&] { variable(text, "loadaddr"); });
    scan([&] {
        const std::vector<Area> banks = dramBanks(text);
        for (const Area& bank : banks) {
            require(bank.size != 0 && bank.end() > bank.start);
        }
        require(dramBanks(bdinfoOf(banks)) == banks);
    });
    scan([&] {
        for (const Area& area : reservedAreas(text)) {
            require(area.size != 0 && area.end() > area.start);
        }
    });
    scan([&] {
        for (const FlashBank& bank : flashBanks(text)) {
            require(bank.readOnly.size() == bank.sectors.size());
            for (size_t i = 0; i < bank.sectors.size(); ++i) {
                require(bank.sectors[i].size != 0);
                require(i == 0 || bank.sectors[i].start == bank.sectors[i - 1].end());
            }
        }
    });
    const std::vector<std::string> lines = linesOf(text);
    for (size_t i = 1; i < lines.size(); ++i) {
        isResetBanner(lines[i - 1], lines[i]);
    }
    return 0;
}
