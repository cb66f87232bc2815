/*
 * Moves bytes between two pty ends through one bounded queue per direction, on request no faster
 * than the line rate. The loop around it asks pollSet for descriptors and a wake-up time, polls,
 * and hands the result to serve, which reads, refreshes the settings, delivers and writes the
 * status, in that order. Both directions share this code through links(), which pairs a sender and
 * a receiver with their queue. Between rounds, command() changes the same state: pacing, faults,
 * stalls, plugs and the random generator.
 */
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
    lines.push_back(prefix + "lost=" + std::to_string(d.counters.lost));
    // The present state as 1 or 0; the count after it tells how often a stall began.
    lines.push_back(prefix + "stalled=" + std::to_string(d.stalled));
    lines.push_back(prefix + "stalls=" + std::to_string(d.counters.stalls));
    lines.push_back(prefix + "queued=" + std::to_string(d.queue.size()));
}

}  // namespace

// config_ is declared before the members built from it, so they read the stored copy and not the
// parameter that was moved from.
Cable::Cable(CableConfig config)
    : config_(std::move(config)),
      a_(config_.linkA),
      b_(config_.linkB),
      aToB_(config_.queueBytes),
      bToA_(config_.queueBytes),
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
    // Without a nearer deadline the round ends after 10 ms, so that serve notices settings that
    // changed while no byte moved.
    wakeAt = now + kSettingsPoll;
    fds.clear();
    for (int i = 0; i < 2; ++i) {
        const Link link = links(i);
        // A full queue stops the reading of its sender; further bytes stay in the pty until
        // deliver has made room.
        if (link.from.plugged() && link.direction.queue.room() > 0) {
            fds.push_back({link.from.master(), POLLIN, 0});
        }
        if (!link.to.plugged() || link.direction.stalled || link.direction.queue.empty()) {
            continue;
        }
        // A blocked direction waits for the receiver's POLLOUT, not for a time: a deadline would
        // only wake the loop for writes that cannot succeed yet.
        if (link.direction.blocked) {
            fds.push_back({link.to.master(), POLLOUT, 0});
        } else if (paced(link)) {
            wakeAt =
                std::min(wakeAt, link.direction.pacer.nextDelivery(link.direction.queue.size()));
        } else {
            // Unpaced bytes that are still queued, for instance after `pace off`, are due at once.
            wakeAt = now;
        }
    }
}

void Cable::serve(const std::vector<pollfd>& fds, Clock::time_point now) {
    for (const pollfd& ready : fds) {
        // Entries are matched by descriptor, since their number varies and one end can be listed
        // twice, once for input and once for output.
        for (int i = 0; i < 2; ++i) {
            Link link = links(i);
            if ((ready.revents & POLLIN) && link.from.master() == ready.fd) {
                readFrom(link, now);
            }
            // An error or hang-up ends the block as well, so that deliver tries the write and
            // meets the failure itself instead of waiting on.
            if ((ready.revents & (POLLOUT | POLLERR | POLLHUP)) && link.to.master() == ready.fd &&
                link.direction.blocked) {
                link.direction.blocked = false;
                // The blocked time is declared idle, so that it does not pass for time in which
                // the line carried bytes.
                link.direction.pacer.idleUntil(now);
            }
        }
    }
    // Comes before the deliveries, so that a speed changed since the last round already paces the
    // bytes sent in this one.
    refreshSettings();
    for (int i = 0; i < 2; ++i) {
        deliver(links(i), now);
    }
    writeStatus(now);
}

void Cable::readFrom(Link link, Clock::time_point now) {
    uint8_t buffer[kReadChunk];
    // ByteQueue::push leaves the bound to its caller, so the read asks for no more than fits: 100
    // bytes when 100 are free, 4096 when 5000 are.
    const size_t room = std::min(link.direction.queue.room(), sizeof buffer);
    const ssize_t count = read(link.from.master(), buffer, room);
    // A read that was interrupted or found nothing is passed over silently; pollSet asks for the
    // end again in the next round.
    if (count > 0) {
        link.direction.take(buffer, static_cast<size_t>(count), random_, now);
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "uartcable: reading %s: %s\n", link.from.link().c_str(),
                     std::strerror(errno));
    }
}

const PtyEnd& Cable::pacingEnd(const Link& link) const {
    // With 'a' chosen, b2a also runs at a's speed, although b is its sender.
    return config_.paceBy == 'a' ? a_ : config_.paceBy == 'b' ? b_ : link.from;
}

bool Cable::paced(const Link& link) const {
    // A speed of 0 yields no time per character, so such a line is served unpaced even while
    // pacing is on.
    return pace_ && pacingEnd(link).settings().speed > 0;
}

