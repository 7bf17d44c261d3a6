// Unwraps the content keys of sealed records on worker threads, ahead of the one thread that
// decrypts the records in order.
//
// Key unwrapping (an X25519 exchange per record) is most of the cost of reading records whose
// keys are not yet known, and it touches no plaintext, so it can run on other cores while the
// caller decrypts, decodes and assesses one record at a time. Workers start only once two or
// more records wait, so a read that misses one key never starts a thread; the caller unwraps a
// key itself when no worker has taken it yet. Keys that are never taken are wiped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Records are handed over without a lock: a ticket is published by the caller and claimed by
  // whichever thread counts it off first, so no thread waits for another to hand it work, and a
  // thread sleeps only when there is none (a worker) or when the key it needs is being unwrapped
  // elsewhere (the caller).
  enum class State : std::uint8_t { Empty, Pending, Running, Done };
  struct Job {
    const SealedRecord* record = nullptr;
    std::atomic<State> state{State::Empty};
    std::optional<Result<SecretBytes>> result;
  };

  // The oldest ticket not yet claimed, now claimed by the calling thread; none when every
  // published ticket is claimed.
  std::optional<std::uint64_t> claim() noexcept;
  // Unwraps a claimed ticket's record into its job.
  void run(std::uint64_t ticket);
  void work();
  Job& job(std::uint64_t ticket) noexcept { return jobs_[ticket % jobs_.size()]; }

  const std::size_t max_workers_;
  const Unwrap unwrap_;
  std::vector<Job> jobs_;
  std::uint64_t next_ticket_ = 0;            // the caller's own count
  std::atomic<std::uint64_t> published_{0};  // tickets below this are queued
  std::atomic<std::uint64_t> claimed_{0};    // tickets below this are claimed
  std::atomic<std::uint32_t> pushes_{0};     // idle workers wait for it to change
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::core
