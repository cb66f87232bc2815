// One direction of the cable (a to b, or b to a): the bytes on their way, the line's timing,
// the faults asked for and what they did.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "rig/cable/byte_queue.h"
#include "rig/cable/line_faults.h"
#include "rig/cable/line_pacer.h"
#include "rig/cable/receiving_uart.h"

struct DirectionCounters {
    uint64_t bytes = 0;        // delivered to the receiving end
    uint64_t flipped = 0;      // given one flipped bit on the line
    uint64_t dropped = 0;      // lost on the line
    uint64_t noise = 0;        // noise bytes put on the line
    uint64_t garbled = 0;      // characters the receiver got wrong or not at all: frames differ
    uint64_t overrunLost = 0;  // lost for want of room, with overrun on
    uint64_t lost = 0;         // sent towards an unplugged end
    uint64_t stalls = 0;       // times the direction was stalled
};

struct Direction {
    Direction(size_t capacity, bool overrunMode) : queue(capacity), overrunDefault(overrunMode) {
        reset();
    }

    // How many bytes the cable may read from the sender now, at most `most`: as many as there
    // is room for (half that while noise is added, so the noise finds room too), or any
    // number with overrun on.
    size_t readable(size_t most) const {
        if (overrun) {
            return most;
        }
        const size_t room = noise.active() ? (queue.room() + 1) / 2 : queue.room();
        return std::min(room, most);
    }

    // Puts bytes the sender wrote on the line, dropping or flipping them and adding noise as
    // the faults say. A byte that finds the line's buffer full is lost (only with overrun on
    // can that happen: else the cable reads no more than there is room for). A noise byte is
    // added only where it leaves room for the rest of what was read.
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
            if (queue.room() == 0) {
                ++counters.overrunLost;
                continue;
            }
            queue.push(byte);
            if (noise.hits(random) && queue.room() > count - i - 1) {
                pushNoise(random);
            }
        }
    }

    // Puts what is left of a noise burst on the line, as far as there is room.
    void addNoiseBurst(std::mt19937_64& random, LinePacer::Clock::time_point now) {
        if (noiseBurst > 0 && queue.empty()) {
            pacer.idleUntil(now);
        }
        for (; noiseBurst > 0 && queue.room() > 0; --noiseBurst) {
            pushNoise(random);
        }
    }

    // Takes `count` characters off the line into what arrives at the receiving end, as its
    // UART receives them with the frames both ends have applied now.
    void carry(size_t count, const LineSettings& sender, const LineSettings& receiver) {
        const bool agree = framesAgree(sender, receiver);
        while (count > 0) {
            size_t run = 0;
            const uint8_t* bytes = queue.front(run);
            run = std::min(run, count);
            if (agree) {
                arriving.insert(arriving.end(), bytes, bytes + run);
            } else {
                for (size_t i = 0; i < run; ++i) {
                    counters.garbled += !receiveCharacter(bytes[i], sender, receiver, arriving);
                }
            }
            queue.pop(run);
            count -= run;
        }
    }

    size_t held() const { return queue.size() + arriving.size(); }

    // Everything on its way is lost, and counted as `lost`.
    void loseAll() {
        counters.lost += held();
        queue.clear();
        arriving.clear();
    }

    // Every fault off, the line empty, the counts zero, overrun as the cable was started.
    void reset() {
        queue.clear();
        arriving.clear();
        flip.clear();
        drop.clear();
        noise.clear();
        noiseBurst = 0;
        stalled = blocked = false;
        overrun = overrunDefault;
        counters = DirectionCounters();
    }

    ByteQueue queue;
    std::vector<uint8_t> arriving;  // received, not yet taken by the receiving end's pty
    LinePacer pacer;
    ByteFault flip;
    ByteFault drop;
    ByteFault noise;  // its rate only: a noise byte after a byte sent
    uint64_t noiseBurst = 0;
    bool overrunDefault;
    bool overrun = false;  // no backpressure: what finds no room is lost
    bool stalled = false;
    bool blocked = false;  // the receiving pty takes no more for now
    DirectionCounters counters;

  private:
    void pushNoise(std::mt19937_64& random) {
        queue.push(static_cast<uint8_t>(random()));
        ++counters.noise;
    }
};