void Cable::deliver(Link link, Clock::time_point now) {
    Direction& d = link.direction;
    // Tested before the stall, so bytes bound for an unplugged end are counted as lost even in a
    // stalled direction.
    if (!link.to.plugged()) {
        d.counters.lost += d.queue.size();
        d.queue.clear();
        return;
    }
    if (d.stalled || d.blocked || d.queue.empty()) {
        return;
    }
    const bool pacing = paced(link);
    if (pacing) {
        const LineSettings& line = pacingEnd(link).settings();
        // Set anew in each paced round, because the speed or the bits per character may have
        // changed since the last.
        d.pacer.setCharTime(LinePacer::charTime(line.bitsPerChar(), line.speed), now);
    }
    // With 300 bytes queued and 120 carried by now, 120 may go; without pacing all 300 may.
    size_t allowed = pacing ? std::min(d.queue.size(), d.pacer.carried(now)) : d.queue.size();
    while (allowed > 0) {
        size_t count = 0;
        // front() yields only bytes that adjoin in memory, so a wrapped queue takes more than one
        // pass: with 4096 bytes of storage, the head at 4000 and 200 queued, 96 bytes go first and
        // then 104.
        const uint8_t* bytes = d.queue.front(count);
        const ssize_t written = write(link.to.master(), bytes, std::min(count, allowed));
        if (written <= 0) {
            // EAGAIN means that the receiver is full: the bytes stay queued until poll reports
            // room. An interrupted write keeps them too, and the next round tries again.
            d.blocked = written < 0 && errno == EAGAIN;
            if (!d.blocked && errno != EINTR) {
                // The end takes nothing any more: what waits for it is lost, not retried.
                std::fprintf(stderr, "uartcable: writing %s: %s\n", link.to.link().c_str(),
                             std::strerror(errno));
                d.counters.lost += d.queue.size();
                d.queue.clear();
            }
            break;
        }
        const size_t moved = static_cast<size_t>(written);
        d.queue.pop(moved);
        d.counters.bytes += moved;
        if (pacing) {
            // Charges what was really written, not what was allowed, so a short write uses up no
            // more of the line's time than its bytes need.
            d.pacer.spend(moved);
        }
        allowed -= moved;
    }
    if (!pacing) {
        // Keeps the pacer at the present while pacing is off, so that switching it on later does
        // not credit the time before.
        d.pacer.idleUntil(now);
    }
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
    // Raised before the words are judged, so even a refused command has the status compared again
    // in the next round.
    statusUrgent_ = true;
    const std::string verb = words.empty() ? "" : words[0];
    // An empty command has no verb to subtract; taking 1 from size 0 would wrap to a huge count.
    const size_t args = words.size() - (words.empty() ? 0 : 1);
    if (verb == "status" && args == 0) {
        // Reads the settings now, so that the answer does not lag behind by a polling interval.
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
    if (verb == "stall" && args == 2) {
        return setStall(words);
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
        "flip|drop DIR burst N, stall DIR on|off, unplug|replug a|b, "
        "mode a|b raw|cooked, seed N (DIR a2b, b2a or both)");
}

// The directions, counts and pacing are reset even when an end stays unplugged; the refusal comes
// last. The random generator runs on from where it is, since only `seed` sets it again.
Answer Cable::reset() {
    for (PtyEnd* end : {&a_, &b_}) {
        if (!end->plugged()) {
            plugBack(*end);
        }
    }
    aToB_.reset();
    bToA_.reset();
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
    // The verb counts as a word here: `flip a2b 0.01` has three words, `flip a2b burst 5` has
    // four.
    const bool burst = words.size() == 4;
    double rate = 0;
    uint64_t count = 0;
    // Everything is checked before the loop below touches a fault, so a refused command leaves
    // both directions as they were.
    if (burst ? words[2] != "burst" || !parseCount(words[3], count) : !parseRate(words[2], rate)) {
        return refused(words[0] + ": give a rate from 0 to 1, or burst N");
    }
    for (Direction* d : chosen) {
        ByteFault& fault = words[0] == "flip" ? d->flip : d->drop;
        burst ? fault.setBurst(count) : fault.setRate(rate);
    }
    return Answer();
}

Answer Cable::setStall(const std::vector<std::string>& words) {
    std::vector<Direction*> chosen;
    bool on = false;
    if (!directions(words[1], chosen) || !parseSwitch(words[2], on)) {
        return refused("stall: give a2b, b2a or both, then on or off");
    }
    for (Direction* d : chosen) {
        // Counts only the step from off to on: with a2b already stalled, `stall both on` adds one
        // for b2a alone.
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

// Unblocks the direction that ends at this end, which for a is b2a. A failure is only printed, so
// callers ask plugged() for the outcome.
void Cable::plugBack(PtyEnd& end) {
    std::string error;
    if (!end.plug(error)) {
        std::fprintf(stderr, "uartcable: %s\n", error.c_str());
    }
    // The fresh pty takes bytes again.
    (&end == &a_ ? bToA_ : aToB_).blocked = false;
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
