// The web-view application framework as the rest of the program sees it. The policy lives here:
// windows by label, command delivery with exactly-once answers, events, run and window events,
// menus and the status item, main-thread posting, application state and the blocking pool.
// A backend (GTK + WebKitGTK, or the fake) supplies only the platform calls below.
//
// Threads: the thread that constructs the application is its main thread. Window, menu and run
// operations belong to it and fail elsewhere; post(), emit_*(), exit() and answering a command
// work from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webview/assets.h"
#include "webview/blocking_pool.h"
#include "webview/command.h"
#include "webview/error.h"
#include "webview/menu.h"
#include "webview/state_registry.h"
#include "webview/window.h"

namespace tarnwick::webview {

// The scheme and host under which the embedded assets are served: pages load from
// "tarnwick://app/index.html", and this origin alone may talk to the native side.
inline constexpr std::string_view kScheme = "tarnwick";
inline constexpr std::string_view kOrigin = "tarnwick://app";

// Everything fixed before the application starts.
struct Context {
  std::string identifier;    // "app.tarnwick.desktop"
  std::string product_name;  // "Tarnwick"
  std::string version;
  std::string content_security_policy;  // sent with every page response
  std::vector<WindowConfig> windows;    // created when the application is built
  AssetTable assets;
  Icon default_window_icon;
  // Window labels that may use the framework's own page operations (receiving events).
  std::vector<std::string> permitted_windows;
};

class Application;
using RunEventHandler = std::function<void(Application&, RunEvent&)>;
using WindowEventHandler = std::function<void(Application&, const std::string& label, WindowEvent&)>;
using MenuEventHandler = std::function<void(Application&, const MenuEvent&)>;
// A window's page finished loading (main thread).
using PageLoadHandler = std::function<void(Application&, const std::string& label)>;
using SetupHook = std::function<Result<void>(Application&)>;

class Application {
 public:
  explicit Application(Context context);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const Context& context() const noexcept { return context_; }
  bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

  // --- Assembly (main thread, before run) ---
  void set_command_handler(CommandHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  void set_menu_event_handler(MenuEventHandler handler);
  void set_page_load_handler(PageLoadHandler handler);
  // Creates the configured windows, then runs the hook. Any failure is returned.
  Result<void> build(const SetupHook& setup);

  // Runs the event loop until the application exits: Ready first, Exit last. Returns the code.
  int run(RunEventHandler handler);
  // Asks the application to exit; the run-event handler sees ExitRequested and may prevent it.
  void exit(int code);
  // Main thread: an exit request went through and the loop ends at the end of this turn.
  bool quitting() const noexcept { return quitting_; }

  // --- Windows (main thread) ---
  Result<void> create_window(const WindowConfig& config);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  std::optional<WindowConfig> window_config(std::string_view label) const;
  Result<void> show(std::string_view label);
  Result<void> hide(std::string_view label);
  Result<void> unminimize(std::string_view label);
  Result<void> focus(std::string_view label);
  Result<void> set_title(std::string_view label, std::string_view title);
  Result<bool> is_visible(std::string_view label);
  Result<bool> is_minimized(std::string_view label);
  // Whether the window has the keyboard focus now. A focus request reaches the window manager
  // first, so a window asked to take focus may answer false until the loop has run.
  Result<bool> is_focused(std::string_view label);
  // The title the window was given last.
  Result<std::string> title(std::string_view label);
  // Starts `script` in the window's page, in the page's own script world; its outcome is not
  // awaited. Fails when it cannot be started, for example while the page is not the app's own.
  Result<void> evaluate_script(std::string_view label, std::string_view script);
  Result<void> show_application();
  Result<void> hide_application();
  Result<bool> is_active();
  Result<void> set_activation_policy(ActivationPolicy policy);
  ActivationPolicy activation_policy() const;

  // --- Menus and the status item (main thread) ---
  Result<void> set_menu(MenuBar menu);
  Result<std::shared_ptr<StatusItem>> create_status_item(StatusItemConfig config);
  std::shared_ptr<StatusItem> status_item(std::string_view id) const;

  // --- Events to pages (any thread; delivered on the main thread) ---
  // `payload_json` is a JSON text ("null" for none). Only permitted windows receive events.
  Result<void> emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json = "null");
  Result<void> emit_all(std::string_view event, std::string_view payload_json = "null");

  // --- Main thread work (any thread) ---
  // Queues the task for the main thread; it never runs inside this call. Fails once the loop ended;
  // a task refused then on another thread is destroyed on the main thread, at shutdown.
  Result<void> post(std::function<void()> task);

