// uartlink's side of the frame protocol over the plug-in's serial port: each frame is sent and
// its ACK awaited, a NAKed or unanswered frame is sent again a bounded number of times, and each
// wait for an answer ends at its deadline whatever the line brings. A port that fails (the adapter
// pulled, the line hung up) ends the exchange at once as the line gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "host/uartlink/frame/image_digest.h"
#include "host/uartlink/frame/link_protocol.h"
#include "host/uartlink/line_io.h"
#include "link/icomport.h"

class TargetClient {
  public:
    // `replyTimeoutMs` is how long one attempt waits for its answer, besides the line time of
    // the request and the answer; the wait ends then whatever the line brings.
    TargetClient(IComPort& port, uint32_t replyTimeoutMs, unsigned maxAttempts);

    // The frames sent again so far, those the target refused (NAK) and those left unanswered.
    struct Resends {
        unsigned refused = 0;
        unsigned unanswered = 0;
        unsigned total() const { return refused + unanswered; }
    };

    // Answers the target's identity text. Throws ToolFailure (target) when it does not answer,
    // (line gone) when the port fails.
    std::string ping();

    // Sends the image and answers what the target reports to have received; `progress` hears
    // the count of bytes acknowledged so far. Throws ToolFailure (target) when a frame is not
    // acknowledged after the bounded attempts, or the report is malformed; (line gone) when the
    // port fails; (cancelled) when `interrupted` answers true, which it is asked between two
    // frames, never inside an exchange.
    ImageDigest load(const uint8_t* image, uint32_t size,
                     const std::function<void(uint32_t)>& progress,
                     const std::function<bool()>& interrupted);

    const Resends& resends() const { return resends_; }

  private:
    enum class Reply { kAck, kNak, kSilent };
    using Clock = LineIo::Clock;

    LinkProtocol::Frame exchange(const LinkProtocol::Frame& request, const std::string& what);
    Reply awaitReply(uint8_t sequence, size_t requestSize, LinkProtocol::Frame& reply);
    bool readFrame(LinkProtocol::Frame& frame, Clock::time_point deadline);
    bool readExact(uint8_t* data, uint32_t size, Clock::time_point deadline);

    LineIo line_;
    uint32_t replyTimeoutMs_;
    unsigned maxAttempts_;
    Resends resends_;
};
