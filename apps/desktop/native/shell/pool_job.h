// Work that a command moves to the blocking pool and answers from there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "webview/blocking_pool.h"

namespace tarnwick::shell {

// Runs `work` on the pool and hands its value to `done`, exactly once. When the job cannot be
// queued, or ends without a value (it threw), `done` gets `lost` instead. `done` runs on the
// pool thread, or on the calling thread when the job could not be queued.
template <typename T>
void spawn_job(webview::BlockingPool& pool, std::function<T()> work, std::function<void(T)> done, T lost) {
  struct Once {
    std::function<void(T)> done;
    std::optional<T> lost;
    void answer(T value) {
      auto d = std::exchange(done, nullptr);
      if (d) d(std::move(value));
    }
    ~Once() {
      if (done) answer(std::move(*lost));
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  once->lost.emplace(std::move(lost));
  // A job that throws is dropped by the pool: the last reference to `once` then answers `lost`.
  pool.spawn([once, work = std::move(work)] { once->answer(work()); });
}

}  // namespace tarnwick::shell
