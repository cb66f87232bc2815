// The host's trace sink, as far as link drivers call it.
#pragma once

#include <cstdint>
#include <string>

class ILinkLogger {
  public:
    virtual ~ILinkLogger() = default;

    // Data moved on the link: a prefix ("st:" sent, "sr:" received) and the bytes.
    virtual void LogBytes(const std::string& prefix, unsigned char const* data, uint32_t count) = 0;
    // A settings line, without line end.
    virtual void LogMessage(const std::string& text) = 0;
};
