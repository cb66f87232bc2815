#include "rig/cable/cable.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// How often the ends' settings are read again when no byte moves, and how often at most the
// status file is rewritten for counts alone (a change of settings rewrites it at once).
constexpr std::chrono::milliseconds kSettingsPoll(10);
constexpr std::chrono::milliseconds kCountsEvery(20);
constexpr size_t kReadChunk = 4096;
// The most a pty's line discipline holds unread (its 4 KiB buffer less one byte); the cable
// hands it no more, so that everything the program has not read shows in its count.
constexpr size_t kPtyHolds = 4095;
// How soon the cable looks again whether a receiving program has made room in its pty (no poll
// event tells): after a quarter of the time it has taken nothing, within these bounds, so
// soon while it reads and rarely while it does not.
constexpr std::chrono::microseconds kRoomPollSoonest(50);
constexpr std::chrono::microseconds kRoomPollLatest(8000);

Cable::Clock::time_point nextRoomLook(const Direction& d, Cable::Clock::time_point now) {
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(now - d.fedAt) / 4;
    return now + std::clamp(idle, kRoomPollSoonest, kRoomPollLatest);
}
// The rate an unpaced line's patience is counted at when the sender's rate is unknown.
constexpr unsigned kUnknownRate = 9600;
// The longest adapter latency the cable takes.
constexpr long kMostLatencyMs = 1000;

// The whole text must be a number from 0 to 1: "0.01" passes, "0.01x" stops short of the
// terminator, and "nan" fails the comparisons. Empty text needs its own test, because strtod then
// stops at the terminator too.
bool parseRate(const std::string& text, double& rate) {
    char* end = nullptr;
    rate = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && rate >= 0 && rate <= 1;
}

bool parseCount(const std::string& text, uint64_t& count) {
    char* end = nullptr;
    count = std::strtoull(text.c_str(), &end, 10);
    // strtoull would accept "-1" and wrap it to a huge value, so a leading minus is refused. A
    // number beyond 64 bits is held at the maximum and accepted.
    return !text.empty() && text[0] != '-' && *end == '\0';
}

bool parseSwitch(const std::string& text, bool& on) {
    on = text == "on";
    return on || text == "off";
}

// The words after DIR of a fault: a rate from 0 to 1, or burst N.
bool parseFaultAmount(const std::vector<std::string>& words, double& rate, uint64_t& count) {
    rate = 0;
    count = 0;
    return words.size() == 4 ? words[2] == "burst" && parseCount(words[3], count)
                             : parseRate(words[2], rate);
}

Answer refused(const std::string& message) {
    return Answer{false, {message}};
}

void addEnd(std::vector<std::string>& lines, const char* name, const PtyEnd& end,
            uint64_t unplugs) {
    const LineSettings& line = end.settings();
    const std::string prefix = std::string(name) + ".";
    lines.push_back(prefix + "plugged=" + (end.plugged() ? "1" : "0"));
    lines.push_back(prefix + "speed=" + std::to_string(line.speed));
    lines.push_back(prefix + "stop=" + std::to_string(line.stopBits));
    lines.push_back(prefix + "parity=" + parityName(line.parity));
    lines.push_back(prefix + "mode=" + (line.raw ? "raw" : "cooked"));
    lines.push_back(prefix + "crtscts=" + std::to_string(line.crtscts));
    lines.push_back(prefix + "ixon=" + std::to_string(line.ixon));
    lines.push_back(prefix + "ixoff=" + std::to_string(line.ixoff));
    lines.push_back(prefix + "bits_per_char=" + std::to_string(line.bitsPerChar()));
    lines.push_back(prefix + "unplugs=" + std::to_string(unplugs));
    lines.push_back(prefix + "link=" + end.link());
}

void addDirection(std::vector<std::string>& lines, const char* name, const Direction& d) {
    const std::string prefix = std::string(name) + ".";
    lines.push_back(prefix + "bytes=" + std::to_string(d.counters.bytes));
    lines.push_back(prefix + "flipped=" + std::to_string(d.counters.flipped));
    lines.push_back(prefix + "dropped=" + std::to_string(d.counters.dropped));
    lines.push_back(prefix + "noise=" + std::to_string(d.counters.noise));
    lines.push_back(prefix + "garbled=" + std::to_string(d.counters.garbled));
    lines.push_back(prefix + "overrun=" + (d.overrun ? "on" : "off"));
    lines.push_back(prefix + "overrun_lost=" + std::to_string(d.counters.overrunLost));
    lines.push_back(prefix + "buffer=" + std::to_string(d.bufferBytes));
    lines.push_back(prefix + "latency=" + std::to_string(d.latency.latency().count()));
    lines.push_back(prefix + "lost=" + std::to_string(d.counters.lost));
    lines.push_back(prefix + "stalled=" + std::to_string(d.stalled));
    lines.push_back(prefix + "stalls=" + std::to_string(d.counters.stalls));
    lines.push_back(prefix + "queued=" + std::to_string(d.held()));
}

