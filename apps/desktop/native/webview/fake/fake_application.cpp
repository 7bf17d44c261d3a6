/*
 * Implements the platform side of Application with in-memory records. Simulated user and page
 * actions update a record where needed and call the framework's event methods; the framework calls
 * back into the backend methods, which log the request, apply any queued failure and change the
 * record. The loop is driven either by pump() or by backend_run_loop(), which sleeps until a wake
 * or quit flag is set. Those flags and the replies have their own mutexes; the window records and
 * the log have none and belong to the main thread.
 */
#include "webview/fake/fake_application.h"

#include <thread>

#include "common/json/writer.h"

namespace tarnwick::webview {

bool FakeReply::arrived() const {
  std::lock_guard lock(mutex_);
  return envelope_.has_value();
}
int FakeReply::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}
std::string FakeReply::envelope() const {
  std::lock_guard lock(mutex_);
  // Empty when nothing has arrived; arrived() tells that apart from an empty answer.
  return envelope_.value_or("");
}
bool FakeReply::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}
bool FakeReply::released_off_main() const {
  std::lock_guard lock(mutex_);
  return released_off_main_;
}

FakeApplication::FakeApplication(Context context) : Application(std::move(context)) {}
// Shuts down here because the overrides and the records no longer exist once the base destructor
// runs.
FakeApplication::~FakeApplication() { shutdown(); }

std::size_t FakeApplication::pump() {
  // Counted before draining, so tasks posted by the tasks that run are not included in the result.
  const std::size_t ran = pending();
  drain_posted();
  end_of_pass();
  return ran;
}

std::size_t FakeApplication::pending() const { return pending_tasks(); }

