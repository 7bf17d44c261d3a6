// Unwraps the content keys of sealed records on worker threads, ahead of the one thread that
// decrypts the records in order.
//
// Key unwrapping (an X25519 exchange per record) is most of the cost of reading records whose
// keys are not yet known, and it touches no plaintext, so it can run on other cores while the
// caller decrypts, decodes and assesses one record at a time. Workers start only once two or
// more records wait, so a read that misses one key never starts a thread; the caller unwraps a
// key itself when no worker has taken it yet. Keys that are never taken are wiped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {

class KeyPipeline {
 public:
  // Called on any of the threads, several at once.
  using Unwrap = std::function<Result<SecretBytes>(const SealedRecord&)>;

  // At most `workers` threads besides the caller's; `window` bounds the records queued and
  // not yet taken.
  KeyPipeline(std::size_t workers, std::size_t window, Unwrap unwrap);
  // Stops and joins the workers.
  ~KeyPipeline();
  KeyPipeline(const KeyPipeline&) = delete;
  KeyPipeline& operator=(const KeyPipeline&) = delete;

  // Queues a record whose key is wanted. The record must stay unchanged until its key is taken
  // or the pipeline is gone.
  // Returns the record's ticket; at most `window` tickets may be outstanding.
  std::uint64_t push(const SealedRecord& record);
  // The key (or error) of the oldest outstanding ticket, which must be `ticket`. Unwraps it
  // here if no worker has started it; while a worker has it, unwraps later records meanwhile
  // rather than wait idle.
  Result<SecretBytes> take(std::uint64_t ticket);

  std::size_t workers_started() const noexcept { return threads_.size(); }

 private:
  enum class State : std::uint8_t { Empty, Pending, Running, Done };
  struct Job {
    const SealedRecord* record = nullptr;
    State state = State::Empty;
    std::optional<Result<SecretBytes>> result;
  };

  void work();
  // Unwraps the oldest waiting record, unlocking while it works; pending_ must not be empty.
  void run_oldest_pending(std::unique_lock<std::mutex>& lock);
  Job& job(std::uint64_t ticket) noexcept { return jobs_[ticket % jobs_.size()]; }

  const std::size_t max_workers_;
  const Unwrap unwrap_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::vector<Job> jobs_;
  std::deque<std::uint64_t> pending_;  // tickets not yet started, oldest first
  std::uint64_t next_ticket_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::core
