#include "host/uartlink/image/image_builder.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "host/uartlink/failure.h"

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

std::string span(uint64_t address, uint64_t size) {
    return hexText(address) + "-" + hexText(address + size - 1);
}

}  // namespace

void failImage(const std::string& file, const std::string& where, const std::string& what) {
    throw ToolFailure(kExitImage, file + (where.empty() ? "" : " " + where) + ": " + what);
}

void ImageBuilder::place(uint64_t address, const uint8_t* data, size_t size,
                         const std::string& where) {
    if (size == 0) {
        return;
    }
    if (address >= kAddressSpace || size > kAddressSpace - address) {
        failImage(file_, where,
                  "its " + std::to_string(size) + " bytes at " + hexText(address) +
                      " reach beyond the 32-bit address space");
    }
    refuseOverlap(static_cast<uint32_t>(address), size, where);
    byAddress_[static_cast<uint32_t>(address)] = pieces_.size();
    pieces_.push_back(
        {static_cast<uint32_t>(address), size, std::vector<uint8_t>(data, data + size), where});
}

// The pieces placed so far overlap none of each other: only the last that begins at or before
// `address` and the first after it can overlap the new one. Checked before its bytes are
// copied, so that a file placing the same bytes many times fails here, not out of memory.
void ImageBuilder::refuseOverlap(uint32_t address, size_t size, const std::string& where) const {
    const uint64_t end = uint64_t{address} + size;
    auto next = byAddress_.upper_bound(address);
    const Piece* overlapped = nullptr;
    if (next != byAddress_.end() && next->first < end) {
        overlapped = &pieces_[next->second];
    }
    if (next != byAddress_.begin()) {
        const Piece& before = pieces_[std::prev(next)->second];
        if (uint64_t{before.address} + before.size > address) {
            overlapped = &before;
        }
    }
    if (overlapped) {
        failImage(file_, where,
                  "its data at " + span(address, size) + " overlaps the data at " +
                      span(overlapped->address, overlapped->size) + " of " + overlapped->where);
    }
}

MemoryImage ImageBuilder::build(std::optional<uint32_t> entry) {
    if (pieces_.empty()) {
        failImage(file_, "", "the image is empty: the file places no data");
    }
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    MemoryImage image;
    image.entry = entry;
    for (Piece& piece : pieces_) {
        MemoryRange* last = image.ranges.empty() ? nullptr : &image.ranges.back();
        if (last && piece.address == last->end()) {
            last->bytes.insert(last->bytes.end(), piece.bytes.begin(), piece.bytes.end());
        } else {
            image.ranges.push_back({piece.address, std::move(piece.bytes)});
        }
    }
    pieces_.clear();
    byAddress_.clear();
    return image;
}