DirectionDefaults directionDefaults(const CableConfig& config) {
    DirectionDefaults defaults;
    defaults.lineBytes = config.queueBytes;
    defaults.bufferBytes = config.bufferBytes;
    defaults.overrun = config.overrun;
    defaults.latency = config.latency;
    return defaults;
}

}  // namespace

Cable::Cable(CableConfig config)
    : config_(std::move(config)),
      a_(config_.linkA),
      b_(config_.linkB),
      aToB_(directionDefaults(config_)),
      bToA_(directionDefaults(config_)),
      pace_(config_.pace),
      random_(config_.seed) {}

bool Cable::start(std::string& error) {
    if (!a_.plug(error) || !b_.plug(error)) {
        return false;
    }
    // statusUrgent_ starts out true, so this first write does not wait for the interval.
    writeStatus(Clock::now());
    return true;
}

// Index 0 is a2b, 1 is b2a. A Link holds references, so a copy of it still changes the cable's own
// ends and queues.
Cable::Link Cable::links(int index) {
    return index == 0 ? Link{a_, b_, aToB_} : Link{b_, a_, bToA_};
}

void Cable::pollSet(std::vector<pollfd>& fds, Clock::time_point now, Clock::time_point& wakeAt) {
    wakeAt = now + kSettingsPoll;
    fds.clear();
    for (int i = 0; i < 2; ++i) {
        const Link link = links(i);
        if (link.from.plugged() && link.direction.readable(1) > 0) {
            fds.push_back({link.from.master(), POLLIN, 0});
        }
        if (link.to.plugged()) {
            wakeAt = std::min(wakeAt, nextMove(link, now));
        }
    }
}

// When a direction next moves bytes by itself: the line's next characters, the adapter's next
// packet, a look whether the receiving program has made room.
Cable::Clock::time_point Cable::nextMove(Link link, Clock::time_point now) {
    Direction& d = link.direction;
    Clock::time_point at = Clock::time_point::max();
    if (!d.buffer.empty()) {
        at = nextRoomLook(d, now);
    }
    if (!d.adapter.empty()) {
        at = std::min(at, d.latency.next(d.adapter.size(), now));
    }
    if (d.stalled || d.queue.empty()) {
        return at;
    }
    size_t run = 0;
    const LineSettings& frame = d.queue.frontFrame(run);
    if (paced(frame)) {
        d.pacer.setCharTime(LinePacer::charTime(frame.bitsPerChar(), frame.speed));
        return std::min(at, d.pacer.nextDelivery(run));
    }
    return d.waitingSince ? std::min(at, nextRoomLook(d, now)) : now;
}

void Cable::serve(const std::vector<pollfd>& fds, Clock::time_point now) {
    for (const pollfd& ready : fds) {
        for (int i = 0; i < 2; ++i) {
            Link link = links(i);
            if ((ready.revents & POLLIN) && link.from.master() == ready.fd) {
                readFrom(link, now);
            }
        }
    }
    refreshSettings();
    for (int i = 0; i < 2; ++i) {
        const Link link = links(i);
        link.direction.addNoiseBurst(framingEnd(link).sendingFrame(), random_, now);
        deliver(link, now);
    }
    writeStatus(now);
}

// The sender's bytes go on the line with the frame its end has as they are read: its settings
// are read again first, so that a frame applied before the bytes were written is theirs, and
// one applied after is not.
void Cable::readFrom(Link link, Clock::time_point now) {
    PtyEnd& framing = framingEnd(link);
    statusUrgent_ = framing.refresh() || statusUrgent_;
    uint8_t buffer[kReadChunk];
    const ssize_t count = read(link.from.master(), buffer, link.direction.readable(sizeof buffer));
    if (count > 0) {
        link.direction.take(buffer, static_cast<size_t>(count), framing.sendingFrame(), random_,
                            now);
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "uartcable: reading %s: %s\n", link.from.link().c_str(),
                     std::strerror(errno));
    }
}

