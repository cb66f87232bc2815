#include "host/uartlink/uboot/uboot_answers.h"

#include <cstring>

namespace UbootAnswers {

namespace {

// How much of a line a message quotes.
constexpr size_t kQuoted = 60;

std::string quoted(const std::string& line) {
    std::string shown;
    for (char c : line) {
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
            shown += c;
        }
    }
    return "`" + (shown.size() > kQuoted ? shown.substr(0, kQuoted) + "..." : shown) + "`";
}

bool startsWith(const std::string& text, const char* start, size_t from = 0) {
    return text.compare(from, std::strlen(start), start) == 0;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    return at;
}

// The run of digits of `base` at `at` (after "0x" for 16), and where it ends.
std::optional<uint64_t> numberAt(const std::string& line, size_t& at, int base) {
    if (base == 16) {
        if (!startsWith(line, "0x", at) && !startsWith(line, "0X", at)) {
            return std::nullopt;
        }
        at += 2;
    }
    const size_t begin = at;
    while (at < line.size() && digitValue(line[at]) < base) {
        ++at;
    }
    return numberOf(line.substr(begin, at - begin), base, line);
}

// The number after "KEY" and an equals sign with blanks around it, in hex (0x...). KEY may
// follow other output on the line (a protocol's bytes, a program's last words).
std::optional<uint64_t> hexAfter(const std::string& line, const char* key) {
    const size_t found = line.find(key);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    size_t at = skipBlanks(line, found + std::strlen(key));
    if (at >= line.size() || line[at] != '=') {
        return std::nullopt;
    }
    at = skipBlanks(line, at + 1);
    return numberAt(line, at, 16);
}

// The words of a line, split at blanks.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    for (size_t at = skipBlanks(line, 0); at < line.size(); at = skipBlanks(line, at)) {
        const size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

// "Bank # 2: CFI conformant flash (16 x 16)  Size: 16 MB in 128 Sectors": the size and count.
bool bankHeader(const std::string& line, uint64_t& size, uint64_t& sectors) {
    const size_t sizeAt = line.find("Size: ");
    if (!startsWith(line, "Bank # ") || sizeAt == std::string::npos) {
        return false;
    }
    const std::vector<std::string> words = wordsOf(line.substr(sizeAt + 6));
    if (words.size() < 5 || words[2] != "in") {
        return false;
    }
    const std::optional<uint64_t> amount = numberOf(words[0], 10, line);
    const std::optional<uint64_t> count = numberOf(words[3], 10, line);
    const int shift = words[1] == "MB" || words[1] == "MiB"                       ? 20
                      : words[1] == "kB" || words[1] == "KB" || words[1] == "KiB" ? 10
                                                                                  : -1;
    if (!amount || !count || shift < 0 || *amount > (UINT64_MAX >> shift)) {
        return false;
    }
    size = *amount << shift;
    sectors = *count;
    return true;
}

// Sector starts to sectors: each ends where the next starts, the last at the bank's end.
FlashBank sectorsOf(const std::vector<uint64_t>& starts, std::vector<bool> readOnly,
                    uint64_t bankSize, uint64_t announced, const std::string& header) {
    if (starts.size() != announced) {
        throw BadAnswer("flinfo lists " + std::to_string(starts.size()) + " sectors for " +
                        quoted(header));
    }
    FlashBank bank;
    bank.readOnly = std::move(readOnly);
    if (starts.empty()) {
        return bank;
    }
    const uint64_t first = starts.front();
    if (first > UINT64_MAX - bankSize) {
        throw BadAnswer("flinfo's bank at " + std::to_string(first) + " ends past 64 bits");
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : first + bankSize;
        if (end <= starts[i]) {
            throw BadAnswer("flinfo's sectors are not in address order in " + quoted(header));
        }
        bank.sectors.push_back({starts[i], end - starts[i]});
    }
    return bank;
}

}  // namespace

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::optional<uint64_t> numberOf(const std::string& digits, int base, const std::string& line) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c);
        if (digit >= base) {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) {
            throw BadAnswer("a number past 64 bits in " + quoted(line));
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return value;
}

std::optional<uint64_t> totalSize(const std::string& text) {
    for (const std::string& line : linesOf(text)) {
        const std::optional<uint64_t> hex = hexAfter(line, "## Total Size");
        if (!hex) {
            continue;
        }
        const size_t equals = line.find('=', line.find("0x", line.find("## Total Size")) + 2);
        size_t at = equals == std::string::npos ? line.size() : skipBlanks(line, equals + 1);
        const std::optional<uint64_t> decimal = numberAt(line, at, 10);
        if (decimal && *decimal != *hex) {
            throw BadAnswer("two sizes in " + quoted(line));
        }
        return hex;
    }
    return std::nullopt;
}

std::optional<uint32_t> crc32Of(const std::string& text) {
    for (const std::string& line : linesOf(text)) {
        const size_t arrow = line.find("==> ");
        if (line.find("crc32 for ") == std::string::npos || arrow == std::string::npos) {
            continue;
        }
        const std::string digits = line.substr(arrow + 4, 9);
        if (digits.size() != 8) {
            throw BadAnswer("a CRC-32 that is not 8 hex digits in " + quoted(line));
        }
        const std::optional<uint64_t> crc = numberOf(digits, 16, line);
        if (!crc) {
            throw BadAnswer("a CRC-32 that is not 8 hex digits in " + quoted(line));
        }
        return static_cast<uint32_t>(*crc);
    }
    return std::nullopt;
}

