#include "host/uartlink/image/file_image_reader.h"

#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/numbers.h"

namespace {

const char kFormatKey[] = "format";
const char kBinAddressKey[] = "bin-address";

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
        binAddress_ = addressFromText(cli.GetOptionValue(kBinAddressKey));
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
    if (binAddress_ && format != ImageFormat::kBinary) {
        throw ToolFailure(kExitUsage, "-bin-address places a raw binary, and " + path + " is " +
                                          formatTitle(format) +
                                          " with addresses of its own (-format bin takes it "
                                          "as raw bytes)");
    }
    try {
        MemoryImage image = decodeImage(bytes, format, binAddress_.value_or(rawAddress), path);
        image.ownAddresses = format == ImageFormat::kBinary ? "" : formatTitle(format);
        return image;
    } catch (const ToolFailure& failure) {
        if (format_ || format == ImageFormat::kBinary) {
            throw;
        }
        throw ToolFailure(failure.code(), std::string(failure.what()) + " (read as " +
                                              formatTitle(format) +
                                              " by its content; -format bin takes it as raw "
                                              "bytes)");
    }
}
