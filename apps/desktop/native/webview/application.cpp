/*
 * Keeps the window, menu and status item tables of a webview application and passes calls on to
 * backend_ functions that do the platform work. The thread that constructs the object counts as
 * the main thread, and the tables are guarded by checks for that thread rather than by a lock.
 * Work from other threads goes through post into a mutex-guarded queue, which drain_posted empties
 * later. Page messages are parsed strictly and handed to the command handler with a responder,
 * whose answer returns through the same queue. run takes the loop state to Running and then Ended,
 * after which post refuses tasks.
 */
#include "webview/application.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tarnwick::webview {

namespace {
// Checks syntax without building a document or throwing. A bare value such as null or 3 passes,
// but empty text does not, so an event without data still needs a payload such as null.
bool valid_json(std::string_view text) {
  return nlohmann::json::accept(text.begin(), text.end());
}

struct Envelope {
  std::string name;
  SecretString args;
};

// The page sends {"cmd": name, "args": "<JSON object text>"}; the arguments travel as text so
// that they can be kept in a wiping buffer from here on.
class EnvelopeReader final : public json::Handler {
 public:
  // Meaningful only once has_name and has_args are both true; read_message checks them, since {}
  // parses without filling in either.
  Envelope out;
  bool has_name = false;
  bool has_args = false;

  // Returning false refuses the message: both members must be strings, so every other kind of
  // value ends here.
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool integer(std::optional<std::uint64_t>, std::optional<std::int64_t>, std::string_view) override {
    return false;
  }
  bool floating(double, std::string_view) override { return false; }
  bool string(std::string_view value) override {
    // Depth 0 means a bare string at the top level, with no key to belong to.
    if (depth_ != 1) return false;
    // The flag makes a repeated key fail instead of letting the last one win: in
    // {"cmd":"a","cmd":"b"} the second string falls through to the final return false, as does a
    // string under an unknown key. The two keys may come in either order.
    if (key_ == "cmd" && !has_name) {
      out.name = std::string(value);
      has_name = true;
      return true;
    }
    if (key_ == "args" && !has_args) {
      out.args = SecretString(value);
      has_args = true;
      return true;
    }
    return false;
  }
  bool key(std::string_view name) override {
    // Remembered because the value arrives in a separate callback, which needs the key to know
    // where to store it.
    key_ = std::string(name);
    return true;
  }
  // The outer object raises the depth from 0 to 1 and is accepted; an object nested in it would
  // make 2 and is refused.
  bool start_object() override { return ++depth_ == 1; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array() override { return false; }
  bool end_array() override { return false; }

 private:
  int depth_ = 0;
  std::string key_;
};

// Accepts any well-formed JSON and tells whether its top level is an object.
class ObjectCheck final : public json::Handler {
 public:
  bool is_object = false;
  bool null() override { return first(false); }
  bool boolean(bool) override { return first(false); }
  bool integer(std::optional<std::uint64_t>, std::optional<std::int64_t>, std::string_view) override {
    return first(false);
  }
  bool floating(double, std::string_view) override { return first(false); }
  bool string(std::string_view) override { return first(false); }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return first(true); }
  bool end_object() override { return true; }
  bool start_array() override { return first(false); }
  bool end_array() override { return true; }

 private:
  // Only the first parser event decides, because it belongs to the top-level value. For {"a":[1]}
  // that is start_object, giving true; for [{}] it is start_array, giving false, and the later
  // object no longer changes it. Returning true lets the parser go on and check the rest of the
  // syntax.
  bool first(bool object) {
    if (!seen_) is_object = object;
    seen_ = true;
    return true;
  }
  bool seen_ = false;
};

// Parses twice: the message itself, then the text inside args, which must be an object on its own.
// So {"cmd":"x","args":"{}"} passes while args of "[]" or "1" gives nullopt.
std::optional<Envelope> read_message(std::string_view message) {
  EnvelopeReader reader;
  if (!json::sax_parse(message, reader).ok() || !reader.has_name || !reader.has_args) {
    return std::nullopt;
  }
  ObjectCheck check;
  if (!json::sax_parse(reader.out.args.view(), check).ok() || !check.is_object) return std::nullopt;
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(reader.out);
}
}  // namespace

// Shared by the application and its responders, so a responder that outlives the application still
// has a valid mutex to lock and finds app null instead of a dangling pointer.
struct Application::Gate {
  std::mutex mutex;
  Application* app = nullptr;
};

Application::Application(Context context)
    : gate_(std::make_shared<Gate>()),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      pool_(std::make_unique<BlockingPool>()) {
  gate_->app = this;
}

Application::~Application() { shutdown(); }

