// One direction of the cable (a to b, or b to a): the bytes on the line with the frames they
// were sent with, the line's timing, the receiving end's adapter and driver buffer, the faults
// asked for and what they did.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "rig/cable/adapter_latency.h"
#include "rig/cable/line_faults.h"
#include "rig/cable/line_pacer.h"
#include "rig/cable/line_queue.h"
#include "rig/cable/receiving_uart.h"

struct DirectionCounters {
    uint64_t bytes = 0;        // handed to the receiving end's pty
    uint64_t flipped = 0;      // given one flipped bit on the line
    uint64_t dropped = 0;      // lost on the line
    uint64_t noise = 0;        // noise bytes put on the line
    uint64_t garbled = 0;      // characters the receiver got wrong or not at all: frames differ
    uint64_t overrunLost = 0;  // lost for want of room at the receiver (or on the line)
    uint64_t lost = 0;         // sent towards an unplugged end
    uint64_t stalls = 0;       // times the direction was stalled
};

// What a direction returns to on `reset`: the cable's options.
struct DirectionDefaults {
    size_t lineBytes = 4096;
    size_t bufferBytes = 4096;
    bool overrun = false;
    std::chrono::milliseconds latency{0};
};

struct Direction {
    using Clock = LinePacer::Clock;

    explicit Direction(const DirectionDefaults& start) : queue(start.lineBytes), defaults(start) {
        reset(Clock::now());
    }

    // How many bytes the cable may read from the sender now, at most `most`: as many as the
    // line has room for (half that while noise is added, so the noise finds room too), or any
    // number with overrun on.
    size_t readable(size_t most) const {
        if (overrun) {
            return most;
        }
        const size_t room = noise.active() ? (queue.room() + 1) / 2 : queue.room();
        return std::min(room, most);
    }

    // Puts bytes the sender wrote with `frame` on the line, dropping or flipping them and
    // adding noise as the faults say. A byte that finds the line full is lost (only with
    // overrun on can that happen: else the cable reads no more than there is room for). A
    // noise byte is added only where it leaves room for the rest of what was read.
    void take(const uint8_t* data, size_t count, const LineSettings& frame, std::mt19937_64& random,
              Clock::time_point now) {
        if (queue.empty()) {
            pacer.idleUntil(now);
        }
        queue.sentWith(frame);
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

    // Puts what is left of a noise burst on the line, as far as there is room, in the frame
    // the sender has now.
    void addNoiseBurst(const LineSettings& frame, std::mt19937_64& random, Clock::time_point now) {
        if (noiseBurst == 0) {
            return;
        }
        if (queue.empty()) {
            pacer.idleUntil(now);
        }
        queue.sentWith(frame);
        for (; noiseBurst > 0 && queue.room() > 0; --noiseBurst) {
            pushNoise(random);
        }
    }

    // Takes `count` characters of the front frame off the line, as the receiving end's UART
    // receives them with its `receiver` frame, into its adapter.
    void carry(size_t count, const LineSettings& receiver, Clock::time_point now) {
        size_t run = 0;
        const LineSettings sender = queue.frontFrame(run);
        const bool agree = framesAgree(sender, receiver);
        if (adapter.empty()) {
            latency.startHolding(now);
        }
        queue.pop(count, [&](const uint8_t* bytes, size_t size) {
            if (agree) {
                adapter.insert(adapter.end(), bytes, bytes + size);
                return;
            }
            for (size_t i = 0; i < size; ++i) {
                std::vector<uint8_t> received;
                counters.garbled += !receiveCharacter(bytes[i], sender, receiver, received);
                adapter.insert(adapter.end(), received.begin(), received.end());
            }
        });
    }

    // Moves what the adapter hands to the host by now into the driver's buffer, which holds
    // what the program has not read (`inPty` of it already in its pty) up to its size: the
    // rest is lost.
    void release(size_t inPty, Clock::time_point now) {
        const size_t handed = latency.handed(adapter.size(), now);
        const size_t held = buffer.size() + inPty;
        const size_t kept = std::min(handed, bufferBytes > held ? bufferBytes - held : 0);
        buffer.insert(buffer.end(), adapter.begin(), adapter.begin() + static_cast<long>(kept));
        counters.overrunLost += handed - kept;
        adapter.erase(adapter.begin(), adapter.begin() + static_cast<long>(handed));
    }

    // Bytes the receiving end has got and its program has not read, `inPty` of them in its pty.
    size_t unread(size_t inPty) const { return adapter.size() + buffer.size() + inPty; }

    size_t held() const { return queue.size() + adapter.size() + buffer.size(); }

    // Everything on its way is lost, and counted as `lost`.
    void loseAll() {
        counters.lost += held();
        queue.clear();
        adapter.clear();
        buffer.clear();
    }

    // Every fault off, the line empty, the counts zero, the settings as the cable was started.
    void reset(Clock::time_point now) {
        loseAll();
        flip.clear();
        drop.clear();
        noise.clear();
        noiseBurst = 0;
        stalled = false;
        overrun = defaults.overrun;
        bufferBytes = defaults.bufferBytes;
        latency.set(defaults.latency, now);
        waitingSince.reset();
        counters = DirectionCounters();
    }

    LineQueue queue;
    std::vector<uint8_t> adapter;  // received, held by the adapter for its latency
    std::vector<uint8_t> buffer;   // handed to the host, not yet taken by the receiving pty
    LinePacer pacer;
    AdapterLatency latency;
    ByteFault flip;
    ByteFault drop;
    ByteFault noise;  // its rate only: a noise byte after a byte sent
    uint64_t noiseBurst = 0;
    DirectionDefaults defaults;
    size_t bufferBytes = 0;  // the receiving driver's buffer
    bool overrun = false;    // the line does not hold the sender back: what finds it full is lost
    bool stalled = false;
    // Unpaced: since when the line has waited for room at the receiver, if it waits.
    std::optional<Clock::time_point> waitingSince;
    Clock::time_point fedAt;  // when the receiving pty last took bytes or had none unread
    DirectionCounters counters;

  private:
    void pushNoise(std::mt19937_64& random) {
        queue.push(static_cast<uint8_t>(random()));
        ++counters.noise;
    }
};