  StateRegistry& state() noexcept { return state_; }
  BlockingPool& pool() noexcept { return *pool_; }

 protected:
  // --- Calls into the backend; all on the main thread except backend_wake. ---
  virtual Result<void> backend_create_window(const WindowConfig& config) = 0;
  virtual Result<void> backend_show(const std::string& label) = 0;
  virtual Result<void> backend_hide(const std::string& label) = 0;
  virtual Result<void> backend_unminimize(const std::string& label) = 0;
  virtual Result<void> backend_focus(const std::string& label) = 0;
  virtual Result<void> backend_set_title(const std::string& label, const std::string& title) = 0;
  virtual Result<bool> backend_is_visible(const std::string& label) = 0;
  virtual Result<bool> backend_is_minimized(const std::string& label) = 0;
  virtual Result<bool> backend_is_focused(const std::string& label) = 0;
  virtual Result<void> backend_evaluate_script(const std::string& label, const std::string& script) = 0;
  virtual Result<void> backend_show_application() = 0;
  virtual Result<void> backend_hide_application() = 0;
  virtual Result<bool> backend_is_active() = 0;
  virtual Result<void> backend_set_activation_policy(ActivationPolicy policy) = 0;
  virtual Result<void> backend_set_menu(const MenuBar& menu) = 0;
  virtual Result<void> backend_create_status_item(const std::shared_ptr<StatusItem>& item) = 0;
  virtual Result<void> backend_emit(const std::string& label, const std::string& event,
                                    const std::string& payload_json) = 0;
  virtual void backend_predefined(PredefinedItem action) = 0;
  // Any thread: arrange for drain_posted() to run soon on the main thread, never inside this call.
  virtual void backend_wake() = 0;
  // Runs the platform loop until backend_quit() is called.
  virtual void backend_run_loop() = 0;
  virtual void backend_quit() = 0;

  // --- Entry points for the backend, on the main thread. ---
  // A message from the page of the window `label` (as the delivering web view says, never as the
  // message says). `sink` receives the answer envelope on the main thread.
  void deliver_message(const std::string& label, std::string_view message, Responder::Sink sink);
  // The user asked to close the window; true when the backend should close it.
  bool window_close_requested(const std::string& label);
  // The window is gone; when it was the last one, the application is asked to exit.
  void window_destroyed(const std::string& label);
  // The system asked the application to end (termination signal, session ending): the same
  // preventable exit request as closing the last window.
  void system_exit_requested();
  void window_focus_changed(const std::string& label, bool focused);
  // The page of the window finished loading.
  void page_loaded(const std::string& label);
  void menu_activated(const MenuItem::Ptr& item);
  // Raises Reopen; fails with the reason the run-event handler gave for not bringing the
  // application forward.
  Result<void> reopen_requested();
  // Runs the tasks that were queued before this call.
  void drain_posted();
  // One pass of the loop handled its events: MainEventsCleared.
  void end_of_pass();
  bool loop_running() const;
  std::size_t pending_tasks() const;
  // Ends posting and waits for the pool's jobs. Backends call it first in their destructor, so
  // that no late answer reaches a backend that is already gone.
  void shutdown();

 private:
  Result<void> require_main() const;
  Result<void> require_window(std::string_view label) const;
  void request_exit(std::optional<int> code);
  void dispatch_run_event(RunEvent& event);
  bool permitted(std::string_view label) const;

  // How responders reach this object; closed at shutdown, so one that outlives it answers nothing.
  struct Gate;
  std::shared_ptr<Gate> gate_;

  Context context_;
  const std::thread::id main_thread_;
  StateRegistry state_;
  std::unique_ptr<BlockingPool> pool_;

  CommandHandler command_handler_;
  WindowEventHandler window_handler_;
  MenuEventHandler menu_handler_;
  PageLoadHandler page_load_handler_;
  RunEventHandler run_handler_;

  std::map<std::string, WindowConfig, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<StatusItem>, std::less<>> status_items_;
  MenuBar menu_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;

  mutable std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool wake_pending_ = false;
  enum class LoopState { NotStarted, Running, Ended } loop_state_ = LoopState::NotStarted;
  int exit_code_ = 0;
  bool quitting_ = false;
  // Tasks posted from other threads once the loop had ended, released on the main thread.
  std::deque<std::function<void()>> orphans_;
};

}  // namespace tarnwick::webview
