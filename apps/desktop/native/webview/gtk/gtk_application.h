// The framework on GTK3 + WebKitGTK 4.1, with a status item on either kind of panel tray
// (status_tray.h).
//
// Every window holds one web view that loads the embedded assets from the app's own scheme
// (tarnwick://app/...), served with the context's content security policy. The IPC global is
// injected at document start into the app origin's main frame only; messages are accepted only
// while the delivering view shows the app origin, and the caller's label is the view's own.
// Navigation off the app origin, new windows and permission requests are refused.
#pragma once

#include <cstdio>
#include <memory>

#include "webview/application.h"

namespace tarnwick::webview {

class GtkWebviewApplication final : public Application {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread; fails without a display.
  // `notices` receives the lines about what the desktop could not do (a status icon that could
  // not be shown); none for an isolated check, whose only output is its answer.
  static Result<std::unique_ptr<GtkWebviewApplication>> create(Context context, std::FILE* notices = stderr);
  ~GtkWebviewApplication() override;

  // The application was started again (main thread). As a launch of a running application
  // activates it, the windows hidden with the application and the visible ones come forward,
  // focused with the time in the start's startup-notification id when it has one; then the
  // run-event handler hears Reopen. Fails when the handler could not bring the application
  // forward.
  Result<void> reopen(const std::string& startup_id);

  struct Impl;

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
  explicit GtkWebviewApplication(Context context);
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

}  // namespace tarnwick::webview
