#include "webview/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::webview {

struct BlockingPool::Inner {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable all_done;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t lost = 0;
  bool stopping = false;
  // Threads are joined, not detached, so that a thread's own exit work (thread-local state of
  // the libraries its jobs called) is over before the pool, or the program, goes.
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> exited;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;

  static void worker(std::shared_ptr<Inner> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->queue.empty()) {
        if (self->stopping) break;
        ++self->idle;
        const bool woke = self->work.wait_for(lock, self->keep_alive, [&] {
          return !self->queue.empty() || self->stopping;
        });
        --self->idle;
        if (!woke) break;
        continue;
      }
      auto job = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      bool ok = true;
      try {
        job();
      } catch (...) {
        ok = false;
      }
      lock.lock();
      // Counted before the job's captures go, since dropping them is what tells a waiter.
      if (!ok) ++self->lost;
      lock.unlock();
      job = nullptr;  // release what the job captured before waiting for more
      lock.lock();
    }
    --self->threads;
    if (const auto it = self->running.find(std::this_thread::get_id()); it != self->running.end()) {
      self->exited.push_back(std::move(it->second));
      self->running.erase(it);
    }
    if (self->threads == 0) self->all_done.notify_all();
  }

  std::vector<std::thread> take_exited() {
    std::lock_guard lock(mutex);
    return std::exchange(exited, {});
  }
};

namespace {
void join_all(std::vector<std::thread> threads) {
  for (std::thread& thread : threads) thread.join();
}
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : inner_(std::make_shared<Inner>()) {
  inner_->max_threads = max_threads == 0 ? 1 : max_threads;
  inner_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(inner_->mutex);
  inner_->stopping = true;
  inner_->work.notify_all();
  inner_->all_done.wait(lock, [&] { return inner_->threads == 0; });
  lock.unlock();
  join_all(inner_->take_exited());
}

bool BlockingPool::spawn(std::function<void()> job) {
  join_all(inner_->take_exited());
  std::unique_lock lock(inner_->mutex);
  if (inner_->stopping) return false;
  inner_->queue.push_back(std::move(job));
  if (inner_->idle >= inner_->queue.size() || inner_->threads >= inner_->max_threads) {
    inner_->work.notify_one();
    return true;
  }
  try {
    std::thread thread(Inner::worker, inner_);
    const std::thread::id id = thread.get_id();
    inner_->running.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    // No new thread: the queued job waits for a running one, if there is any.
    if (inner_->threads == 0) {
      inner_->queue.pop_back();
      return false;
    }
    return true;
  }
  ++inner_->threads;
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->threads;
}

std::size_t BlockingPool::lost_jobs() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->lost;
}

}  // namespace tarnwick::webview
