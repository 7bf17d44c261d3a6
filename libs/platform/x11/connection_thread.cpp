#include "platform/x11/connection_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tarnwick::platform::x11 {
namespace {

// Xlib calls this holding the display's user lock, which it keeps for a process about to end;
// released here, so that the owner can still close the connection from another thread.
void on_io_exit(Display* display, void* broken) {
  static_cast<std::atomic<bool>*>(broken)->store(true);
  XUnlockDisplay(display);
}

}  // namespace

ConnectionThread::~ConnectionThread() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ConnectionThread::watch(Display* display) {
  display_ = display;
  XSetIOErrorExitHandler(display, on_io_exit, &broken_);
}

bool ConnectionThread::start(Serve serve) {
  serve_ = std::move(serve);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void ConnectionThread::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
}

void ConnectionThread::handle_pending(const std::function<void(XEvent&)>& handle) {
  while (!broken_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event);
  }
}

bool ConnectionThread::wait_readable(int timeout_ms) {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
    // Taken here so that it does not wake this poll again; the loop looks at the queue itself.
    std::uint64_t value = 0;
    const ssize_t got = ::read(wake_fd_, &value, sizeof value);
    (void)got;
  }
  return !stopping_;
}

void ConnectionThread::wake() const {
  const std::uint64_t one = 1;
  const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  (void)written;
}

void ConnectionThread::loop() {
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(queue_mutex_);
      tasks.swap(queue_);
    }
    for (auto& task : tasks) task();
    if (stopping_ || broken_) break;
    int sleep_ms = serve_();
    if (broken_) break;
    {
      // A task may have come while another waited in wait_readable, which took its wake-up.
      std::lock_guard lock(queue_mutex_);
      if (!queue_.empty()) sleep_ms = 0;
    }
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, sleep_ms) > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t value = 0;
      const ssize_t got = ::read(wake_fd_, &value, sizeof value);
      (void)got;
    }
  }
  broken_ = true;
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(queue_mutex_);
    drained_ = true;
    rest.swap(queue_);
  }
  for (auto& task : rest) task();
}

}  // namespace tarnwick::platform::x11
