/*
 * Gathers the data pieces of one file in the order they are read, then turns them into sorted
 * ranges that do not overlap. place checks and copies each piece and numbers it; build sorts the
 * pieces by address, joins those that touch, and uses the numbers to tell which of two overlapping
 * pieces came later. build uses the pieces up, so a second call without new ones fails as empty.
 */
#include "host/uartlink/image/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/uartlink/failure.h"

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// The end is inclusive: 0x100 bytes at 0x08000000 show as 0x08000000-0x080000FF. A size of 0 would
// not work, and place keeps such pieces out.
std::string span(uint64_t address, uint64_t size) {
    return hexAddress(address) + "-" + hexAddress(address + size - 1);
}

}  // namespace

void failImage(const std::string& file, const std::string& where, const std::string& what) {
    throw ToolFailure(kExitImage, file + (where.empty() ? "" : " " + where) + ": " + what);
}

std::string hexAddress(uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

void ImageBuilder::place(uint64_t address, const uint8_t* data, size_t size,
                         const std::string& where) {
    if (size == 0) {
        return;
    }
    // Subtracting avoids a sum that could wrap, and the first test keeps the difference above 0.
    // At 0xFFFFFF00, 0x100 bytes still fit and 0x101 do not.
    if (address >= kAddressSpace || size > kAddressSpace - address) {
        failImage(file_, where,
                  "its " + std::to_string(size) + " bytes at " + hexAddress(address) +
                      " reach beyond the 32-bit address space");
    }
    pieces_.push_back({static_cast<uint32_t>(address), size,
                       std::vector<uint8_t>(data, data + size), where, pieces_.size()});
}

MemoryImage ImageBuilder::build(std::optional<uint32_t> entry) {
    if (pieces_.empty()) {
        failImage(file_, "", "the image is empty: the file places no data");
    }
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    MemoryImage image;
    image.entry = entry;
    const Piece* reaching = nullptr;  // the piece that ends the last range
    for (Piece& piece : pieces_) {
        MemoryRange* last = image.ranges.empty() ? nullptr : &image.ranges.back();
        // The last range is enough to compare with: by address order, it reaches the furthest so
        // far.
        if (last && piece.address < last->end()) {
            const Piece& later = piece.order > reaching->order ? piece : *reaching;
            const Piece& earlier = piece.order > reaching->order ? *reaching : piece;
            failImage(file_, later.where,
                      "its data at " + span(later.address, later.size) + " overlaps the data at " +
                          span(earlier.address, earlier.size) + " of " + earlier.where);
        }
        if (last && piece.address == last->end()) {
            last->bytes.insert(last->bytes.end(), piece.bytes.begin(), piece.bytes.end());
        } else {
            // This empties piece.bytes, so the overlap message takes its lengths from Piece::size.
            image.ranges.push_back({piece.address, std::move(piece.bytes)});
        }
        reaching = &piece;
    }
    pieces_.clear();
    return image;
}