// The order matters: refuse new tasks, let the pool finish, close the gate, then release the
// orphans. A second call, such as the destructor's after an explicit one, finds the queues empty
// and the pool gone.
void Application::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(posted_);
  }
  // Cleared outside the lock, since destroying a task can run code that calls post, which takes
  // post_mutex_ again.
  dropped.clear();
  // Jobs may still hold responders that answer through this object: let them finish first.
  pool_.reset();
  {
    // Waits for a responder that is just now posting; later ones see null and drop their answer.
    std::lock_guard lock(gate_->mutex);
    gate_->app = nullptr;
  }
  // Collected last, because pool jobs and responders could still add orphans up to this point.
  // They are destroyed on return, after the lock is released.
  std::deque<std::function<void()>> orphans;
  {
    std::lock_guard lock(post_mutex_);
    orphans.swap(orphans_);
  }
}

void Application::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void Application::set_window_event_handler(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
}
void Application::set_menu_event_handler(MenuEventHandler handler) {
  menu_handler_ = std::move(handler);
}
void Application::set_page_load_handler(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }

Result<void> Application::require_main() const {
  if (!on_main_thread()) return err(Error::main_thread_only());
  return {};
}

// The thread check comes first because windows_ has no lock. Callers rely on success here when
// they dereference windows_.find(label) without testing it.
Result<void> Application::require_window(std::string_view label) const {
  TARNWICK_TRY(require_main());
  if (windows_.find(label) == windows_.end()) return err(Error::window_not_found());
  return {};
}

Result<void> Application::build(const SetupHook& setup) {
  TARNWICK_TRY(require_main());
  // Stops at the first window that fails; those created before it stay, and the setup hook is not
  // called.
  for (const auto& config : context_.windows) {
    TARNWICK_TRY(create_window(config));
  }
  if (setup) TARNWICK_TRY(setup(*this));
  return {};
}

Result<void> Application::create_window(const WindowConfig& config) {
  TARNWICK_TRY(require_main());
  if (config.label.empty()) return err(Error("a window needs a label"));
  if (windows_.find(config.label) != windows_.end()) {
    return err(Error("a window with the label " + config.label + " already exists"));
  }
  // Recorded only after the backend succeeds, so a failed creation leaves the label free for
  // another try.
  TARNWICK_TRY(backend_create_window(config));
  windows_.emplace(config.label, config);
  return {};
}

// Off the main thread the answer is false whether or not the window exists.
bool Application::has_window(std::string_view label) const {
  return on_main_thread() && windows_.find(label) != windows_.end();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  if (!on_main_thread()) return labels;
  for (const auto& [label, config] : windows_) labels.push_back(label);
  return labels;
}

