// What the command handlers share: one call with what it may use, the strict argument readers
// and the ways a call is answered. Internal to the dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/commands/dispatcher.h"
#include "common/json/writer.h"
#include "common/result.h"
#include "contracts/arguments.h"
#include "contracts/json_form.h"
#include "contracts/user_message.h"
#include "contracts/vault_records.h"
#include "webview/command.h"

namespace tarnwick::desktop::commands {

using Texts = std::vector<std::string>;

struct Call {
  webview::Application& app;
  webview::CommandCall& call;
  // Shared by whatever answers the call later; answers once whoever holds it.
  std::shared_ptr<webview::Responder> responder;
  const DiagnosticChecks& checks;
  const Deadlines& deadlines;
  const webview::Clock& clock;

  const std::string& window() const { return call.label; }
};

// --- Arguments: each answers the argument error itself and returns nothing when it fails. ---

// The JSON argument under `key`, read strictly as T.
template <typename T>
std::optional<T> argument(Call& c, std::string_view key) {
  auto read = contracts::read_argument<T>(c.call.name, c.call.args.view(), key);
  if (!read.ok()) {
    c.responder->reject_text(read.error().message);
    return std::nullopt;
  }
  return std::move(read).value();
}
template <typename T>
std::optional<T> argument(Call& c) {
  return argument<T>(c, contracts::kArgumentKey<T>);
}

// Application state that the command is given, by the name of its parameter.
template <typename T>
std::shared_ptr<T> injected(Call& c, std::string_view parameter) {
  auto value = c.app.state().get<T>();
  if (!value) {
    c.responder->reject_text(
        webview::argument_error_text(c.call.name, parameter, "the application state is not registered"));
  }
  return value;
}

// --- Answers ---

inline void resolve(webview::Responder& r, std::monostate) { r.resolve_null(); }
inline void resolve(webview::Responder& r, bool value) { r.resolve(value ? "true" : "false"); }
inline void resolve(webview::Responder& r, const Texts& texts) {
  json::Writer w;
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
  r.resolve(w.str());
}
// A detail carries clipboard content (a revealed original among it): its JSON stays in wiping
// memory.
inline void resolve(webview::Responder& r, const contracts::EntryDetail& detail) {
  r.resolve_secret(contracts::to_secret_json(detail));
}
template <typename T>
void resolve(webview::Responder& r, const T& record) {
  r.resolve(contracts::to_json(record));
}
template <typename T>
void resolve(webview::Responder& r, const std::optional<T>& record) {
  if (record) {
    resolve(r, *record);
  } else {
    r.resolve_null();
  }
}

inline void reject(webview::Responder& r, const contracts::UserMessage& message) { r.reject(message); }
inline void reject(webview::Responder& r, const std::string& text) { r.reject_text(text); }

// A value (null without one) resolves the call; a UserMessage rejects with its object, a text
// as a JSON string.
template <typename T, typename E>
void answer(webview::Responder& r, const Result<T, E>& outcome) {
  if (!outcome.ok()) return reject(r, outcome.error());
  if constexpr (std::is_void_v<T>) {
    r.resolve_null();
  } else {
    resolve(r, outcome.value());
  }
}

// The continuation that answers the call with an outcome delivered later, on any thread.
template <typename T, typename E>
std::function<void(Result<T, E>)> replying(const Call& c) {
  return [r = c.responder](Result<T, E> outcome) { answer(*r, outcome); };
}

}  // namespace tarnwick::desktop::commands
