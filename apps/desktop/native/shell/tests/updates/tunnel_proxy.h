// A loopback HTTP proxy for one test, answering each CONNECT in one of three ways: a tunnel
// opened and closed at once, a refusal with a large body, or a working tunnel to a loopback
// port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::updates::testing {

class TunnelProxy {
 public:
  enum class Mode { OpenThenClose, RefuseWithLargeBody, Relay };

  explicit TunnelProxy(Mode mode, int relay_port = 0) : mode_(mode), relay_port_(relay_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TunnelProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  // For the client's https_proxy.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request line of the last CONNECT.
  std::string last_request_line() {
    std::lock_guard lock(mutex_);
    return request_line_;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  static bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      serve(fd);
      ::close(fd);
    }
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
    sockaddr_in address = loopback(relay_port_);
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
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string request_line_;
};

}  // namespace tarnwick::updates::testing