std::optional<uint64_t> applicationRc(const std::string& text) {
    for (const std::string& line : linesOf(text)) {
        const char kStart[] = "## Application terminated, rc";
        if (line.find(kStart) == std::string::npos) {
            continue;
        }
        const std::optional<uint64_t> rc = hexAfter(line, kStart);
        if (!rc) {
            throw BadAnswer("no rc in " + quoted(line));
        }
        return rc;
    }
    return std::nullopt;
}

std::optional<uint64_t> variable(const std::string& text, const std::string& name) {
    for (const std::string& line : linesOf(text)) {
        if (!startsWith(line, (name + "=").c_str())) {
            continue;
        }
        const std::string value = line.substr(name.size() + 1);
        const bool hex = startsWith(value, "0x") || startsWith(value, "0X");
        const std::optional<uint64_t> number =
            numberOf(hex ? value.substr(2) : value, hex ? 16 : 10, line);
        if (!number) {
            throw BadAnswer("not a number: " + quoted(line));
        }
        return number;
    }
    return std::nullopt;
}

std::vector<Area> dramBanks(const std::string& text) {
    std::vector<Area> banks;
    bool started = false;  // a bank's start has come, its size not yet
    uint64_t start = 0;
    for (const std::string& line : linesOf(text)) {
        if (startsWith(line, "DRAM bank")) {
            started = false;
        } else if (const std::optional<uint64_t> begin = hexAfter(line, "-> start")) {
            started = true;
            start = *begin;
        } else if (const std::optional<uint64_t> size = hexAfter(line, "-> size")) {
            if (!started) {
                throw BadAnswer("a DRAM bank's size without its start: " + quoted(line));
            }
            if (start > UINT64_MAX - *size) {
                throw BadAnswer("a DRAM bank that ends past 64 bits: " + quoted(line));
            }
            if (*size != 0) {
                banks.push_back({start, *size});
            }
            started = false;
        }
    }
    return banks;
}

std::vector<Area> reservedAreas(const std::string& text) {
    std::vector<Area> areas;
    for (const std::string& line : linesOf(text)) {
        // " reserved[0]\t[0x8e731000-0x8fffffff], ...": the area's bracket after the index's.
        const size_t open = startsWith(line, " reserved[") ? line.find('[', 10) : std::string::npos;
        if (open == std::string::npos) {
            continue;
        }
        size_t at = open + 1;
        const std::optional<uint64_t> first = numberAt(line, at, 16);
        if (!first || at >= line.size() || line[at] != '-') {
            continue;
        }
        ++at;
        const std::optional<uint64_t> last = numberAt(line, at, 16);
        if (!last || *last < *first || *last == UINT64_MAX) {
            throw BadAnswer("a reserved area that makes no sense: " + quoted(line));
        }
        areas.push_back({*first, *last - *first + 1});
    }
    return areas;
}

std::vector<FlashBank> flashBanks(const std::string& text) {
    std::vector<FlashBank> banks;
    std::string header;
    uint64_t bankSize = 0;
    uint64_t announced = 0;
    bool inSectors = false;
    std::vector<uint64_t> starts;
    std::vector<bool> readOnly;
    const auto close = [&] {
        if (!header.empty()) {
            banks.push_back(sectorsOf(starts, readOnly, bankSize, announced, header));
        }
        header.clear();
        starts.clear();
        readOnly.clear();
        inSectors = false;
    };
    for (const std::string& line : linesOf(text)) {
        uint64_t size = 0;
        uint64_t count = 0;
        if (bankHeader(line, size, count)) {
            close();
            header = line;
            bankSize = size;
            announced = count;
        } else if (!header.empty() && line.find("Sector Start Addresses:") != std::string::npos) {
            inSectors = true;
        } else if (inSectors && wordsOf(line).empty()) {
            inSectors = false;  // an empty line ends the addresses
        } else if (inSectors) {
            for (const std::string& word : wordsOf(line)) {
                if (word == "RO" && !readOnly.empty()) {
                    readOnly.back() = true;
                } else if (word != "E" && word != "RO") {
                    const std::optional<uint64_t> start = numberOf(word, 16, line);
                    if (!start) {
                        throw BadAnswer("not a sector address: " + quoted(line));
                    }
                    starts.push_back(*start);
                    readOnly.push_back(false);
                }
            }
        }
    }
    close();
    return banks;
}

bool isResetBanner(const std::string& previousLine, const std::string& line) {
    const size_t version = startsWith(line, "U-Boot SPL ") ? 11
                           : startsWith(line, "U-Boot ")   ? 7
                                                           : 0;
    return version != 0 && previousLine.empty() && line.size() >= version + 7 &&
           startsWith(line, "20", version) && line[version + 4] == '.';
}

}  // namespace UbootAnswers
