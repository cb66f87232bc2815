// The XMODEM/YMODEM line's guard: what the far end hears when this side fails mid-transfer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/uartlink/failure.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/modem/modem_line.h"
#include "tests/support/bare_port.h"

namespace {

// A port that takes every write and keeps what was written.
class RecordingPort : public BarePort {
  public:
    bool Write(unsigned char const* data, uint32_t size, unsigned int* sent) const override {
        written.insert(written.end(), data, data + size);
        *sent = size;
        return true;
    }
    mutable std::vector<uint8_t> written;
};

// Whatever fails during a transfer on this side, the far end hears CAN CAN first; not when
// the line is gone or the far end cancelled.
TEST(ModemLine, EveryFailureOnThisSideSendsCanCanFirst) {
    const std::vector<uint8_t> canCan = {0x18, 0x18};
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }},
        {"filesystem_error",
         [] {
             throw std::filesystem::filesystem_error("x",
                                                     std::make_error_code(std::errc::io_error));
         }},
        {"file refused", [] { throw ToolFailure(kExitImage, "refused"); }},
        {"line gone", [] { throw ToolFailure(kExitLine, "the line is gone"); }},
        {"cancelled", [] { throw ToolFailure(kExitCancelled, "the far end cancelled"); }},
    };
    for (const auto& [what, failure] : failures) {
        SCOPED_TRACE(what);
        RecordingPort port;
        LineIo io(port);
        ModemLine line(io, [] { return false; });
        bool rethrown = false;
        try {
            line.guard(failure);
        } catch (...) {
            rethrown = true;
        }
        EXPECT_TRUE(rethrown);
        const bool quiet = std::string(what) == "line gone" || std::string(what) == "cancelled";
        EXPECT_EQ(port.written, quiet ? std::vector<uint8_t>{} : canCan);
    }
}

}  // namespace
