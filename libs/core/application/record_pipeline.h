// Works through the records of a search on worker threads, ahead of the one thread that takes
// their outcomes in order.
//
// Each record costs a key exchange when its key is not yet known, its decryption, and detection
// over its texts when it may match; none of it depends on another record, so it runs on other
// cores while the caller takes the outcomes in the records' order and acts on them. Workers
// start only once two or more records wait, so a read that looks at one record never starts a
// thread; the caller does a record itself when no worker has taken it yet. Outcomes that are
// never taken go with the pipeline (their secrets wiped by their own types).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/domain/sealed_record.h"

namespace tarnwick::core {

namespace pipeline_detail {

// How often an idle worker looks for work again before it sleeps: some tens of microseconds,
// longer than the caller takes to read and take a small record, so a worker that has caught up
// does not sleep and wake between every two records.
inline constexpr int kIdleChecks = 2000;
// How often the caller looks again for the outcome a worker is making before it sleeps: a
// record takes some tens of microseconds.
inline constexpr int kWaitSpins = 2000;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace pipeline_detail

template <typename Outcome>
class RecordPipeline {
 public:
  // Called on any of the threads, several at once.
  using Work = std::function<Outcome(const SealedRecord&)>;

  // At most `workers` threads besides the caller's; `window` bounds the records queued and
  // not yet taken.
  RecordPipeline(std::size_t workers, std::size_t window, Work work)
      : max_workers_(workers), work_(std::move(work)), jobs_(window == 0 ? 1 : window) {}
  // Stops and joins the workers.
  ~RecordPipeline() {
    stopping_.store(true, std::memory_order_release);
    pushes_.fetch_add(1, std::memory_order_release);
    pushes_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  RecordPipeline(const RecordPipeline&) = delete;
  RecordPipeline& operator=(const RecordPipeline&) = delete;

  // Queues a record. The record must stay unchanged until its outcome is taken or the pipeline
  // is gone. Returns the record's ticket; at most `window` tickets may be outstanding.
  std::uint64_t push(const SealedRecord& record) {
    const std::uint64_t ticket = next_ticket_++;
    Job& slot = job(ticket);
    assert(slot.state.load(std::memory_order_acquire) == State::Empty);
    slot.record = &record;
    slot.state.store(State::Pending, std::memory_order_relaxed);
    published_.store(ticket + 1, std::memory_order_release);
    // One waiting record is cheaper to do on the caller's thread than to hand over.
    const std::uint64_t waiting = ticket + 1 - claimed_.load(std::memory_order_acquire);
    if (waiting >= 2 && threads_.size() < max_workers_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // No thread to spare: the caller does every record itself, only slower.
      }
    }
    pushes_.fetch_add(1, std::memory_order_release);
    pushes_.notify_one();  // no system call unless a worker sleeps
    return ticket;
  }

  // The outcome of the oldest outstanding ticket, which must be `ticket`. Works on it here if
  // no worker has started it; while a worker has it, works on later records meanwhile rather
  // than wait idle.
  Outcome take(std::uint64_t ticket) {
    Job& slot = job(ticket);
    for (;;) {
      const State state = slot.state.load(std::memory_order_acquire);
      if (state == State::Done) {
        Outcome outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        slot.state.store(State::Empty, std::memory_order_release);
        return outcome;
      }
      // Tickets are taken oldest first, so an unclaimed one is the next to claim.
      std::uint64_t next = ticket;
      if (state == State::Pending &&
          claimed_.compare_exchange_strong(next, ticket + 1, std::memory_order_acq_rel)) {
        slot.state.store(State::Empty, std::memory_order_release);
        return work_(*slot.record);
      }
      if (const auto later = claim()) {
        run(*later);
        continue;
      }
      // It is nearly done, as a rule: look again for a while before sleeping.
      bool changed = false;
      for (int spin = 0; spin < pipeline_detail::kWaitSpins && !changed; ++spin) {
        pipeline_detail::relax();
        changed = slot.state.load(std::memory_order_acquire) != state;
      }
      if (!changed) slot.state.wait(state, std::memory_order_acquire);
    }
  }

  std::size_t workers_started() const noexcept { return threads_.size(); }

 private:
  // Records are handed over without a lock: a ticket is published by the caller and claimed by
  // whichever thread counts it off first, so no thread waits for another to hand it work, and a
  // thread sleeps only when there is none (a worker) or when the outcome it needs is being made
  // elsewhere (the caller).
  enum class State : std::uint8_t { Empty, Pending, Running, Done };
  struct Job {
    const SealedRecord* record = nullptr;
    std::atomic<State> state{State::Empty};
    std::optional<Outcome> outcome;
  };

  // The oldest ticket not yet claimed, now claimed by the calling thread; none when every
  // published ticket is claimed.
  std::optional<std::uint64_t> claim() noexcept {
    std::uint64_t ticket = claimed_.load(std::memory_order_acquire);
    while (ticket < published_.load(std::memory_order_acquire)) {
      if (claimed_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) return ticket;
    }
    return std::nullopt;
  }

  // Works on a claimed ticket's record into its job.
  void run(std::uint64_t ticket) {
    Job& slot = job(ticket);
    slot.state.store(State::Running, std::memory_order_release);
    slot.outcome.emplace(work_(*slot.record));
    slot.state.store(State::Done, std::memory_order_release);
    slot.state.notify_all();  // no system call unless the caller waits for it
  }

  void serve() {
    int idle = 0;
    for (;;) {
      const std::uint32_t seen = pushes_.load(std::memory_order_acquire);
      if (stopping_.load(std::memory_order_acquire)) return;
      if (const auto ticket = claim()) {
        run(*ticket);
        idle = 0;
        continue;
      }
      if (++idle < pipeline_detail::kIdleChecks) {
        pipeline_detail::relax();
        continue;
      }
      idle = 0;
      pushes_.wait(seen, std::memory_order_acquire);
    }
  }

  Job& job(std::uint64_t ticket) noexcept { return jobs_[ticket % jobs_.size()]; }

  const std::size_t max_workers_;
  const Work work_;
  std::vector<Job> jobs_;
  std::uint64_t next_ticket_ = 0;            // the caller's own count
  std::atomic<std::uint64_t> published_{0};  // tickets below this are queued
  std::atomic<std::uint64_t> claimed_{0};    // tickets below this are claimed
  std::atomic<std::uint32_t> pushes_{0};     // idle workers wait for it to change
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::core
