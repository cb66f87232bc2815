// One direction of the cable (a to b, or b to a): the bytes on their way, the line's timing,
// the faults asked for and what they did.
#pragma once

#include <cstdint>
#include <random>

#include "rig/cable/byte_queue.h"
#include "rig/cable/line_faults.h"
#include "rig/cable/line_pacer.h"

struct DirectionCounters {
    uint64_t bytes = 0;    // delivered to the receiving end
    uint64_t flipped = 0;  // given one flipped bit on the line
    uint64_t dropped = 0;  // lost on the line
    uint64_t lost = 0;     // sent towards an unplugged end
    uint64_t stalls = 0;   // times the direction was stalled
};

struct Direction {
    explicit Direction(size_t capacity) : queue(capacity) {}

    // Puts bytes the sender wrote on the line, dropping or flipping them as the faults say.
    void take(const uint8_t* data, size_t count, std::mt19937_64& random,
              LinePacer::Clock::time_point now) {
        if (queue.empty()) {
            pacer.idleUntil(now);
        }
        for (size_t i = 0; i < count; ++i) {
            if (drop.hits(random)) {
                ++counters.dropped;
                continue;
            }
            uint8_t byte = data[i];
            if (flip.hits(random)) {
                byte ^= static_cast<uint8_t>(1u << (random() % 8));
                ++counters.flipped;
            }
            queue.push(byte);
        }
    }

    // Every fault off, the line empty, the counts zero.
    void reset() {
        queue.clear();
        flip.clear();
        drop.clear();
        stalled = blocked = false;
        counters = DirectionCounters();
    }

    ByteQueue queue;
    LinePacer pacer;
    ByteFault flip;
    ByteFault drop;
    bool stalled = false;
    bool blocked = false;  // the receiving pty takes no more for now
    DirectionCounters counters;
};
