/*
 * Plays the target as a state machine over one image at a time. receive() first lets spoil() act
 * on the raw bytes of a data frame, then decodes them and passes a good frame to answer(), which
 * picks the handler for its type. Start opens a transfer, Data extends the image in sequence, and
 * End closes it and returns the digest. lastSequence_ ties them together: it tells a repeated Data
 * or End, which is ACKed without being carried out twice, from the next frame in order.
 */
#include "rig/linktarget/target_session.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

using namespace TargetFrames;

namespace {

const char kIdentity[] = "uartlink-target 1";

Frame reply(uint8_t type, uint8_t sequence, std::vector<uint8_t> data = {}) {
    return Frame{type, sequence, std::move(data)};
}

bool nth(unsigned every, unsigned count) {
    // With `every` 3 the counts 3, 6 and 9 hit. A count of 0 would hit too, so spoil() increments
    // before it asks.
    return every != 0 && count % every == 0;
}

// What a change `delta` in one byte does to the CRC-8 register once that byte has gone
// through. The register's step is linear, so the same change in the next byte cancels it.
uint8_t crc8Carry(uint8_t delta) {
    return crc8(&delta, 1, 0);
}

}  // namespace

TargetSession::TargetSession(Faults faults, StoredFaults storedFaults, std::string copyPath)
    : faults_(faults), storedFaults_(storedFaults), copyPath_(std::move(copyPath)) {}

std::vector<uint8_t> TargetSession::receive(std::vector<uint8_t> bytes) {
    // The type is read from the raw bytes, ahead of the CRC check, because the faults have to
    // strike before decoding.
    if (bytes.size() > 1 && bytes[1] == kData && !spoil(bytes)) {
        return {};
    }
    const std::optional<Frame> frame = decode(bytes);
    if (!frame) {
        std::fprintf(stderr, "target: frame %u failed its CRC, NAK\n", unsigned{bytes[2]});
        return encode(reply(kNak, bytes[2]));
    }
    return encode(answer(*frame));
}

// Applies the fault injection to an arriving data frame; false when it goes unanswered.
bool TargetSession::spoil(std::vector<uint8_t>& bytes) {
    ++dataFrames_;
    if (nth(faults_.vanishAfter, dataFrames_)) {
        std::fprintf(stderr, "target: leaving the line at data frame %u\n", dataFrames_);
        vanished_ = true;
        return false;
    }
    // A dropped frame returns before the later faults: with dropEvery 2 and corruptEvery 3, frame
    // 6 is dropped and not corrupted.
    if (nth(faults_.dropEvery, dataFrames_)) {
        std::fprintf(stderr, "target: dropping data frame %u\n", dataFrames_);
        return false;
    }
    if (nth(faults_.corruptEvery, dataFrames_)) {
        bytes[kHeaderSize] ^= 0x01;  // the first data byte, or the CRC of an empty frame
    }
    if (nth(faults_.slowEvery, dataFrames_)) {
        std::fprintf(stderr, "target: answering data frame %u late\n", dataFrames_);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSlowAnswerMs));
    }
    return true;
}

Frame TargetSession::answer(const Frame& frame) {
    switch (frame.type) {
        case kPing:
            // The end is moved back by one so that the string's closing NUL is not sent.
            return reply(kAck, frame.sequence, {std::begin(kIdentity), std::end(kIdentity) - 1});
        case kStart:
            return start(frame);
        case kData:
            return data(frame);
        case kEnd:
            return end(frame);
        default:
            return reply(kNak, frame.sequence);
    }
}

Frame TargetSession::start(const Frame& frame) {
    if (frame.data.size() != 4) {
        return reply(kNak, frame.sequence);
    }
    // A Start is taken at any moment and discards what was received so far. The fault counters are
    // not reset, so they run on across transfers.
    started_ = true;
    finished_ = false;
    lastSequence_ = frame.sequence;
    expectedLength_ = littleEndian32(frame.data.data());
    image_.clear();
    image_.reserve(expectedLength_);
    std::fprintf(stderr, "target: receiving an image of %u bytes\n", expectedLength_);
    return reply(kAck, frame.sequence);
}

Frame TargetSession::data(const Frame& frame) {
    const bool duplicate = frame.sequence == lastSequence_;  // our ACK was lost: ACK again
    // The cast makes the sequence wrap: after 255 the next frame is 0, where the plain sum would
    // be 256 and match no byte.
    const bool next = frame.sequence == static_cast<uint8_t>(lastSequence_ + 1);
    // The length limit applies to new data only, since a repeat adds nothing to the image.
    if (!started_ || finished_ || !(duplicate || next) ||
        (next && image_.size() + frame.data.size() > expectedLength_)) {
        return reply(kNak, frame.sequence);
    }
    if (next) {
        std::vector<uint8_t> stored = frame.data;
        alter(stored);
        image_.insert(image_.end(), stored.begin(), stored.end());
        lastSequence_ = frame.sequence;
    }
    return reply(kAck, frame.sequence);
}

// Applies the stored faults to the data of a frame about to be stored.
void TargetSession::alter(std::vector<uint8_t>& stored) {
    // An empty frame is counted as well, though it has no byte to change.
    ++storedFrames_;
    if (stored.empty()) {
        return;
    }
    if (storedFrames_ == storedFaults_.flipAt) {
        std::fprintf(stderr, "target: storing data frame %u with its first byte inverted\n",
                     storedFrames_);
        stored[0] ^= 0xFF;
    }
    if (storedFrames_ == storedFaults_.shortAt) {
        std::fprintf(stderr, "target: storing data frame %u without its last byte\n",
                     storedFrames_);
        stored.pop_back();
    }
    if (storedFrames_ == storedFaults_.sameCrc8At && stored.size() >= 2) {
        std::fprintf(stderr, "target: storing data frame %u changed, the image's CRC-8 kept\n",
                     storedFrames_);
        const uint8_t delta = 0x01;
        stored[0] ^= delta;
        // A change of 0x01 in the first byte leaves the register off by 0x1D, so changing the
        // second byte by 0x1D brings it back to its old value.
        stored[1] ^= crc8Carry(delta);
    }
}

Frame TargetSession::end(const Frame& frame) {
    // A host that missed the ACK sends End again; it gets the stored digest, and the image is not
    // finished a second time.
    const bool repeated = finished_ && frame.sequence == lastSequence_;
    if (!repeated) {
        if (!started_ || finished_ || frame.sequence != static_cast<uint8_t>(lastSequence_ + 1)) {
            return reply(kNak, frame.sequence);
        }
        lastSequence_ = frame.sequence;
        finishImage();
    }
    return reply(kAck, frame.sequence, digest_);
}

bool TargetSession::writeCopy() const {
    std::ofstream copy(copyPath_, std::ios::binary);
    copy.write(reinterpret_cast<const char*>(image_.data()),
               static_cast<std::streamsize>(image_.size()));
    // Closing flushes the stream, so a write that fails only at that point still shows in fail(),
    // as does a file that could not be opened.
    copy.close();
    return !copy.fail();
}

void TargetSession::finishImage() {
    finished_ = true;
    const ImageReport report = reportOf(image_);
    digest_ = encode(report);
    // A failed copy is only reported on standard error; the host still gets its ACK with the
    // digest.
    if (!copyPath_.empty() && !writeCopy()) {
        std::fprintf(stderr, "target: cannot write the copy to %s\n", copyPath_.c_str());
    }
    std::fprintf(stderr, "target: image of %u bytes received, CRC-8 0x%02X, CRC-32 0x%08X\n",
                 report.length, report.crc8, report.crc32);
}