// The end whose settings frame what a direction carries: its sender, or the end named to pace
// the line, which stands for both ends' frames (the other end's tty does not follow its line).
PtyEnd& Cable::framingEnd(const Link& link) {
    return config_.paceBy == 'a' ? a_ : config_.paceBy == 'b' ? b_ : link.from;
}

const LineSettings& Cable::receiverFrame(const Link& link, const LineSettings& sent) const {
    return config_.paceBy != 0 ? sent : link.to.settings();
}

bool Cable::paced(const LineSettings& frame) const {
    return pace_ && frame.speed > 0;
}

// The line carries its characters to the receiving end's UART and adapter, the adapter hands
// them to the driver's buffer, and that to the receiving pty as far as it has room.
void Cable::deliver(Link link, Clock::time_point now) {
    Direction& d = link.direction;
    if (!link.to.plugged()) {
        d.loseAll();
        return;
    }
    const size_t inPty = link.to.unread();
    if (!d.stalled) {
        carryLine(link, inPty, now);
    }
    d.release(inPty, now);
    if (feed(link, inPty) > 0 || inPty == 0) {
        d.fedAt = now;
    }
}

void Cable::carryLine(Link link, size_t inPty, Clock::time_point now) {
    Direction& d = link.direction;
    while (!d.queue.empty()) {
        size_t run = 0;
        const LineSettings frame = d.queue.frontFrame(run);
        const size_t count = lineCarries(link, frame, run, inPty, now);
        if (count == 0) {
            return;
        }
        d.carry(count, receiverFrame(link, frame), now);
    }
    d.waitingSince.reset();
}

// How many of the `run` characters sent with `frame` the line carries now. Paced: those it has
// had the time to carry. Unpaced the line is as fast as the receiving end takes the bytes, but
// a receiver that makes no room for as long as its buffer would last at the sender's rate loses
// them, as it would on the paced line (with overrun on it loses them at once).
size_t Cable::lineCarries(Link link, const LineSettings& frame, size_t run, size_t inPty,
                          Clock::time_point now) {
    Direction& d = link.direction;
    if (paced(frame)) {
        d.pacer.setCharTime(LinePacer::charTime(frame.bitsPerChar(), frame.speed));
        const size_t count = std::min(run, d.pacer.carried(now));
        d.pacer.spend(count);
        return count;
    }
    d.pacer.idleUntil(now);
    const size_t unread = d.unread(inPty);
    const size_t room = d.bufferBytes > unread ? d.bufferBytes - unread : 0;
    if (d.overrun || room >= run) {
        d.waitingSince.reset();
        return run;
    }
    if (room > 0 || !d.waitingSince) {
        d.waitingSince = now;
        return room;
    }
    const auto patience =
        LinePacer::charTime(frame.bitsPerChar(), frame.speed > 0 ? frame.speed : kUnknownRate) *
        static_cast<double>(d.bufferBytes);
    if (now - *d.waitingSince < patience) {
        return 0;
    }
    d.waitingSince.reset();
    return run;
}

// Writes the driver's buffer into the receiving end's pty as far as its line discipline has
// room; what it cannot take yet waits in the buffer. Answers how many bytes it wrote.
size_t Cable::feed(Link link, size_t inPty) {
    Direction& d = link.direction;
    size_t room = kPtyHolds > inPty ? kPtyHolds - inPty : 0;
    size_t fed = 0;
    while (room > 0 && !d.buffer.empty()) {
        const size_t size = std::min(room, d.buffer.size());
        const ssize_t written = write(link.to.master(), d.buffer.data(), size);
        if (written > 0) {
            d.buffer.erase(d.buffer.begin(), d.buffer.begin() + written);
            d.counters.bytes += static_cast<size_t>(written);
            room -= static_cast<size_t>(written);
            fed += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            break;
        } else {
            // The end takes nothing any more: what waits for it is lost, not retried.
            std::fprintf(stderr, "uartcable: writing %s: %s\n", link.to.link().c_str(),
                         std::strerror(errno));
            d.loseAll();
            break;
        }
    }
    return fed;
}

