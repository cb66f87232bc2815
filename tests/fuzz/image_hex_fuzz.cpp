// The Intel HEX reader on any bytes: see image_round_trip.h for what holds of each input.
#include "host/uartlink/image/intel_hex.h"
#include "tests/fuzz/image_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkImageRoundTrip(data, size, readIntelHex);
    return 0;
}
