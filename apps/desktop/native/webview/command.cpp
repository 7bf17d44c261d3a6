/*
 * Turns a command handler's result into one JSON envelope and passes it to the sink at most once.
 * The resolve and reject calls all end in send(), which claims the answered flag in the shared
 * State before it builds anything. The destructor and move assignment take the same path, so a
 * call dropped without an answer is rejected and an answered one is left alone.
 */
#include "webview/command.h"

#include <limits>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tarnwick::webview {
namespace {

// Accepts every event: only whether the text parses matters.
class AnyValue final : public json::Handler {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool integer(std::optional<std::uint64_t>, std::optional<std::int64_t>, std::string_view) override {
    return true;
  }
  bool floating(double, std::string_view) override { return true; }
  bool string(std::string_view) override { return true; }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

// The page parses the envelope as a whole: malformed JSON from a handler must not break it. The
// strict reader wipes every buffer that held a token, so a checked reply that carries an
// original leaves no plain copy behind; size and depth are the handler's business.
bool valid_json(std::string_view text) {
  AnyValue handler;
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
  return json::sax_parse(text, handler, json::Limits{kAny, kAny}).ok();
}

}  // namespace

struct Responder::State {
  // Set before the sink runs, so answered() can already be true while the envelope is still being
  // built.
  std::atomic<bool> answered{false};
  std::function<void(SecretString)> deliver;
};

Responder::Responder(std::function<void(SecretString)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The old call is settled before its state is replaced; if it was already answered, send()
    // returns false and nothing goes out twice.
    if (state_) reject_text("The command ended without an answer.");
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_) reject_text("The command ended without an answer.");
}

bool Responder::answered() const noexcept {
  return state_ && state_->answered.load(std::memory_order_acquire);
}

bool Responder::send(bool ok, std::string_view json) {
  // The exchange picks one winner among racing threads; the others leave before they touch
  // deliver, which is not guarded otherwise.
  if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return false;
  json::Writer w;
  // The text is inserted unescaped, so it must already be JSON: resolve() checks it, the
  // rejections build it with quote() or a Writer.
  w.begin_object().key("ok").boolean(ok).key(ok ? "value" : "error").raw(json).end_object();
  SecretString envelope = std::move(w).secret();
  auto deliver = std::move(state_->deliver);
  if (deliver) deliver(std::move(envelope));
  return true;
}

bool Responder::resolve(std::string_view json_value) {
  // Returns true here too: it means an answer was sent, not that the value was accepted.
  if (!valid_json(json_value)) return send(false, json::quote("The command reply is not valid JSON."));
  return send(true, json_value);
}

bool Responder::resolve_secret(SecretString json_value) { return resolve(json_value.view()); }

bool Responder::reject(const contracts::UserMessage& message) {
  json::Writer w;
  contracts::write_json(w, message);
  return send(false, w.str());
}

bool Responder::reject_message(std::string_view key, std::optional<std::string_view> detail) {
  contracts::UserMessage message{std::string(key)};
  // An empty detail is still set; only an absent one leaves the field at its default.
  if (detail) message.detail = std::string(*detail);
  return reject(message);
}

bool Responder::reject_text(std::string_view text) { return send(false, json::quote(text)); }

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// The text names the key before the command, the reverse of the parameters: ("save", "name",
// "missing") gives "invalid args `name` for command `save`: missing".
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace tarnwick::webview
