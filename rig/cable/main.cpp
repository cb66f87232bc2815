// uartcable: a virtual null-modem cable between two ptys, paced at the line rate each sender
// has applied, with its settings read back and line faults on command.
//
//   uartcable --a LINK --b LINK --control SOCKET --status FILE [--inbox FILE] [--pace on|off]
//             [--overrun on|off] [--queue BYTES] [--buffer BYTES] [--latency MS] [--seed N]
//             [--pace-by a|b]
//       runs the cable until SIGTERM, SIGINT or SIGHUP; LINK is where an end's slave side is
//       linked, --status the file rewritten on every change, --inbox a file of commands the
//       cable takes when it appears; --queue the line's (each sender's transmit buffer),
//       --buffer each receiving end's driver buffer (4096: what a program does not read beyond
//       it is lost), --latency each receiving end's adapter latency (0: none); --pace,
//       --overrun, --buffer and --latency set what `reset` returns to; --pace-by the end whose
//       rate paces both directions (by default each direction goes at its sender's rate)
//   uartcable ctl SOCKET COMMAND [ARGS...]
//       sends one command to a running cable and prints its answer (see `ctl SOCKET help`)
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rig/cable/cable.h"
#include "rig/cable/control.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "uartcable: %s\n"
                 "usage: uartcable --a LINK --b LINK --control SOCKET --status FILE "
                 "[--inbox FILE] [--pace on|off] [--overrun on|off] [--queue BYTES] "
                 "[--buffer BYTES] [--latency MS] [--seed N] [--pace-by a|b]\n"
                 "       uartcable ctl SOCKET COMMAND [ARGS...]\n",
                 problem);
    std::exit(2);
}

unsigned long long number(const char* text, unsigned long long least,
                          unsigned long long most = ~0ULL) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value < least ||
        value > most) {
        usage("expected a whole number in range (--latency: at most 1000)");
    }
    return value;
}

struct Options {
    CableConfig cable;
    std::string control;
    std::string inbox;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 == argc) {
            usage(("missing value after " + key).c_str());
        }
        const std::string value = argv[i + 1];
        if (key == "--a") {
            options.cable.linkA = value;
        } else if (key == "--b") {
            options.cable.linkB = value;
        } else if (key == "--control") {
            options.control = value;
        } else if (key == "--inbox") {
            options.inbox = value;
        } else if (key == "--status") {
            options.cable.statusPath = value;
        } else if (key == "--pace" && (value == "on" || value == "off")) {
            options.cable.pace = value == "on";
        } else if (key == "--pace-by" && (value == "a" || value == "b")) {
            options.cable.paceBy = value[0];
        } else if (key == "--overrun" && (value == "on" || value == "off")) {
            options.cable.overrun = value == "on";
        } else if (key == "--queue") {
            options.cable.queueBytes = number(argv[i + 1], 1);
        } else if (key == "--buffer") {
            options.cable.bufferBytes = number(argv[i + 1], 1);
        } else if (key == "--latency") {
            options.cable.latency = std::chrono::milliseconds(number(argv[i + 1], 0, 1000));
        } else if (key == "--seed") {
            options.cable.seed = number(argv[i + 1], 0);
        } else {
            usage(("unknown option " + key + " " + value).c_str());
        }
    }
    if (options.cable.linkA.empty() || options.cable.linkB.empty() || options.control.empty() ||
        options.cable.statusPath.empty()) {
        usage("--a, --b, --control and --status are needed");
    }
    return options;
}

// The signals that stop the cable arrive only while it waits in ppoll, so none is missed
// between the check and the wait.
sigset_t catchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&stopping, signal);
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stopping, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGHUP);
    return waiting;
}

int runCable(const Options& options) {
    const sigset_t waiting = catchStopSignals();
    // Wake on time: the default slack of 50 us would add to each paced character's latency.
    prctl(PR_SET_TIMERSLACK, 1UL);
    Cable cable(options.cable);
    ControlSocket control(options.control);
    CommandInbox inbox(options.inbox);
    const CommandRunner run = [&cable](const std::vector<std::string>& words) {
        return cable.command(words);
    };
    std::string error;
    if (!cable.start(error) || !control.listen(error)) {
        std::fprintf(stderr, "uartcable: %s\n", error.c_str());
        return 1;
    }
    std::vector<pollfd> fds;
    while (!stopRequested) {
        Cable::Clock::time_point wakeAt;
        cable.pollSet(fds, Cable::Clock::now(), wakeAt);
        fds.push_back({control.fd(), POLLIN, 0});
        const auto wait = std::max(wakeAt - Cable::Clock::now(), Cable::Clock::duration(0));
        const timespec limit = {
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
            static_cast<long>((wait % std::chrono::seconds(1)).count())};
        if (ppoll(fds.data(), fds.size(), &limit, &waiting) < 0 && errno != EINTR) {
            std::fprintf(stderr, "uartcable: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds.back().revents & POLLIN) {
            control.serveOne(run);
        }
        if (!options.inbox.empty()) {
            inbox.check(run, Cable::Clock::now());
        }
        fds.pop_back();
        cable.serve(fds, Cable::Clock::now());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "ctl") {
        if (argc < 4) {
            usage("ctl needs the socket and a command");
        }
        return controlClient(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    return runCable(parse(argc, argv));
}
