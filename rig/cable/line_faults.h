// The faults the cable puts on one direction of its line when told: bytes that lose their
// way (dropped) or arrive with one bit flipped, at a rate per byte or in a burst of the next N.
#pragma once

#include <cstdint>
#include <random>

class ByteFault {
  public:
    void setRate(double rate) {
        rate_ = rate;
        burst_ = 0;
    }
    void setBurst(uint64_t count) {
        burst_ = count;
        rate_ = 0;
    }
    void clear() { setRate(0); }
    bool active() const { return rate_ > 0 || burst_ > 0; }

    // Whether the next byte is hit.
    bool hits(std::mt19937_64& random) {
        if (burst_ > 0) {
            --burst_;
            return true;
        }
        return rate_ > 0 && std::uniform_real_distribution<double>(0, 1)(random) < rate_;
    }

  private:
    double rate_ = 0;
    uint64_t burst_ = 0;
};
