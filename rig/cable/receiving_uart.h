// What the receiving end's UART makes of a character sent with another frame: the sender's
// waveform (start bit, 8 data bits, the parity bit when parity is on, stop bits, then an idle
// line) sampled at the receiver's rate, in the middle of each of its bits, from each falling
// edge it takes for a start bit. The receiver checks its parity and only its first stop bit,
// and hands on what it got as the Linux line discipline does with the errors it flags.
#pragma once

#include <cstdint>
#include <vector>

#include "rig/cable/line_settings.h"

// Whether a character leaves the sender's end and reaches the receiver's unchanged: the same
// rate and the same parity (stop bits alone differ harmlessly, since a receiver checks only
// the first).
bool framesAgree(const LineSettings& sender, const LineSettings& receiver);

// Appends to `received` the bytes the receiving program reads for the one character `byte`
// sent alone on the line; answers whether they are exactly that byte.
bool receiveCharacter(uint8_t byte, const LineSettings& sender, const LineSettings& receiver,
                      std::vector<uint8_t>& received);
