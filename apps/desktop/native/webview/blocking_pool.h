// A pool of threads on which blocking is allowed. It grows on demand: a job that finds no idle
// thread gets a new one (up to a ceiling, past which jobs queue); idle threads end after a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

#include "webview/channel.h"

namespace tarnwick::webview {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Refuses new jobs, lets the queued and running ones finish and waits for every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; false once the pool is shutting down. A job that throws is dropped
  // (counted as lost) and its thread carries on.
  bool spawn(std::function<void()> job);

  // Runs f on the pool; its value arrives on the returned receiver. A job that throws, or that
  // could not be queued, closes the channel without a value, so the waiter sees it as lost.
  template <typename F>
  auto run(F f) {
    using R = std::invoke_result_t<F&>;
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto [tx, rx] = OneSlot<V>::make();
    auto sender = std::make_shared<typename OneSlot<V>::Sender>(std::move(tx));
    spawn([sender, f = std::move(f)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        sender->send(std::monostate{});
      } else {
        sender->send(f());
      }
    });
    return std::move(rx);
  }

  std::size_t thread_count() const;
  std::size_t lost_jobs() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace tarnwick::webview
