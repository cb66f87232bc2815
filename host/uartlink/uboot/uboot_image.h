// U-Boot's own image formats as uartlink reads them before a bootm: the legacy uImage header
// (mkimage's 64 bytes: name, load address, entry point, type; its CRC checked), and the FIT's
// flattened device tree magic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LegacyImage {
    std::string name;
    uint32_t load = 0;  // where bootm puts the data
    uint32_t entry = 0;
    uint32_t dataSize = 0;
    uint8_t type = 0;  // 1 standalone program, 2 kernel, ...
    bool standalone() const { return type == 1; }
};

constexpr uint32_t kLegacyHeaderSize = 64;

// The header of a legacy uImage; none when `bytes` do not begin with its magic. Throws
// ToolFailure (image) for a header whose CRC differs, or whose data runs past the file.
std::optional<LegacyImage> legacyImageOf(const std::vector<uint8_t>& bytes,
                                         const std::string& path);
// The file is a FIT (a flattened device tree: its magic 0xd00dfeed).
bool isFit(const std::vector<uint8_t>& bytes);
