// The cable's control channels. A command is a line of words; its answer is "ok" with the
// answer's lines, or "error: MESSAGE".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rig/cable/cable.h"

using CommandRunner = std::function<Answer(const std::vector<std::string>&)>;

// A Unix stream socket taking one command line per connection.
class ControlSocket {
  public:
    explicit ControlSocket(std::string path) : path_(std::move(path)) {}
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    bool listen(std::string& error);
    int fd() const { return fd_; }
    // Takes one waiting connection, runs its command and answers it.
    void serveOne(const CommandRunner& run);

  private:
    std::string path_;
    int fd_ = -1;
};

// Commands dropped as a file, for a program that cannot reach a Unix socket (a Windows test
// under Wine writes it through the Z: drive): command lines, put in place whole by a rename.
// The cable runs them, removes the file and writes their answers to PATH.answer.
class CommandInbox {
  public:
    explicit CommandInbox(std::string path) : path_(std::move(path)) {}

    // Looks for the file, at most once in a while.
    void check(const CommandRunner& run, std::chrono::steady_clock::time_point now);

  private:
    std::string path_;
    std::chrono::steady_clock::time_point checkedAt_;
};

// `uartcable ctl SOCKET COMMAND...`: sends the command, prints the answer; 0 when the cable
// said ok, 1 when it refused, 3 when it cannot be reached.
int controlClient(const std::string& path, const std::vector<std::string>& words);
