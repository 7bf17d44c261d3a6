// The framework's one error type: a display text for the caller to print or pass on.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"

namespace tarnwick::webview {

struct Error {
  std::string message;

  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& to_string() const noexcept { return message; }
  bool operator==(const Error&) const = default;

  // The lookup failure of every operation addressed by label.
  static Error window_not_found() { return Error("window not found"); }
  static Error main_thread_only() { return Error("this operation requires the main thread"); }
  static Error event_loop_ended() { return Error("the event loop is not running"); }
};

template <typename T>
using Result = tarnwick::Result<T, Error>;

}  // namespace tarnwick::webview
