// IComPort::SetOptions on any text, from a port holding earlier values.
//
// Properties: a refusal is an SblException (that exact type) with code 1 that leaves userBaudrate
// and options as they were; an accepted non-empty text sets one of 115200, 460800, 921600 and is
// stored whole; the empty text empties options and keeps the rate; and the outcome depends on the
// rate field (the text before the first comma) alone, an empty field being refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>

#include "common/sblexceptions.h"
#include "tests/support/bare_port.h"

namespace {

constexpr uint32_t kEarlierRate = 4242;
const char* const kEarlierOptions = "earlier,options";

void Require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

// The rate SetOptions sets, or nothing when it refuses the text.
std::optional<uint32_t> Apply(const std::string& text, BarePort& port) {
    port.SetUserBaudrate(kEarlierRate);
    port.ILinkDriver::SetOptions(kEarlierOptions);
    try {
        port.SetOptions(text);
    } catch (SblException& refusal) {
        Require(typeid(refusal) == typeid(SblException));
        Require(refusal.GetLastErrorCode() == SBL_INVALID_ARGUMENT);
        Require(port.GetUserBaudrate() == kEarlierRate);
        Require(port.GetOptions() == kEarlierOptions);
        return std::nullopt;
    }
    Require(port.GetOptions() == text);
    return port.GetUserBaudrate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BarePort port;
    const std::optional<uint32_t> rate = Apply(text, port);
    if (text.empty()) {
        Require(rate == kEarlierRate);
        return 0;
    }
    if (rate) {
        Require(*rate == 115200 || *rate == 460800 || *rate == 921600);
    }
    const std::string rateField = text.substr(0, text.find(','));
    if (rateField.empty()) {
        Require(!rate);
    } else if (rateField != text) {
        BarePort fieldOnly;
        Require(Apply(rateField, fieldOnly) == rate);
    }
    return 0;
}
