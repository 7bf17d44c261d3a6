// A command call from a page: its name, its JSON argument object, the label of the window whose
// web view delivered it, and the responder that answers it exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.h"
#include "common/secret.h"
#include "contracts/user_message.h"

namespace tarnwick::webview {

// What a command answers: a JSON value, or a rejection carrying a JSON value (the object
// {"key","detail"} of a user message, or a JSON string for a plain text).
class Responder {
 public:
  // Receives the finished answer envelope; called once, on the main thread. An answer may carry
  // a shown original, so it travels in a wiping buffer.
  using Sink = std::function<void(SecretString envelope)>;

  Responder() = default;
  explicit Responder(std::function<void(SecretString envelope)> deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // An unanswered call is rejected so the page's promise never hangs.
  ~Responder();

  // Each returns true when it sent the call's answer, false when the call was already answered
  // (or this responder is empty). Safe from any thread, also once the application has gone (the
  // answer then reaches no page).
  bool resolve(std::string_view json_value);
  // For an answer that carries clipboard content: it stays in wiping memory up to the sink.
  bool resolve_secret(SecretString json_value);
  bool resolve_null() { return resolve("null"); }
  // Reaches the page as the object {"key", "detail"}.
  bool reject(const contracts::UserMessage& message);
  bool reject_message(std::string_view key, std::optional<std::string_view> detail);
  bool reject_text(std::string_view text);

  bool answered() const noexcept;
  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

 private:
  struct State;
  bool send(bool ok, std::string_view json);
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  // The JSON object of arguments as the page sent it. It may hold a passphrase, so it stays in a
  // wiping buffer: commands with secrets read it with json::sax_parse.
  SecretString args;
  std::string label;  // of the web view that delivered the call
  Responder responder;

  // The arguments as a value, for commands that carry no secret.
  tarnwick::Result<json::Value, json::ParseError> parse_args() const { return json::parse(args.view()); }
};

// Returns true when it took the call (it then answers through the responder, now or later),
// false to leave it to the framework, which rejects it as an unknown command.
using CommandHandler = std::function<bool(CommandCall& call)>;

// The framework's texts for calls it rejects itself, and for handlers that read arguments.
std::string unknown_command_text(std::string_view name);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace tarnwick::webview
