// The bytes of the STM32 system-memory bootloader's UART protocol: command codes with their
// complements, addresses and data blocks with their XOR checksums, and the chip's answers to
// Get, Get Version and Get ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/numbers.h"

namespace Stm32 {

constexpr uint8_t kSync = 0x7F;  // sent once; the chip measures the rate from it
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;

enum Command : uint8_t {
    kGet = 0x00,
    kGetVersion = 0x01,
    kGetId = 0x02,
    kReadMemory = 0x11,
    kGo = 0x21,
    kWriteMemory = 0x31,
    kErase = 0x43,
    kExtendedErase = 0x44,
    kWriteUnprotect = 0x73,
    kReadoutUnprotect = 0x92,
};

constexpr uint32_t kMaxBlock = 256;  // bytes one Read or Write Memory moves
constexpr uint32_t kWordSize = 4;    // Write Memory's alignment and length unit

using Bytes = std::vector<uint8_t>;

uint8_t xorOf(const uint8_t* data, size_t size);

// The code and its complement.
Bytes commandBytes(uint8_t code);
// Four bytes, most significant first, and their XOR.
Bytes addressBytes(uint32_t address);
// Answers the address when the five bytes carry a correct checksum.
bool parseAddress(const uint8_t* bytes, uint32_t& address);
// A Write Memory block: N-1, the N bytes (1 to 256), the XOR of N-1 and the data.
Bytes dataBlock(const uint8_t* data, size_t size);
// Read Memory's length: N-1 and its complement, for 1 to 256 bytes.
Bytes readLengthBytes(uint32_t size);

// Erase (0x43): all pages, or N-1, N one-byte page numbers and the XOR of them all.
Bytes massEraseBytes();
Bytes eraseBytes(const std::vector<uint16_t>& pages);
// Extended Erase (0x44): 0xFFFF and its checksum for all, or N-1 and N page numbers in two
// bytes each (most significant first) and the XOR of all those bytes.
Bytes extendedMassEraseBytes();
Bytes extendedEraseBytes(const std::vector<uint16_t>& pages);

// The answers that follow the ACK of a command, up to and with their closing ACK.
struct GetAnswer {
    uint8_t version = 0;  // bootloader version, e.g. 0x22 for 2.2
    Bytes commands;       // the codes the chip supports
};
struct VersionAnswer {
    uint8_t version = 0;
    uint8_t option1 = 0;
    uint8_t option2 = 0;
};

// Get: count of bytes following minus 1, version, codes, ACK.
Bytes encodeGet(const GetAnswer& answer);
// How many bytes a Get answer has in all, given its first (the count).
size_t getAnswerSize(uint8_t count);
bool parseGet(const uint8_t* bytes, size_t size, GetAnswer& answer);

// Get Version: version, two option bytes, ACK.
constexpr size_t kVersionAnswerSize = 4;
Bytes encodeVersion(const VersionAnswer& answer);
bool parseVersion(const uint8_t* bytes, size_t size, VersionAnswer& answer);

// Get ID: 1 (count minus 1), the product ID most significant byte first, ACK.
constexpr size_t kIdAnswerSize = 4;
Bytes encodeId(uint16_t productId);
bool parseId(const uint8_t* bytes, size_t size, uint16_t& productId);

// Which erase command a chip's Get answer offers: one of the two, never both.
enum class EraseKind { kNone, kErase, kExtended, kBoth };
EraseKind eraseKindOf(const GetAnswer& answer);
bool supports(const GetAnswer& answer, uint8_t code);

}  // namespace Stm32
