/*
 * Carries commands to the cable over a Unix socket or through a file, and their answers back. Both
 * ways split a line into words, pass them to the CommandRunner and format the result with
 * answerText, whose opening "ok" or "error: " controlClient turns into an exit code. serveOne
 * takes one command per connection and needs a successful listen first; check works through a file
 * of several.
 */
#include "rig/cable/control.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kMaxLine = 1024;
constexpr std::chrono::milliseconds kInboxEvery(10);

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminator: with Linux's 108-byte field, 107 characters fit and
    // 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The limit holds for each single receive or send, not for the whole exchange.
void limitWaits(int fd, int seconds) {
    const timeval limit = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Reads until the peer stops sending or a newline came; false on a failure or time-out.
bool readText(int fd, std::string& text, bool toNewline) {
    char buffer[512];
    // Bounds what a peer can make this process hold, at about 64 KiB; reaching the bound counts as
    // failure.
    while (text.size() < kMaxLine * 64) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // Zero is the peer's orderly end and makes the text complete; a negative count is an
            // error or a time-out.
            return count == 0;
        }
        text.append(buffer, static_cast<size_t>(count));
        if (toNewline && text.find('\n') != std::string::npos) {
            return true;
        }
    }
    return false;
}

void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error here; otherwise SIGPIPE could end
        // the process.
        const ssize_t count = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        done += static_cast<size_t>(count);
    }
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

std::string answerText(const Answer& answer) {
    std::string text = answer.ok ? "ok\n" : "error: ";
    for (const std::string& line : answer.lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

ControlSocket::~ControlSocket() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool ControlSocket::listen(std::string& error) {
    sockaddr_un address;
    if (!socketAddress(path_, address)) {
        error = "the control socket's path is too long: " + path_;
        return false;
    }
    // A socket file left at the path would make bind fail.
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ControlSocket::serveOne(const CommandRunner& run) {
    // The listening socket does not block, so without a waiting client this returns at once. On
    // Linux the accepted socket does not inherit that, so the time limits below take effect.
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    limitWaits(client, 1);
    std::string line;
    // The size covers all text received, even past the newline. Too long a command is closed
    // without an answer, which the client reports as none.
    if (readText(client, line, true) && line.size() <= kMaxLine) {
        sendAll(client, answerText(run(words(line.substr(0, line.find('\n'))))));
    }
    close(client);
}

void CommandInbox::check(const CommandRunner& run, std::chrono::steady_clock::time_point now) {
    if (now < checkedAt_ + kInboxEvery) {
        return;
    }
    checkedAt_ = now;
    std::ifstream file(path_);
    if (!file) {
        return;
    }
    std::vector<std::string> lines;
    // The 65th line is read but not kept, and the rest of the file is left unread.
    for (std::string line; std::getline(file, line) && lines.size() < 64;) {
        lines.push_back(line.substr(0, kMaxLine));
    }
    file.close();
    // Removed before the commands run, so that the next check does not run them again.
    unlink(path_.c_str());
    std::string answers;
    for (const std::string& line : lines) {
        // Blank lines get no answer, so answers line up with the commands and not with the file's
        // lines.
        if (!words(line).empty()) {
            answers += answerText(run(words(line)));
        }
    }
    const std::string answerPath = path_ + ".answer";
    std::ofstream(answerPath + ".new", std::ios::trunc) << answers;
    // The rename makes the answers appear under their final name only once they are written.
    std::rename((answerPath + ".new").c_str(), answerPath.c_str());
}

int controlClient(const std::string& path, const std::vector<std::string>& command) {
    sockaddr_un address;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !socketAddress(path, address) ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "uartcable: cannot reach the cable at %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return 3;
    }
    limitWaits(fd, 5);
    std::string line;
    for (const std::string& word : command) {
        line += (line.empty() ? "" : " ") + word;
    }
    sendAll(fd, line + "\n");
    // Ends the sending side only; the answer still comes back on the same socket.
    shutdown(fd, SHUT_WR);
    std::string answer;
    const bool whole = readText(fd, answer, false);
    close(fd);
    if (!whole || answer.empty()) {
        std::fprintf(stderr, "uartcable: no answer from the cable at %s\n", path.c_str());
        return 3;
    }
    if (answer.rfind("ok\n", 0) == 0) {
        // Skips the three characters of "ok\n" when lines follow, and prints a plain ok when none
        // do.
        std::fputs(answer.size() > 3 ? answer.c_str() + 3 : "ok\n", stdout);
        return 0;
    }
    std::fprintf(stderr, "uartcable: %s", answer.c_str() + std::strlen("error: "));
    return 1;
}
