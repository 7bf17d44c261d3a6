// Helpers of the shell's tests on the fake framework.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "webview/clock.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::shell::testing {

// The context of the application: its main window (shown at start) and the four surfaces
// allowed to receive events.
inline webview::Context shell_context() {
  webview::Context context;
  context.product_name = "Tarnwick";
  webview::WindowConfig main;
  main.label = "main";
  main.title = "Tarnwick";
  main.inner_size = {960, 760};
  main.min_size = webview::Size{680, 540};
  context.windows.push_back(main);
  context.permitted_windows = {"main", "settings", "about", "updates"};
  return context;
}

// A fake application that has built its configured windows.
inline std::unique_ptr<webview::FakeApplication> built_app() {
  auto app = std::make_unique<webview::FakeApplication>(shell_context());
  if (!app->build(nullptr).ok()) return nullptr;
  return app;
}

// Catches the one answer of an asynchronous operation, which may come from any thread.
template <typename T>
class Awaited {
 public:
  std::function<void(T)> callback() {
    return [state = state_](T value) {
      std::lock_guard lock(state->mutex);
      ++state->calls;
      state->value.emplace(std::move(value));
    };
  }

  // Pumps the fake's main loop (when `pump`) until the answer came, ten seconds at most.
  bool wait(webview::FakeApplication& app, bool pump = true) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pump) app.pump();
      if (arrived()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool arrived() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  T value() const {
    std::lock_guard lock(state_->mutex);
    return *state_->value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    int calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Moves `clock` a second at a time until `answer` comes, a minute at most: the limit of a wait
// counts from the moment its task starts, which the test cannot see. Answers how far it moved.
template <typename T>
std::chrono::seconds advance_until_answered(webview::ManualClock& clock, const Awaited<T>& answer) {
  std::chrono::seconds moved{0};
  while (!answer.arrived() && moved < std::chrono::minutes(1)) {
    clock.advance(std::chrono::seconds(1));
    ++moved;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return moved;
}

}  // namespace tarnwick::shell::testing
