// The simulated target's side of the frame protocol: it answers pings, takes an image frame by
// frame and reports its digest, and can be told to spoil frames to show the host's retries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig/linktarget/target_frames.h"

// Faults to inject, counted over the data frames that arrive (resent ones included); 0 is off.
struct Faults {
    unsigned corruptEvery = 0;  // flip a bit of every Nth data frame, so its CRC fails (NAK)
    unsigned dropEvery = 0;     // ignore every Nth data frame: no answer at all
    unsigned vanishAfter = 0;   // leave the line when the Nth data frame arrives
    unsigned slowEvery = 0;     // answer every Nth data frame only after kSlowAnswerMs
};

// Faults in what the target keeps, counted over the data frames it stores (repeats not
// counted): the Nth is ACKed as usual but stored changed, so only the final report can show
// it; 0 is off.
struct StoredFaults {
    unsigned flipAt = 0;      // its first byte inverted
    unsigned shortAt = 0;     // its last byte left out
    unsigned sameCrc8At = 0;  // its first two bytes changed so the image keeps its CRC-8
};

// Longer than the host waits for an answer, so the host sends the frame again and meets the
// late answer after it.
constexpr int kSlowAnswerMs = 700;

class TargetSession {
  public:
    // `copyPath`: where the received image is written when the transfer ends (empty: nowhere).
    TargetSession(Faults faults, StoredFaults storedFaults, std::string copyPath);

    // Takes one whole frame as it came off the line and answers the bytes of the reply, or
    // nothing when the frame is to go unanswered.
    std::vector<uint8_t> receive(std::vector<uint8_t> bytes);

    // Whether the target is to leave the line now.
    bool vanished() const { return vanished_; }

  private:
    using Frame = TargetFrames::Frame;

    bool spoil(std::vector<uint8_t>& bytes);
    void alter(std::vector<uint8_t>& stored);
    Frame answer(const Frame& frame);
    Frame start(const Frame& frame);
    Frame data(const Frame& frame);
    Frame end(const Frame& frame);
    void finishImage();
    bool writeCopy() const;

    Faults faults_;
    StoredFaults storedFaults_;
    std::string copyPath_;
    unsigned dataFrames_ = 0;
    unsigned storedFrames_ = 0;
    bool vanished_ = false;
    bool started_ = false;
    bool finished_ = false;
    uint8_t lastSequence_ = 0;
    uint32_t expectedLength_ = 0;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> digest_;
};
