#include "host/uartlink/image/file_image_reader.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"

namespace {

const char kFormatKey[] = "format";
const char kBinAddressKey[] = "bin-address";

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A 32-bit address written in decimal or as 0x and hex digits; none for anything else.
std::optional<uint32_t> addressOf(const std::string& text) {
    // The size must exceed 2, so a bare "0x" counts as decimal and is refused at its 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c, hex);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Tested after each digit, so value is below 2^32 before the next multiplication and the
        // 64-bit sum cannot wrap, however long the text is. 4294967296 is refused at its last
        // digit.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<OptionSpec> FileImageReader::options() const {
    return {{kFormatKey, true, "bin|hex|srec|elf",
             "reads FILE as raw bytes (bin), Intel HEX (hex), S-records (srec) or ELF (elf); "
             "by default as its content says"},
            {kBinAddressKey, true, "ADDRESS",
             "where a raw binary goes (default 0x08000000 for -stm32, the -addr of -uboot)"}};
}

void FileImageReader::prepare(ICliParser& cli) {
    if (cli.IsOptionSet(kFormatKey)) {
        format_ = formatOfKey(cli.GetOptionValue(kFormatKey));
        if (!format_) {
            throw ToolFailure(kExitUsage, "-format takes bin, hex, srec or elf, not \"" +
                                              cli.GetOptionValue(kFormatKey) + "\"");
        }
    }
    if (cli.IsOptionSet(kBinAddressKey)) {
        binAddress_ = addressOf(cli.GetOptionValue(kBinAddressKey));
        if (!binAddress_) {
            throw ToolFailure(kExitUsage,
                              "-bin-address takes an address of 32 bits, e.g. 0x08004000, not \"" +
                                  cli.GetOptionValue(kBinAddressKey) + "\"");
        }
    }
}

MemoryImage FileImageReader::read(const std::string& path, uint32_t rawAddress) const {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    const ImageFormat format = format_.value_or(detectFormat(bytes));
    // Tests the settled format, not the detected one, so -format bin with -bin-address also
    // accepts a file that looks like ELF.
    if (binAddress_ && format != ImageFormat::kBinary) {
        throw ToolFailure(kExitUsage, "-bin-address places a raw binary, and " + path + " is " +
                                          formatTitle(format) +
                                          " with addresses of its own (-format bin takes it "
                                          "as raw bytes)");
    }
    try {
        return decodeImage(bytes, format, binAddress_.value_or(rawAddress), path);
    } catch (const ToolFailure& failure) {
        // The hint only helps when the format was guessed and was not already raw.
        if (format_ || format == ImageFormat::kBinary) {
            throw;
        }
        throw ToolFailure(failure.code(), std::string(failure.what()) + " (read as " +
                                              formatTitle(format) +
                                              " by its content; -format bin takes it as raw "
                                              "bytes)");
    }
}
