// The framework with a fake platform: windows are records, the main loop is pumped by hand (or
// run until exit), and pages are simulated by invoke(). It records what it was asked to do.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webview/application.h"

namespace tarnwick::webview {

struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool skip_taskbar = false;
  // Events delivered to this window's page: (name, payload JSON).
  std::vector<std::pair<std::string, std::string>> events;
  // Scripts started in this window's page, in order.
  std::vector<std::string> scripts;
};

// What a simulated page received for one call.
class FakeReply {
 public:
  bool arrived() const;
  int deliveries() const;  // how many answers reached the page (one is right)
  std::string envelope() const;
  // A page's reply channel is a main-thread object, as a web view's is: the fake records whether
  // the framework let go of it, and whether that happened on another thread (a fault).
  bool released() const;
  bool released_off_main() const;

 private:
  friend class FakeApplication;
  mutable std::mutex mutex_;
  std::optional<std::string> envelope_;
  int deliveries_ = 0;
  bool released_ = false;
  bool released_off_main_ = false;
};

class FakeApplication final : public Application {
 public:
  explicit FakeApplication(Context context = {});
  ~FakeApplication() override;

  // --- Driving the main loop by hand (main thread) ---
  // Runs the tasks posted so far, then ends the pass. Returns how many tasks ran.
  std::size_t pump();
  std::size_t pending() const;

  // --- Simulated user and page actions (main thread) ---
  std::shared_ptr<FakeReply> invoke(std::string_view label, std::string_view name,
                                    std::string_view args_json = "{}");
  // A raw message as a page would post it.
  std::shared_ptr<FakeReply> post_message(std::string_view label, std::string_view message);
  // The close button; true when the window closed.
  bool press_close(std::string_view label);
  void set_focus(std::string_view label, bool focused);
  void set_minimized(std::string_view label, bool minimized);
  void set_active(bool active);
  // The page of the window finished loading.
  void finish_load(std::string_view label);
  // Focus requests are then acknowledged but change nothing, as with a window manager that
  // keeps the focus where it is.
  void ignore_focus_requests(bool ignore) { ignore_focus_ = ignore; }
  void click(const MenuItem::Ptr& item);
  Result<void> reopen();
  // A termination signal: the preventable exit request that carries no code. Before run() it
  // ends the loop before its first event.
  void request_system_exit() { system_exit_requested(); }
  // Makes the next call of the named backend operation ("show", "emit", ...) fail.
  void fail_next(std::string operation);

  // --- What the application did ---
  const FakeWindow* window(std::string_view label) const;
  bool application_hidden() const { return app_hidden_; }
  const MenuBar& menu() const { return menu_; }
  std::vector<PredefinedItem> predefined_actions() const { return predefined_; }
  // Every action asked of the platform, in order, as "operation subject" ("show settings",
  // "emit main tarnwick-conceal", "show_application"); queries are not listed. A call that
  // failed by injection is listed too.
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

 protected:
  Result<void> backend_create_window(const WindowConfig& config) override;
  Result<void> backend_show(const std::string& label) override;
  Result<void> backend_hide(const std::string& label) override;
  Result<void> backend_unminimize(const std::string& label) override;
  Result<void> backend_focus(const std::string& label) override;
  Result<void> backend_set_title(const std::string& label, const std::string& title) override;
  Result<bool> backend_is_visible(const std::string& label) override;
  Result<bool> backend_is_minimized(const std::string& label) override;
  Result<bool> backend_is_focused(const std::string& label) override;
  Result<void> backend_evaluate_script(const std::string& label, const std::string& script) override;
  Result<void> backend_show_application() override;
  Result<void> backend_hide_application() override;
  Result<bool> backend_is_active() override;
  Result<void> backend_set_activation_policy(ActivationPolicy policy) override;
  Result<void> backend_set_menu(const MenuBar& menu) override;
  Result<void> backend_create_status_item(const std::shared_ptr<StatusItem>& item) override;
  Result<void> backend_emit(const std::string& label, const std::string& event,
                            const std::string& payload_json) override;
  void backend_predefined(PredefinedItem action) override;
  void backend_wake() override;
  void backend_run_loop() override;
  void backend_quit() override;

 private:
  Result<void> act(std::string_view operation, std::string_view subject = {});
  Result<void> injected(std::string_view operation);
  FakeWindow* find(const std::string& label);

  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::multiset<std::string, std::less<>> failures_;
  MenuBar menu_;
  std::vector<PredefinedItem> predefined_;
  std::vector<std::string> calls_;
  bool app_hidden_ = false;
  bool active_ = true;
  bool ignore_focus_ = false;

  mutable std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  bool quit_ = false;
};

}  // namespace tarnwick::webview
