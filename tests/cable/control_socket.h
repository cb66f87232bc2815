// The cable's control channel: a Unix stream socket taking one command line per connection
// and answering "ok" with the answer's lines, or "error: MESSAGE".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/cable/cable.h"

class ControlSocket {
  public:
    explicit ControlSocket(std::string path) : path_(std::move(path)) {}
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    bool listen(std::string& error);
    int fd() const { return fd_; }
    // Takes one waiting connection, runs its command and answers it.
    void serveOne(const std::function<Answer(const std::vector<std::string>&)>& run);

  private:
    std::string path_;
    int fd_ = -1;
};

// `uartcable ctl SOCKET COMMAND...`: sends the command, prints the answer; 0 when the cable
// said ok, 1 when it refused, 3 when it cannot be reached.
int controlClient(const std::string& path, const std::vector<std::string>& words);