std::shared_ptr<FakeReply> FakeApplication::post_message(std::string_view label,
                                                         std::string_view message) {
  auto reply = std::make_shared<FakeReply>();
  // Stands for the page's reply object: notes the thread that lets go of it.
  struct Channel {
    explicit Channel(std::shared_ptr<FakeReply> r) : reply(std::move(r)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    std::shared_ptr<FakeReply> reply;
    // The creating thread is taken as the main one, so post_message() must be called there.
    std::thread::id main = std::this_thread::get_id();
    // Runs when the last holder lets go: the local pointer in post_message() or the last copy of
    // the sink.
    ~Channel() {
      std::lock_guard lock(reply->mutex_);
      reply->released_ = true;
      if (std::this_thread::get_id() != main) reply->released_off_main_ = true;
    }
  };
  auto channel = std::make_shared<Channel>(reply);
  // The sink captures channel only to keep it alive; without that, released() would be true as
  // soon as post_message() returned. A repeated answer raises the count and overwrites the
  // envelope.
  deliver_message(std::string(label), message, [reply, channel](SecretString envelope) {
    std::lock_guard lock(reply->mutex_);
    ++reply->deliveries_;
    reply->envelope_ = std::string(envelope.view());
  });
  return reply;
}

std::shared_ptr<FakeReply> FakeApplication::invoke(std::string_view label, std::string_view name,
                                                   std::string_view args_json) {
  json::Writer w;
  // The arguments travel as a JSON string, not a nested object: {"a":1} is sent as "{\"a\":1}".
  // Malformed arguments therefore still make a well-formed message.
  w.begin_object().key("cmd").string(name).key("args").string(args_json).end_object();
  return post_message(label, w.str());
}

bool FakeApplication::press_close(std::string_view label) {
  // An owned copy, since label may point into the record that is erased below.
  const std::string l(label);
  if (!find(l)) return false;
  if (!window_close_requested(l)) return false;
  // Erased before the notification, so code reacting to it no longer finds the window.
  windows_.erase(l);
  window_destroyed(l);
  return true;
}

void FakeApplication::set_focus(std::string_view label, bool focused) {
  if (auto* w = find(std::string(label))) {
    // Updated before the event, so a handler that asks for the focus hears the new state. Other
    // windows keep their flags, unlike in backend_focus().
    w->focused = focused;
    window_focus_changed(std::string(label), focused);
  }
}

void FakeApplication::set_minimized(std::string_view label, bool minimized) {
  if (auto* w = find(std::string(label))) w->minimized = minimized;
}

void FakeApplication::set_active(bool active) { active_ = active; }
void FakeApplication::finish_load(std::string_view label) {
  if (find(std::string(label))) page_loaded(std::string(label));
}
void FakeApplication::click(const MenuItem::Ptr& item) { menu_activated(item); }
Result<void> FakeApplication::reopen() { return reopen_requested(); }
// Failures add up: queueing "show" twice fails the next two show calls.
void FakeApplication::fail_next(std::string operation) { failures_.insert(std::move(operation)); }

const FakeWindow* FakeApplication::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

FakeWindow* FakeApplication::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<void> FakeApplication::act(std::string_view operation, std::string_view subject) {
  std::string call(operation);
  if (!subject.empty()) call.append(" ").append(subject);
  calls_.push_back(std::move(call));
  // Failures match the bare operation, so a queued "show" hits the next show of any window, while
  // "show settings" would match nothing.
  return injected(operation);
}

Result<void> FakeApplication::injected(std::string_view operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return {};
  // Erasing by iterator consumes one queued failure; erasing by name would drop its duplicates
  // too.
  failures_.erase(it);
  return err(Error("injected failure of " + std::string(operation)));
}

Result<void> FakeApplication::backend_create_window(const WindowConfig& config) {
  // An injected failure returns before the record is made, so the window does not exist
  // afterwards.
  TARNWICK_TRY(act("create_window", config.label));
  FakeWindow w;
  w.config = config;
  w.visible = config.visible;
  // A window created hidden does not start focused, whatever its configuration asks.
  w.focused = config.visible && config.focused;
  w.skip_taskbar = activation_policy() == ActivationPolicy::Accessory;
  windows_[config.label] = std::move(w);
  return {};
}

// Like the other methods addressed by label, this dereferences find() unchecked: the window must
// exist.
Result<void> FakeApplication::backend_show(const std::string& label) {
  TARNWICK_TRY(act("show", label));
  find(label)->visible = true;
  return {};
}
Result<void> FakeApplication::backend_hide(const std::string& label) {
  TARNWICK_TRY(act("hide", label));
  find(label)->visible = false;
  return {};
}
Result<void> FakeApplication::backend_unminimize(const std::string& label) {
  TARNWICK_TRY(act("unminimize", label));
  find(label)->minimized = false;
  return {};
}
Result<void> FakeApplication::backend_focus(const std::string& label) {
  TARNWICK_TRY(act("focus", label));
  if (ignore_focus_) return {};
  // At most one window keeps the focus. Only the flags change; no focus event is raised, which a
  // test does with set_focus().
  for (auto& [l, w] : windows_) w.focused = (l == label);
  return {};
}
Result<void> FakeApplication::backend_set_title(const std::string& label, const std::string& title) {
  TARNWICK_TRY(act("set_title", label));
  find(label)->config.title = title;
  return {};
}
Result<bool> FakeApplication::backend_is_visible(const std::string& label) {
  TARNWICK_TRY(injected("is_visible"));
  // Hiding the application leaves each window's own flag as it was, so showing it again brings
  // back just the windows that were visible before.
  return find(label)->visible && !app_hidden_;
}
Result<bool> FakeApplication::backend_is_minimized(const std::string& label) {
  TARNWICK_TRY(injected("is_minimized"));
  return find(label)->minimized;
}
Result<bool> FakeApplication::backend_is_focused(const std::string& label) {
  TARNWICK_TRY(injected("is_focused"));
  return find(label)->focused;
}
Result<void> FakeApplication::backend_evaluate_script(const std::string& label, const std::string& script) {
  TARNWICK_TRY(act("evaluate", label));
  find(label)->scripts.push_back(script);
  return {};
}
Result<void> FakeApplication::backend_show_application() {
  TARNWICK_TRY(act("show_application"));
  app_hidden_ = false;
  return {};
}
Result<void> FakeApplication::backend_hide_application() {
  TARNWICK_TRY(act("hide_application"));
  app_hidden_ = true;
  return {};
}
Result<bool> FakeApplication::backend_is_active() {
  TARNWICK_TRY(injected("is_active"));
  return active_;
}
Result<void> FakeApplication::backend_set_activation_policy(ActivationPolicy policy) {
  TARNWICK_TRY(act("set_activation_policy", policy == ActivationPolicy::Accessory ? "accessory" : "regular"));
  for (auto& [l, w] : windows_) w.skip_taskbar = policy == ActivationPolicy::Accessory;
  return {};
}
Result<void> FakeApplication::backend_set_menu(const MenuBar& menu) {
  TARNWICK_TRY(act("set_menu"));
  menu_ = menu;
  return {};
}
Result<void> FakeApplication::backend_create_status_item(const std::shared_ptr<StatusItem>& item) {
  return act("create_status_item", item->id());
}
Result<void> FakeApplication::backend_emit(const std::string& label, const std::string& event,
                                           const std::string& payload_json) {
  TARNWICK_TRY(act("emit", label + " " + event));
  find(label)->events.emplace_back(event, payload_json);
  return {};
}
// Has no result to fail with, so it does not consult the queued failures.
void FakeApplication::backend_predefined(PredefinedItem action) {
  calls_.push_back("predefined " + default_text(action));
  predefined_.push_back(action);
}

void FakeApplication::backend_wake() {
  {
    // Setting the flag under the mutex keeps a wake from slipping between the loop's check and its
    // sleep. Several wakes before a pass collapse into one.
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

void FakeApplication::backend_run_loop() {
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_cv_.wait(lock, [&] { return woken_ || quit_; });
      // Quit wins over a pending wake, so posted tasks are not drained first. Clearing the flag
      // lets the loop be run again; a quit that came before the run ends it at once.
      if (quit_) {
        quit_ = false;
        return;
      }
      // Cleared before draining: a wake that arrives while tasks run then causes another pass
      // instead of being lost.
      woken_ = false;
    }
    // The lock is already released, because a task may call backend_wake() or backend_quit(),
    // which take the same mutex.
    drain_posted();
    end_of_pass();
  }
}

// Called from a task, this lets the current pass finish; the loop returns at its next wait.
void FakeApplication::backend_quit() {
  {
    std::lock_guard lock(wake_mutex_);
    quit_ = true;
  }
  wake_cv_.notify_all();
}

}  // namespace tarnwick::webview
