#include "core/application/key_pipeline.h"

#include <cassert>
#include <system_error>
#include <utility>

namespace tarnwick::core {

KeyPipeline::KeyPipeline(std::size_t workers, std::size_t window, Unwrap unwrap)
    : max_workers_(workers), unwrap_(std::move(unwrap)), jobs_(window == 0 ? 1 : window) {}

KeyPipeline::~KeyPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::uint64_t KeyPipeline::push(const SealedRecord& record) {
  bool start_worker = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    Job& slot = job(ticket);
    assert(slot.state == State::Empty);
    slot.record = &record;
    slot.state = State::Pending;
    pending_.push_back(ticket);
    // One waiting record is cheaper to unwrap on the caller's thread than to hand over.
    start_worker = pending_.size() >= 2 && threads_.size() < max_workers_;
  }
  if (start_worker) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to spare: the caller unwraps every key itself, only slower.
    }
  }
  work_ready_.notify_one();
  return ticket;
}

Result<SecretBytes> KeyPipeline::take(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  Job& slot = job(ticket);
  for (;;) {
    if (slot.state == State::Done) {
      Result<SecretBytes> result = std::move(*slot.result);
      slot.result.reset();
      slot.state = State::Empty;
      return result;
    }
    if (slot.state == State::Pending) {
      // Tickets are taken oldest first, so a waiting one is the oldest waiting.
      assert(!pending_.empty() && pending_.front() == ticket);
      pending_.pop_front();
      slot.state = State::Empty;
      const SealedRecord* record = slot.record;
      lock.unlock();
      return unwrap_(*record);
    }
    if (pending_.empty()) {
      job_done_.wait(lock);
      continue;
    }
    // A worker has this one: rather than idle, unwrap the oldest waiting record meanwhile.
    run_oldest_pending(lock);
  }
}

void KeyPipeline::run_oldest_pending(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t ticket = pending_.front();
  pending_.pop_front();
  Job& slot = job(ticket);
  slot.state = State::Running;
  const SealedRecord* record = slot.record;
  lock.unlock();
  Result<SecretBytes> key = unwrap_(*record);
  lock.lock();
  slot.result.emplace(std::move(key));
  slot.state = State::Done;
  job_done_.notify_all();
}

void KeyPipeline::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    run_oldest_pending(lock);
  }
}

}  // namespace tarnwick::core
