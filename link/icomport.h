// The host's serial port: a link driver with line settings and the user's baud rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sblexceptions.h"
#include "common/utils.h"
#include "link/linkdriver.h"

class IComPort : public ILinkDriver {
  public:
    // One serial adapter of the machine.
    struct adapter_props_t {
        std::string description;  // friendly name without its port part
        std::string port;         // e.g. COM3
    };

    // Stores the name upper-cased.
    void SetName(std::string text) override;

    // The first comma-separated field is a baud rate ("115k", "460.8K", "1M", ...), mapped onto
    // a supported rate; the whole text is stored. Throws SblException(SBL_INVALID_ARGUMENT) and
    // stores nothing when the field holds no number or an unsupported rate.
    void SetOptions(std::string text) override {
        if (!text.empty()) {
            std::string rateField = SBL::SplitParams(text, 1, ',')[0];
            unsigned int requested = 0;
            if (SBL::ParseKiloMegaString(rateField, requested)) {
                throw SblException(SBL_INVALID_ARGUMENT);
            }
            SetUserBaudrate(FixBaudrate(requested));
        }
        ILinkDriver::SetOptions(std::move(text));
    }

    virtual bool SetBaudRate(uint32_t rate) const = 0;
    virtual bool SetMode(uint32_t byteSize, uint32_t parity, uint32_t stopBits) const = 0;
    virtual bool IsLowLatency() const = 0;
    virtual uint32_t GetUserBaudrate() const { return userBaudrate; }
    virtual uint32_t SetUserBaudrate(uint32_t rate) {
        userBaudrate = rate;
        return userBaudrate;
    }

    // Maps a requested rate onto 115200, 460800 or 921600; anything else is refused.
    virtual uint32_t FixBaudrate(uint32_t rate) {
        switch (rate) {
            case 115000:
            case 115200:
                return 115200;
            case 460000:
            case 460800:
            case 500000:
                return 460800;
            case 921600:
            case 1000000:
                return 921600;
            default:
                throw SblException(SBL_INVALID_ARGUMENT);
        }
    }

    uint32_t userBaudrate = 0;
};
