/*
 * Starts a cable program in a fresh temporary folder, talks to it by running its ctl command
 * through a shell, and moves bytes over the ptys it links there. The constructor spawns the child
 * and waits for its socket, stop() reaps it, and the destructor removes the folder only after
 * that. A start that fails shows in running(), so callers check it before going on. PtyLine wraps
 * one descriptor, and its receive() may return fewer bytes than asked for.
 */
#include "tests/cable/cable_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

unsigned Frame::bitsPerChar() const {
    LineSettings line;
    line.stopBits = twoStops ? 2 : 1;
    line.parity = parity;
    return line.bitsPerChar();
}

CableProcess::CableProcess(std::string program, const char* pace,
                           const std::vector<std::string>& options)
    : program_(std::move(program)) {
    // mkdtemp writes the name it chose over the XXXXXX, so this has to be a writable array.
    char folder[] = "/tmp/uartcable.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return;
    }
    dir_ = folder;
    std::vector<std::string> args = {program_,    "--a",    a(),        "--b",        b(),
                                     "--control", socket(), "--status", statusPath(), "--inbox",
                                     inbox(),     "--pace", pace};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    // At most 300 waits of 10 ms, about 3 s, for the socket to appear.
    for (int i = 0; i < 300 && !running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CableProcess::~CableProcess() {
    stop();
    if (!dir_.empty()) {
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
}

bool CableProcess::running() const {
    return pid_ > 0 && access(socket().c_str(), F_OK) == 0;
}

// waitpid blocks until the child is gone, and an end by signal counts as failure. A second call
// finds pid_ at -1 and answers false without sending anything, so the destructor can call it
// again.
bool CableProcess::stop() {
    if (pid_ <= 0) {
        return false;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CableProcess::ctl(const std::string& command, int& exitStatus) const {
    // The command is left unquoted so that the shell splits it: "flip a2b 0.5" arrives as three
    // arguments.
    const std::string line = "'" + program_ + "' ctl '" + socket() + "' " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string output;
    char buffer[256];
    for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // A failed popen gives -1, which WIFEXITED does not take for a normal exit, so exitStatus
    // becomes -1 too.
    const int ended = pipe != nullptr ? pclose(pipe) : -1;
    exitStatus = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return output;
}

CableStatus CableProcess::status() const {
    int exitStatus = 0;
    const std::string text = ctl("status", exitStatus);
    return exitStatus == 0 ? parse(text) : CableStatus();
}

CableStatus CableProcess::parse(const std::string& text) {
    CableStatus keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The first '=' splits the line, so a value may contain another; lines without one are
        // skipped, and a repeated key keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

PtyLine::PtyLine(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios settings = {};
    if (fd_ >= 0 && tcgetattr(fd_, &settings) == 0) {
        makeRaw(settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
}

PtyLine::~PtyLine() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool PtyLine::apply(const Frame& frame) {
    // Starting from the current settings keeps the flags not named here, such as flow control.
    termios settings = {};
    if (tcgetattr(fd_, &settings) != 0) {
        return false;
    }
    cfsetspeed(&settings, speedCodeOf(frame.baud));
    settings.c_cflag &= ~(CSTOPB | PARODD | CMSPAR);
    settings.c_iflag &= ~INPCK;
    settings.c_cflag |= frame.twoStops ? CSTOPB : 0;
    if (frame.parity != Parity::kNone) {
        settings.c_cflag |= PARENB | (frame.parity == Parity::kOdd ? PARODD : 0);
        settings.c_iflag |= INPCK;
    }
    return tcsetattr(fd_, TCSANOW, &settings) == 0;
}

bool PtyLine::send(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, data + done, size - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The silence limit starts anew before each read, so the whole call may last much longer than
// silenceMs. Bytes beyond count stay in the tty for the next call.
Bytes PtyLine::receive(size_t count, int silenceMs) {
    Bytes data(count);
    size_t got = 0;
    while (got < count) {
        pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, silenceMs) <= 0) {
            break;
        }
        const ssize_t n = read(fd_, data.data() + got, count - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

Bytes pattern(size_t count, unsigned seed) {
    Bytes data(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : data) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so the byte is taken from the
        // top.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return data;
}
