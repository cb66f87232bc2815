// Numbers as the messages show them in hex.
#pragma once

#include <cstdint>
#include <string>

// "0x" and `digits` upper-case hex digits at least, e.g. hexText(0x7E00, 4) is "0x7E00".
std::string hexText(uint32_t value, int digits);
