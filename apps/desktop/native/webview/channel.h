// One-slot channel: one value travels from one sender to one receiver, who waits for it
// until a deadline. Used to await work posted to the main thread from a pool thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"
#include "webview/clock.h"

namespace tarnwick::webview {

enum class RecvError {
  Timeout,  // the deadline passed with no value
  Closed,   // the sender was dropped without sending
};

template <typename T>
class OneSlot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_open = true;
    bool receiver_open = true;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { close(); }

    // False when the receiver has gone or a value was already sent; the value is dropped then.
    bool send(T value) {
      if (!state_) return false;
      std::unique_lock lock(state_->mutex);
      if (!state_->receiver_open || !state_->sender_open) return false;
      state_->value.emplace(std::move(value));
      state_->sender_open = false;
      lock.unlock();
      state_->ready.notify_all();
      return true;
    }

   private:
    friend class OneSlot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_open = false;
      }
      state_->ready.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
    }

    // Waits for the value until `deadline` on `clock` (no deadline: until sent or closed).
    // A value that is already there is taken even when the deadline has passed.
    tarnwick::Result<T, RecvError> recv_until(std::optional<Clock::time_point> deadline,
                                              const Clock& clock = steady_clock()) {
      // A clock that tests move by hand sends no wake-up, so the wait re-reads it often.
      constexpr auto kPoll = std::chrono::milliseconds(5);
      std::unique_lock lock(state_->mutex);
      for (;;) {
        if (state_->value) {
          T v = std::move(*state_->value);
          state_->value.reset();
          return v;
        }
        if (!state_->sender_open) return err(RecvError::Closed);
        if (deadline) {
          const auto now = clock.now();
          if (now >= *deadline) return err(RecvError::Timeout);
          const auto left = *deadline - now;
          state_->ready.wait_for(lock, left < kPoll ? left : Clock::duration(kPoll));
        } else {
          state_->ready.wait(lock);
        }
      }
    }

   private:
    friend class OneSlot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace tarnwick::webview