void Cable::refreshSettings() {
    // Both results are taken first, because a refresh() placed inside the || would be skipped once
    // an earlier term is true.
    const bool changedA = a_.refresh();
    const bool changedB = b_.refresh();
    // Only ever raised here: an earlier change may still be waiting to be written.
    statusUrgent_ = statusUrgent_ || changedA || changedB;
}

std::vector<std::string> Cable::status() const {
    std::vector<std::string> lines;
    lines.push_back(std::string("pace=") + (pace_ ? "on" : "off"));
    lines.push_back(std::string("pace_by=") +
                    (config_.paceBy == 0 ? std::string("sender") : std::string(1, config_.paceBy)));
    addEnd(lines, "a", a_, unplugsA_);
    addEnd(lines, "b", b_, unplugsB_);
    addDirection(lines, "a2b", aToB_);
    addDirection(lines, "b2a", bToA_);
    return lines;
}

// Rewritten whole under another name and renamed over the old file, so a reader never sees
// half of it.
void Cable::writeStatus(Clock::time_point now) {
    if (!statusUrgent_ && now < statusWrittenAt_ + kCountsEvery) {
        return;
    }
    std::string text;
    for (const std::string& line : status()) {
        text += line + "\n";
    }
    // An unchanged text settles an urgent request without touching the file. The write time stays
    // as it was, so the next change of the counts is not held back.
    if (text == writtenStatus_) {
        statusUrgent_ = false;
        return;
    }
    const std::string temporary = config_.statusPath + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << text;
        // Flushing brings out write errors before the rename. After a failure the old file stays
        // in place and writtenStatus_ keeps its text, so a later round tries again.
        if (!file.flush()) {
            std::fprintf(stderr, "uartcable: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), config_.statusPath.c_str()) != 0) {
        std::fprintf(stderr, "uartcable: cannot rename %s: %s\n", temporary.c_str(),
                     std::strerror(errno));
        return;
    }
    writtenStatus_ = text;
    statusWrittenAt_ = now;
    statusUrgent_ = false;
}

PtyEnd* Cable::end(const std::string& name) {
    return name == "a" ? &a_ : name == "b" ? &b_ : nullptr;
}

bool Cable::directions(const std::string& name, std::vector<Direction*>& chosen) {
    chosen.clear();
    if (name == "a2b" || name == "both") {
        chosen.push_back(&aToB_);
    }
    if (name == "b2a" || name == "both") {
        chosen.push_back(&bToA_);
    }
    return !chosen.empty();
}

Answer Cable::command(const std::vector<std::string>& words) {
    statusUrgent_ = true;
    const std::string verb = words.empty() ? "" : words[0];
    const size_t args = words.size() - (words.empty() ? 0 : 1);
    if (verb == "status" && args == 0) {
        refreshSettings();
        return Answer{true, status()};
    }
    if (verb == "reset" && args == 0) {
        return reset();
    }
    bool on = false;
    if (verb == "pace" && args == 1 && parseSwitch(words[1], on)) {
        pace_ = on;
        return Answer();
    }
    if ((verb == "flip" || verb == "drop") && (args == 2 || args == 3)) {
        return setFault(words);
    }
    if (verb == "noise" && (args == 2 || args == 3)) {
        return setNoise(words);
    }
    if ((verb == "stall" || verb == "overrun") && args == 2) {
        return setSwitch(words);
    }
    if ((verb == "buffer" || verb == "latency") && args == 2) {
        return setReceiving(words);
    }
    if ((verb == "unplug" || verb == "replug") && args == 1) {
        return setPlug(words);
    }
    if (verb == "mode" && args == 2) {
        return setMode(words);
    }
    if (verb == "seed" && args == 1) {
        uint64_t seed = 0;
        if (!parseCount(words[1], seed)) {
            return refused("seed: a whole number");
        }
        random_.seed(seed);
        return Answer();
    }
    return refused(
        "unknown command; commands: status, reset, pace on|off, flip|drop DIR RATE, "
        "flip|drop DIR burst N, noise DIR RATE, noise DIR burst N, stall DIR on|off, "
        "overrun DIR on|off, buffer DIR BYTES, latency DIR MS, unplug|replug a|b, "
        "mode a|b raw|cooked, seed N (DIR a2b, b2a or both)");
}

Answer Cable::reset() {
    for (PtyEnd* end : {&a_, &b_}) {
        if (!end->plugged()) {
            plugBack(*end);
        }
    }
    const Clock::time_point now = Clock::now();
    aToB_.reset(now);
    bToA_.reset(now);
    a_.flush();
    b_.flush();
    unplugsA_ = unplugsB_ = 0;
    pace_ = config_.pace;
    if (!a_.plugged() || !b_.plugged()) {
        return refused("reset: an end could not be plugged back");
    }
    return Answer();
}

Answer Cable::setFault(const std::vector<std::string>& words) {
    std::vector<Direction*> chosen;
    if (!directions(words[1], chosen)) {
        return refused(words[0] + ": the direction is a2b, b2a or both");
    }
    double rate = 0;
    uint64_t count = 0;
    if (!parseFaultAmount(words, rate, count)) {
        return refused(words[0] + ": give a rate from 0 to 1, or burst N");
    }
    for (Direction* d : chosen) {
        ByteFault& fault = words[0] == "flip" ? d->flip : d->drop;
        words.size() == 4 ? fault.setBurst(count) : fault.setRate(rate);
    }
    return Answer();
}

Answer Cable::setNoise(const std::vector<std::string>& words) {
    std::vector<Direction*> chosen;
    double rate = 0;
    uint64_t count = 0;
    if (!directions(words[1], chosen) || !parseFaultAmount(words, rate, count)) {
        return refused("noise: give a2b, b2a or both, then a rate from 0 to 1, or burst N");
    }
    for (Direction* d : chosen) {
        if (words.size() == 4) {
            d->noiseBurst += count;
        } else {
            d->noise.setRate(rate);
        }
    }
    return Answer();
}

Answer Cable::setSwitch(const std::vector<std::string>& words) {
    std::vector<Direction*> chosen;
    bool on = false;
    if (!directions(words[1], chosen) || !parseSwitch(words[2], on)) {
        return refused(words[0] + ": give a2b, b2a or both, then on or off");
    }
    for (Direction* d : chosen) {
        if (words[0] == "overrun") {
            d->overrun = on;
            continue;
        }
        if (on && !d->stalled) {
            ++d->counters.stalls;
        }
        if (!on && d->stalled) {
            d->pacer.idleUntil(Clock::now());
        }
        d->stalled = on;
    }
    return Answer();
}

// The receiving end of a direction: its driver's buffer (BYTES, at least 1) or its adapter's
// latency (MS, 0 for none).
Answer Cable::setReceiving(const std::vector<std::string>& words) {
    std::vector<Direction*> chosen;
    uint64_t amount = 0;
    const bool isBuffer = words[0] == "buffer";
    if (!directions(words[1], chosen) || !parseCount(words[2], amount) ||
        (isBuffer ? amount == 0 : amount > kMostLatencyMs)) {
        return refused(isBuffer ? "buffer: give a2b, b2a or both, then a size of 1 byte or more"
                                : "latency: give a2b, b2a or both, then milliseconds from 0 to " +
                                      std::to_string(kMostLatencyMs));
    }
    for (Direction* d : chosen) {
        if (isBuffer) {
            d->bufferBytes = static_cast<size_t>(amount);
        } else {
            d->latency.set(std::chrono::milliseconds(amount), Clock::now());
        }
    }
    return Answer();
}

Answer Cable::setPlug(const std::vector<std::string>& words) {
    PtyEnd* chosen = end(words[1]);
    if (chosen == nullptr) {
        return refused(words[0] + ": the end is a or b");
    }
    if (words[0] == "unplug") {
        // Unplugging an end that is already out succeeds but is not counted.
        if (chosen->plugged()) {
            chosen->unplug();
            ++(chosen == &a_ ? unplugsA_ : unplugsB_);
        }
        return Answer();
    }
    if (!chosen->plugged()) {
        plugBack(*chosen);
    }
    return chosen->plugged() ? Answer() : refused("replug: the end could not be plugged back");
}

void Cable::plugBack(PtyEnd& end) {
    std::string error;
    if (!end.plug(error)) {
        std::fprintf(stderr, "uartcable: %s\n", error.c_str());
    }
}

Answer Cable::setMode(const std::vector<std::string>& words) {
    PtyEnd* chosen = end(words[1]);
    if (chosen == nullptr || (words[2] != "raw" && words[2] != "cooked")) {
        return refused("mode: give a or b, then raw or cooked");
    }
    if (!chosen->setMode(words[2] == "raw")) {
        return refused("mode: the end is unplugged or refused the settings");
    }
    return Answer();
}
