// A loopback HTTP proxy for one test, answering each CONNECT in one of three ways: a tunnel
// opened and closed at once, a refusal with a large body, or a working tunnel to a loopback
// port.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "shell/tests/updates/loopback_listener.h"

namespace tarnwick::updates::testing {

class TunnelProxy {
 public:
  enum class Mode { OpenThenClose, RefuseWithLargeBody, Relay };

  explicit TunnelProxy(Mode mode, int relay_port = 0)
      : mode_(mode), relay_port_(relay_port), listener_([this](int fd) { serve(fd); }) {}
  ~TunnelProxy() { listener_.stop(); }

  // For the client's https_proxy.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // The request line of the last CONNECT.
  std::string last_request_line() {
    std::lock_guard lock(mutex_);
    return request_line_;
  }

 private:
  static bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      request_line_ = head.substr(0, head.find("\r\n"));
    }
    switch (mode_) {
      case Mode::OpenThenClose:
        send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        return;
      case Mode::RefuseWithLargeBody:
        send_all(fd,
                 "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                 "Content-Type: text/html\r\nContent-Length: 5000\r\n\r\n" +
                     std::string(5000, 'x'));
        return;
      case Mode::Relay:
        relay(fd);
        return;
    }
  }

  // Carries bytes both ways between the client and the loopback port until either side ends.
  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(relay_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      ::close(server);
      return;
    }
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 5000) <= 0) break;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        ended = n <= 0 || !send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
      }
      if (ended) break;
    }
    ::close(server);
  }

  Mode mode_;
  int relay_port_;
  std::mutex mutex_;
  std::string request_line_;
  LoopbackListener listener_;  // last: its thread serves with the members above
};

}  // namespace tarnwick::updates::testing
