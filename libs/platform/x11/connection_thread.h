// An X connection served by a thread of its own, so that its callers never need the GTK main
// thread: other threads hand the thread tasks and wait for their answers, and between tasks the
// thread serves the connection. A lost connection ends the thread, not the process.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::platform::x11 {

class ConnectionThread {
 public:
  // Runs on the thread after each round of tasks: handles what the connection holds and answers
  // how long the thread may then sleep, in milliseconds (-1: until an event or a task comes).
  using Serve = std::function<int()>;

  ConnectionThread() = default;
  ~ConnectionThread();
  ConnectionThread(const ConnectionThread&) = delete;
  ConnectionThread& operator=(const ConnectionThread&) = delete;

  // From now on a loss of `display` marks the connection broken instead of ending the process
  // (once the display is registered with the error trap, error_trap.h).
  void watch(Display* display);
  // Starts the thread on the watched display; false when it cannot be started.
  bool start(Serve serve);
  // Ends the thread; a task waiting in wait_readable gives up at once, tasks that did not run get
  // their fallback. Call before closing the display.
  void stop();

  // True once the connection is lost or the thread has ended.
  bool broken() const noexcept { return broken_; }

  // On the thread: hands every event already queued or readable to `handle`.
  void handle_pending(const std::function<void(XEvent&)>& handle);
  // On the thread, inside a task: waits up to `timeout_ms` for the connection to have data;
  // false at once when the thread is asked to stop, so that no task outlasts stop().
  bool wait_readable(int timeout_ms);

  // Runs `task` on the thread and waits for its answer; `fallback` once the connection is
  // broken or the thread has ended, and when the connection was lost during the task.
  template <typename T>
  T run(std::function<T()> task, T fallback) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(queue_mutex_);
      if (drained_) return fallback;
      queue_.push_back([this, promise, task = std::move(task), fallback]() mutable {
        if (broken_) return promise->set_value(std::move(fallback));
        T answer = task();
        promise->set_value(broken_ ? std::move(fallback) : std::move(answer));
      });
    }
    wake();
    return future.get();
  }

 private:
  void loop();
  void wake() const;

  Display* display_ = nullptr;
  Serve serve_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drained_ = false;  // guarded by queue_mutex_: the thread has ended
};

}  // namespace tarnwick::platform::x11
