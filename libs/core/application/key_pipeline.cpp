#include "core/application/key_pipeline.h"

#include <cassert>
#include <system_error>
#include <utility>

namespace tarnwick::core {
namespace {

// How often an idle worker looks for work again before it sleeps: some tens of microseconds,
// longer than the caller takes to read and open a small record, so a worker that has caught up
// does not sleep and wake between every two records.
constexpr int kIdleChecks = 2000;
// How often the caller looks again for the key a worker is unwrapping before it sleeps: an
// unwrap takes some tens of microseconds.
constexpr int kWaitSpins = 2000;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

KeyPipeline::KeyPipeline(std::size_t workers, std::size_t window, Unwrap unwrap)
    : max_workers_(workers), unwrap_(std::move(unwrap)), jobs_(window == 0 ? 1 : window) {}

KeyPipeline::~KeyPipeline() {
  stopping_.store(true, std::memory_order_release);
  pushes_.fetch_add(1, std::memory_order_release);
  pushes_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::uint64_t KeyPipeline::push(const SealedRecord& record) {
  const std::uint64_t ticket = next_ticket_++;
  Job& slot = job(ticket);
  assert(slot.state.load(std::memory_order_acquire) == State::Empty);
  slot.record = &record;
  slot.state.store(State::Pending, std::memory_order_relaxed);
  published_.store(ticket + 1, std::memory_order_release);
  // One waiting record is cheaper to unwrap on the caller's thread than to hand over.
  const std::uint64_t waiting = ticket + 1 - claimed_.load(std::memory_order_acquire);
  if (waiting >= 2 && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to spare: the caller unwraps every key itself, only slower.
    }
  }
  pushes_.fetch_add(1, std::memory_order_release);
  pushes_.notify_one();  // no system call unless a worker sleeps
  return ticket;
}

std::optional<std::uint64_t> KeyPipeline::claim() noexcept {
  std::uint64_t ticket = claimed_.load(std::memory_order_acquire);
  while (ticket < published_.load(std::memory_order_acquire)) {
    if (claimed_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) return ticket;
  }
  return std::nullopt;
}

void KeyPipeline::run(std::uint64_t ticket) {
  Job& slot = job(ticket);
  slot.state.store(State::Running, std::memory_order_release);
  slot.result.emplace(unwrap_(*slot.record));
  slot.state.store(State::Done, std::memory_order_release);
  slot.state.notify_all();  // no system call unless the caller waits for it
}

Result<SecretBytes> KeyPipeline::take(std::uint64_t ticket) {
  Job& slot = job(ticket);
  for (;;) {
    const State state = slot.state.load(std::memory_order_acquire);
    if (state == State::Done) {
      Result<SecretBytes> result = std::move(*slot.result);
      slot.result.reset();
      slot.state.store(State::Empty, std::memory_order_release);
      return result;
    }
    // Tickets are taken oldest first, so an unclaimed one is the next to claim.
    std::uint64_t next = ticket;
    if (state == State::Pending &&
        claimed_.compare_exchange_strong(next, ticket + 1, std::memory_order_acq_rel)) {
      slot.state.store(State::Empty, std::memory_order_release);
      return unwrap_(*slot.record);
    }
    // A worker has this one: rather than idle, unwrap a later record meanwhile.
    if (const auto later = claim()) {
      run(*later);
      continue;
    }
    // It is nearly done, as a rule: look again for a while before sleeping.
    bool changed = false;
    for (int spin = 0; spin < kWaitSpins && !changed; ++spin) {
      relax();
      changed = slot.state.load(std::memory_order_acquire) != state;
    }
    if (!changed) slot.state.wait(state, std::memory_order_acquire);
  }
}

void KeyPipeline::work() {
  int idle = 0;
  for (;;) {
    const std::uint32_t seen = pushes_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    if (const auto ticket = claim()) {
      run(*ticket);
      idle = 0;
      continue;
    }
    if (++idle < kIdleChecks) {
      relax();
      continue;
    }
    idle = 0;
    pushes_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace tarnwick::core
