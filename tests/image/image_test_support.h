// What the image tests share: the image of a fixture, the failure a read ends in, and records
// written by hand for the rows no peer writes (bad files).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/image/image_format.h"
#include "tests/image/fixtures.h"

inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The fixture read as its content says, a raw binary at 0.
inline MemoryImage imageOfFixture(const std::string& name) {
    const std::vector<uint8_t> bytes = fixtureBytes(name);
    return decodeImage(bytes, detectFormat(bytes), 0, name);
}

struct Failure {
    bool thrown = false;
    ExitCode code = kExitOk;
    std::string message;
};

inline Failure failureOf(const std::function<void()>& read) {
    Failure failure;
    try {
        read();
    } catch (const ToolFailure& thrown) {
        failure = {true, thrown.code(), thrown.what()};
    }
    return failure;
}

// A record line: `start`, then each byte as two hex digits, then LF.
inline std::string recordLine(const std::string& start, const std::vector<uint8_t>& bytes) {
    std::string text = start;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text + "\n";
}

inline unsigned sumOf(const std::vector<uint8_t>& bytes) {
    unsigned sum = 0;
    for (uint8_t byte : bytes) {
        sum += byte;
    }
    return sum;
}

// One Intel HEX record with its count and checksum, e.g. hexRecord(0x00, 0x0100, {1, 2}).
inline std::string hexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                  type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(static_cast<uint8_t>(0x100 - (sumOf(bytes) & 0xFF)));
    return recordLine(":", bytes);
}

// One S-record of type `type` ('0' to '9') with an address of `width` bytes.
inline std::string sRecord(char type, size_t width, uint32_t address,
                           const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(width + data.size() + 1)};
    for (size_t i = width; i-- > 0;) {
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(static_cast<uint8_t>(~sumOf(bytes)));
    return recordLine(std::string("S") + type, bytes);
}
