// What uartlink reads from U-Boot's answers: the size a load reports, a crc32, a program's rc,
// a command's status, an environment variable, the RAM banks of bdinfo and the flash sectors of
// flinfo. Each is a scan of lines (the console keeps them cut to a bound) with no regular
// expression and no number conversion that can throw: a number past 64 bits, or an answer that
// contradicts itself, is a BadAnswer that names the line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace UbootAnswers {

// An answer uartlink cannot take: what was wrong with it, for the failure's line.
class BadAnswer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// [start, start + size): a bank of RAM, a reserved area or a flash sector.
struct Area {
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t end() const { return start + size; }
    bool operator==(const Area& other) const { return start == other.start && size == other.size; }
};

struct FlashBank {
    std::vector<Area> sectors;   // in address order; each ends where the next starts
    std::vector<bool> readOnly;  // per sector: flinfo marks it RO
};

// The lines of `text`, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// A number in `base` (10 or 16) of `digits` alone; none for an empty or foreign digit. Throws
// BadAnswer, quoting `line`, for a value past 64 bits.
std::optional<uint64_t> numberOf(const std::string& digits, int base, const std::string& line);

// "## Total Size      = 0x00000400 = 1024 Bytes" (the loads); throws when the two disagree.
std::optional<uint64_t> totalSize(const std::string& text);
// "crc32 for 80200000 ... 802003ff ==> 1c2b3a4d".
std::optional<uint32_t> crc32Of(const std::string& text);
// "## Application terminated, rc = 0x7".
std::optional<uint64_t> applicationRc(const std::string& text);
// "NAME=VALUE" (printenv NAME, or an echo of it): the value as a number, hex after 0x.
std::optional<uint64_t> variable(const std::string& text, const std::string& name);
// bdinfo's "DRAM bank = N" / "-> start = 0x..." / "-> size = 0x..." groups, empty banks left
// out.
std::vector<Area> dramBanks(const std::string& text);
// bdinfo's lmb lines " reserved[N]\t[0xSTART-0xLAST], ..."
std::vector<Area> reservedAreas(const std::string& text);
// flinfo's banks: "Bank # N: ... Size: M MB in K Sectors", then "Sector Start Addresses:" and
// the addresses, each followed by "RO" when protected. Throws for sectors out of order or a
// count that is not the one announced.
std::vector<FlashBank> flashBanks(const std::string& text);
// U-Boot's start-up banner ("U-Boot 2023.01 (...)", "U-Boot SPL 2023.01 ...") after an empty
// line: the board has reset.
bool isResetBanner(const std::string& previousLine, const std::string& line);

}  // namespace UbootAnswers
