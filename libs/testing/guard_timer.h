// A guard timer that ends with its owner. A test's guard that outlives the test fires, on a slow
// machine, into whatever a later test has put where the first test's objects were.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace tarnwick::testing {

class GuardTimer {
 public:
  // Calls `fire` once, from the thread-default main context, if `limit` passes before this is
  // destroyed. Declare it after the objects `fire` touches, so that it goes first.
  GuardTimer(std::chrono::milliseconds limit, std::function<void()> fire)
      : fire_(std::move(fire)), source_(g_timeout_source_new(static_cast<guint>(limit.count()))) {
    g_source_set_callback(source_, &GuardTimer::expire, this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
  }
  ~GuardTimer() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  GuardTimer(const GuardTimer&) = delete;
  GuardTimer& operator=(const GuardTimer&) = delete;

  bool fired() const { return fired_; }

 private:
  static gboolean expire(gpointer self) {
    auto* timer = static_cast<GuardTimer*>(self);
    timer->fired_ = true;
    timer->fire_();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> fire_;
  GSource* source_;
  bool fired_ = false;
};

}  // namespace tarnwick::testing
