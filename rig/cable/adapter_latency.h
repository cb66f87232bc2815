// A USB-serial adapter's latency timer on the receiving end of one direction. The adapter
// hands what its UART received to the host in USB packets: a full packet at once, a part of
// one only when its latency timer runs out. The timer starts again whenever a packet goes to
// the host (also the status-only packet the adapter sends at each tick of an idle line), so a
// lone byte waits up to the latency, and a stream loses nothing but the wait of its tail.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

class AdapterLatency {
  public:
    using Clock = std::chrono::steady_clock;

    // The payload of a full-speed USB packet of the common converters: 64 bytes less the two
    // status bytes each packet starts with.
    static constexpr size_t kPacketBytes = 62;

    void set(std::chrono::milliseconds latency, Clock::time_point now) {
        latency_ = latency;
        lastPacket_ = now;
    }
    std::chrono::milliseconds latency() const { return latency_; }

    // Bytes reach an adapter that held none: the ticks of the idle line before them have
    // passed, and the next one hands them on.
    void startHolding(Clock::time_point now) {
        if (latency_.count() > 0 && now >= lastPacket_) {
            lastPacket_ += latency_ * ((now - lastPacket_) / latency_);
        }
    }

    // How many of the `held` bytes (the oldest first) the adapter has handed to the host by
    // `now`: all of them when its timer has ticked since the last packet, else its full
    // packets.
    size_t handed(size_t held, Clock::time_point now) {
        if (latency_.count() == 0) {
            return held;
        }
        if (now >= lastPacket_ + latency_) {
            lastPacket_ += latency_ * ((now - lastPacket_) / latency_);
            return held;
        }
        const size_t packets = held / kPacketBytes * kPacketBytes;
        if (packets > 0) {
            lastPacket_ = now;
        }
        return packets;
    }

    // When the adapter next hands some of `held` bytes on (a part packet waits for the tick).
    Clock::time_point next(size_t held, Clock::time_point now) const {
        if (latency_.count() == 0 || held >= kPacketBytes) {
            return now;
        }
        return std::max(now, lastPacket_ + latency_);
    }

  private:
    std::chrono::milliseconds latency_{0};
    Clock::time_point lastPacket_;
};