std::optional<WindowConfig> Application::window_config(std::string_view label) const {
  if (!on_main_thread()) return std::nullopt;
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

Result<void> Application::show(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_show(std::string(label));
}
Result<void> Application::hide(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_hide(std::string(label));
}
Result<void> Application::unminimize(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_unminimize(std::string(label));
}
Result<void> Application::focus(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_focus(std::string(label));
}
Result<void> Application::set_title(std::string_view label, std::string_view title) {
  TARNWICK_TRY(require_window(label));
  TARNWICK_TRY(backend_set_title(std::string(label), std::string(title)));
  // Keeps the stored title in step, since title answers from this table and does not ask the
  // backend.
  windows_.find(label)->second.title = std::string(title);
  return {};
}
Result<bool> Application::is_visible(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_is_visible(std::string(label));
}
Result<bool> Application::is_minimized(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_is_minimized(std::string(label));
}
Result<bool> Application::is_focused(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return backend_is_focused(std::string(label));
}
Result<std::string> Application::title(std::string_view label) {
  TARNWICK_TRY(require_window(label));
  return windows_.find(label)->second.title;
}
Result<void> Application::evaluate_script(std::string_view label, std::string_view script) {
  TARNWICK_TRY(require_window(label));
  return backend_evaluate_script(std::string(label), std::string(script));
}
Result<void> Application::show_application() {
  TARNWICK_TRY(require_main());
  return backend_show_application();
}
Result<void> Application::hide_application() {
  TARNWICK_TRY(require_main());
  return backend_hide_application();
}
Result<bool> Application::is_active() {
  TARNWICK_TRY(require_main());
  return backend_is_active();
}
Result<void> Application::set_activation_policy(ActivationPolicy policy) {
  TARNWICK_TRY(require_main());
  TARNWICK_TRY(backend_set_activation_policy(policy));
  policy_ = policy;
  return {};
}
ActivationPolicy Application::activation_policy() const { return policy_; }

Result<void> Application::set_menu(MenuBar menu) {
  TARNWICK_TRY(require_main());
  TARNWICK_TRY(backend_set_menu(menu));
  menu_ = std::move(menu);
  return {};
}

Result<std::shared_ptr<StatusItem>> Application::create_status_item(StatusItemConfig config) {
  TARNWICK_TRY(require_main());
  if (config.id.empty()) return err(Error("a status item needs an identifier"));
  if (!config.icon.valid()) return err(Error("the status item icon is not valid RGBA"));
  if (status_items_.find(config.id) != status_items_.end()) {
    return err(Error("a status item with the identifier " + config.id + " already exists"));
  }
  // config is moved from here on, so the identifier is read back from the item. The table and the
  // caller share ownership of it.
  auto item = std::make_shared<StatusItem>(std::move(config));
  TARNWICK_TRY(backend_create_status_item(item));
  status_items_.emplace(item->id(), item);
  return item;
}

std::shared_ptr<StatusItem> Application::status_item(std::string_view id) const {
  if (!on_main_thread()) return nullptr;
  auto it = status_items_.find(id);
  return it == status_items_.end() ? nullptr : it->second;
}

bool Application::permitted(std::string_view label) const {
  const auto& p = context_.permitted_windows;
  return std::find(p.begin(), p.end(), label) != p.end();
}

// Arguments are checked on the calling thread, so those errors reach the caller directly. On the
// main thread the event is delivered at once; elsewhere it is queued, and success then means only
// that it was queued.
Result<void> Application::emit_to(std::string_view label, std::string_view event,
                                  std::string_view payload_json) {
  if (event.empty()) return err(Error("an event needs a name"));
  if (!valid_json(payload_json)) return err(Error("the event payload is not valid JSON"));
  // Copies the text, because the views may no longer be valid when a queued delivery runs.
  auto deliver = [this, label = std::string(label), event = std::string(event),
                  payload = std::string(payload_json)]() -> Result<void> {
    // Looked up at delivery, as the window may have closed while the task waited. An absent or
    // unpermitted window counts as success.
    if (windows_.find(label) == windows_.end() || !permitted(label)) return {};
    return backend_emit(label, event, payload);
  };
  if (on_main_thread()) return deliver();
  return post([deliver = std::move(deliver)]() { deliver().ignore(); });
}

Result<void> Application::emit_all(std::string_view event, std::string_view payload_json) {
  if (event.empty()) return err(Error("an event needs a name"));
  if (!valid_json(payload_json)) return err(Error("the event payload is not valid JSON"));
  auto deliver = [this, event = std::string(event),
                  payload = std::string(payload_json)]() -> Result<void> {
    for (const auto& [label, config] : windows_) {
      if (!permitted(label)) continue;
      // A failure ends the loop, so windows later in the table do not get the event.
      TARNWICK_TRY(backend_emit(label, event, payload));
    }
    return {};
  };
  if (on_main_thread()) return deliver();
  return post([deliver = std::move(deliver)]() { deliver().ignore(); });
}

Result<void> Application::post(std::function<void()> task) {
  {
    std::lock_guard lock(post_mutex_);
    if (loop_state_ == LoopState::Ended) {
      // What the task holds may belong to the main thread: it is let go there, at shutdown.
      if (!on_main_thread()) orphans_.push_back(std::move(task));
      return err(Error::event_loop_ended());
    }
    posted_.push_back(std::move(task));
    // One wake covers a whole batch: of three tasks posted before a drain, only the first calls
    // backend_wake.
    if (wake_pending_) return {};
    wake_pending_ = true;
  }
  backend_wake();
  return {};
}

void Application::drain_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mutex_);
    batch.swap(posted_);
    // Reset under the same lock as the swap, so a task posted from now on goes into the next batch
    // and asks for its own wake.
    wake_pending_ = false;
  }
  for (auto& task : batch) {
    task();
    // Releases what the task captured before the next one runs, rather than when the whole batch
    // ends.
    task = nullptr;
  }
}

std::size_t Application::pending_tasks() const {
  std::lock_guard lock(post_mutex_);
  // Tasks already taken by a running drain_posted are not counted.
  return posted_.size();
}

bool Application::loop_running() const {
  std::lock_guard lock(post_mutex_);
  return loop_state_ == LoopState::Running;
}

void Application::dispatch_run_event(RunEvent& event) {
  if (run_handler_) run_handler_(*this, event);
}

// Blocks until the backend loop returns. Off the main thread it returns 1 without starting
// anything.
int Application::run(RunEventHandler handler) {
  if (!on_main_thread()) return 1;
  run_handler_ = std::move(handler);
  {
    std::lock_guard lock(post_mutex_);
    loop_state_ = LoopState::Running;
    // Put at the front so that Ready reaches the handler before tasks posted ahead of run.
    posted_.push_front([this] {
      RunEvent ready(RunEventKind::Ready);
      dispatch_run_event(ready);
    });
    wake_pending_ = true;
  }
  backend_wake();
  backend_run_loop();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mutex_);
    // Ended is set before the leftovers are dropped, so anything their destructors post is
    // refused. Tasks still queued at this point never run.
    loop_state_ = LoopState::Ended;
    dropped.swap(posted_);
  }
  dropped.clear();
  RunEvent exit_event(RunEventKind::Exit, exit_code_);
  dispatch_run_event(exit_event);
  return exit_code_;
}

