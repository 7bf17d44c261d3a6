// Work that must run on the main thread, asked for from any thread with a deadline: the job is
// posted to the main thread, and a blocking-pool task waits for its answer, so neither the asking
// thread nor the main thread ever waits for the other. A job that runs after the deadline still
// runs; its answer is dropped.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "common/result.h"
#include "webview/application.h"
#include "webview/channel.h"
#include "webview/clock.h"

namespace tarnwick::webview {

// Why no answer came back.
struct NotScheduled {
  Error error;  // why posting to the main thread failed
};
struct WaiterLost {};  // the waiting task could not run or ended abnormally
struct NoAnswer {};    // the deadline passed, or the job was dropped without answering
using MainCallFailure = std::variant<NotScheduled, WaiterLost, NoAnswer>;

template <typename T>
using MainCallDone = std::function<void(tarnwick::Result<T, MainCallFailure>)>;

// Runs `job` on the main thread and hands its value to `done`, exactly once: on a pool thread,
// or on the calling thread when the job cannot be posted. The wait is limited to `limit`
// counted from the moment the waiting task starts; `clock` must outlive that wait.
template <typename T>
void call_on_main(Application& app, std::function<T()> job, Clock::duration limit, MainCallDone<T> done,
                  const Clock& clock = steady_clock()) {
  auto [tx, rx] = OneSlot<T>::make();
  auto sender = std::make_shared<typename OneSlot<T>::Sender>(std::move(tx));
  auto posted = app.post([sender, job = std::move(job)] { sender->send(job()); });
  if (!posted.ok()) {
    done(err(MainCallFailure(NotScheduled{std::move(posted).error()})));
    return;
  }
  // Answers WaiterLost when the waiting task is dropped before it answered.
  struct Waiter {
    explicit Waiter(typename OneSlot<T>::Receiver r, MainCallDone<T> d)
        : receiver(std::move(r)), done(std::move(d)) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
      if (done) done(err(MainCallFailure(WaiterLost{})));
    }
    void answer(tarnwick::Result<T, MainCallFailure> outcome) {
      auto d = std::move(done);
      done = nullptr;
      d(std::move(outcome));
    }
    typename OneSlot<T>::Receiver receiver;
    MainCallDone<T> done;
  };
  auto waiter = std::make_shared<Waiter>(std::move(rx), std::move(done));
  app.pool().spawn([waiter, limit, &clock] {
    auto value = waiter->receiver.recv_until(deadline_after(clock, limit), clock);
    if (value.ok()) {
      waiter->answer(std::move(value).value());
    } else {
      waiter->answer(err(MainCallFailure(NoAnswer{})));
    }
  });
}

}  // namespace tarnwick::webview