void Application::exit(int code) {
  // Queued even on the main thread, so the request is handled after the current work. exit(3)
  // leads to request_exit(3), and run returns 3 unless the handler prevents it.
  post([this, code] { request_exit(code); }).ignore();
}

void Application::system_exit_requested() { request_exit(std::nullopt); }

// An empty code marks a request without a chosen exit status, from the system or from the last
// window closing; it becomes 0 if accepted. A prevented request leaves quitting_ false, so a later
// one asks the handler again.
void Application::request_exit(std::optional<int> code) {
  if (quitting_) return;
  RunEvent event(RunEventKind::ExitRequested, code);
  dispatch_run_event(event);
  if (event.exit_prevented()) return;
  exit_code_ = code.value_or(0);
  // Set before backend_quit so that windows destroyed while quitting do not start a second
  // request.
  quitting_ = true;
  backend_quit();
}

void Application::deliver_message(const std::string& label, std::string_view message,
                                  Responder::Sink sink) {
  // Built before the message is parsed, so that even a malformed message gets an answer. It holds
  // the gate rather than this, because a handler may keep it longer than the application lives.
  Responder responder([gate = gate_, sink = std::move(sink)](SecretString envelope) mutable {
    // Answers always reach the page from the main thread (the only one that may touch its view),
    // after the current event.
    std::function<void()> task = [sink = std::move(sink), envelope = std::move(envelope)]() mutable {
      sink(std::move(envelope));
    };
    // Held across post so that shutdown cannot clear app between the test and the call. The lock
    // order is the gate's mutex, then post_mutex_.
    std::lock_guard lock(gate->mutex);
    if (gate->app != nullptr) gate->app->post(std::move(task)).ignore();
  });
  auto envelope = read_message(message);
  if (!envelope) {
    responder.reject_text("The command message is malformed.");
    return;
  }
  CommandCall call{std::move(envelope->name), std::move(envelope->args), label,
                   std::move(responder)};
  if (command_handler_ && command_handler_(call)) return;
  // A handler that returned false may still have moved the responder out; only one left in the
  // call is answered here.
  if (call.responder) call.responder.reject_text(unknown_command_text(call.name));
}

bool Application::window_close_requested(const std::string& label) {
  WindowEvent event(WindowEventKind::CloseRequested);
  if (window_handler_) window_handler_(*this, label, event);
  return !event.close_prevented();
}

void Application::window_destroyed(const std::string& label) {
  windows_.erase(label);
  // Before run, or after it has ended, losing the last window requests no exit.
  if (windows_.empty() && loop_running()) request_exit(std::nullopt);
}

void Application::window_focus_changed(const std::string& label, bool focused) {
  WindowEvent event(WindowEventKind::Focused, focused);
  if (window_handler_) window_handler_(*this, label, event);
}

void Application::page_loaded(const std::string& label) {
  if (page_load_handler_) page_load_handler_(*this, label);
}

void Application::menu_activated(const MenuItem::Ptr& item) {
  if (!item || !item->enabled()) return;
  switch (item->kind()) {
    case MenuItemKind::Predefined:
      backend_predefined(item->action());
      return;
    case MenuItemKind::Check:
      // Flipped before the handler runs, so a handler reading an unchecked item after a click
      // already sees it checked.
      item->set_checked(!item->checked());
      [[fallthrough]];
    case MenuItemKind::Normal:
      if (menu_handler_) menu_handler_(*this, MenuEvent{item->id()});
      return;
    case MenuItemKind::Separator:
    case MenuItemKind::Submenu:
      return;
  }
}

Result<void> Application::reopen_requested() {
  // A minimized window is not a visible one: a reopen with only minimized windows brings main back.
  bool visible = false;
  for (const auto& [label, config] : windows_) {
    auto v = backend_is_visible(label);
    auto minimized = backend_is_minimized(label);
    // If the minimized query fails, a visible window still counts as visible; if the visibility
    // query fails, the window does not count.
    if (v.ok() && *v && !(minimized.ok() && *minimized)) visible = true;
  }
  RunEvent event(RunEventKind::Reopen, std::nullopt, visible);
  dispatch_run_event(event);
  // The handler reports a failure through the event, and it is turned into this call's result.
  if (event.reopen_failure()) return err(Error(*event.reopen_failure()));
  return {};
}

void Application::end_of_pass() {
  if (!loop_running()) return;
  RunEvent event(RunEventKind::MainEventsCleared);
  dispatch_run_event(event);
}

}  // namespace tarnwick::webview
