// Menu-bar-only mode: the one appearance preference. A change is applied through the activation
// policy, confirmed by reading the Dock visibility back, saved only after that, and rolled back
// (system state and file) when any step fails. All Dock work runs on the main thread; commands
// reach it through dispatch(), which waits at most 5 seconds on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/user_message.h"
#include "platform/appearance/appearance.h"
#include "shell/appearance/preferences.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::appearance {

using platform::appearance::ApplicationHost;

inline constexpr std::chrono::seconds kRequestLimit{5};

inline constexpr std::string_view kUnconfirmed = "The system did not confirm the requested Dock visibility.";
inline constexpr std::string_view kUnavailable = "Appearance settings are unavailable.";
inline constexpr std::string_view kRetryFirst = "Retry the appearance setting before applying it again.";
inline constexpr std::string_view kRollbackIncomplete =
    ": Appearance rollback was incomplete; refresh the settings.";

struct AppearanceState {
  bool menu_bar_only = true;         // the mode the application should be in
  std::optional<std::string> error;  // the last failure, shown until a change succeeds
  bool retry_required = false;       // a rollback was incomplete: re-applying is refused
};

// Registered once as application state by setup(). `state` is guarded by `mutex`.
struct AppearanceController {
  AppearanceController(std::filesystem::path settings_path, AppearanceState initial,
                       std::shared_ptr<AppearanceBackend> saver, std::shared_ptr<ApplicationHost> dock)
      : path(std::move(settings_path)),
        backend(std::move(saver)),
        host(std::move(dock)),
        state(std::move(initial)) {}

  const std::filesystem::path path;
  const std::shared_ptr<AppearanceBackend> backend;
  const std::shared_ptr<ApplicationHost> host;
  std::mutex mutex;
  AppearanceState state;
};

// The Dock bridge's host for an application of the framework: the policy is the framework's,
// which mirrors it into every window's taskbar hint.
class FrameworkHost final : public ApplicationHost {
 public:
  explicit FrameworkHost(webview::Application& app) : app_(app) {}
  platform::appearance::ActivationPolicy activation_policy() override;
  bool set_activation_policy(platform::appearance::ActivationPolicy policy) override;
  bool is_active() override;

 private:
  webview::Application& app_;
};

// Start-up (main thread): reads the file (an unreadable one leaves menu-bar-only with its
// reason as the error and the file untouched), sets the activation policy through the
// framework and registers the controller. `host` defaults to a FrameworkHost of `app`.
void setup(webview::Application& app, std::filesystem::path settings_path,
           std::shared_ptr<AppearanceBackend> backend = std::make_shared<NativeBackend>(),
           std::shared_ptr<ApplicationHost> host = nullptr);

// Main thread, under the controller's lock. Nothing is done when the state and the system
// already agree with `wanted`; otherwise apply, confirm, save, and on failure roll back.
Result<void, std::string> change_appearance(AppearanceState& state, bool wanted,
                                            const std::filesystem::path& path, AppearanceBackend& backend,
                                            ApplicationHost& host);

// Main thread: the answer to the page, with the Dock visibility read now.
Result<contracts::AppearanceSettings, std::string> snapshot(const AppearanceState& state,
                                                            ApplicationHost& host);

// Main thread: re-asserts the stored mode. Skipped (success) without a controller or while
// its lock is held elsewhere; a failure is stored as the error and returned.
Result<void, std::string> reapply(webview::Application& app);

// The page's form of an appearance failure: key "appearance.error" with the text as detail.
contracts::UserMessage failure(std::string text);

// A snapshot (no value) or a change to the given menu-bar-only flag.
struct Request {
  std::optional<bool> change_to;
};

using Answer = std::function<void(Result<contracts::AppearanceSettings, contracts::UserMessage>)>;

// Any thread but the main thread's own event handling: runs the request on the main thread
// under the controller's lock and hands the outcome to `done` (once, from a pool thread, or
// from this thread when the job cannot be posted). The wait ends `limit` (5 seconds) after it
// starts.
void dispatch(webview::Application& app, Request request, Answer done,
              const webview::Clock& clock = webview::steady_clock(),
              webview::Clock::duration limit = kRequestLimit);

// The commands appearance_settings and set_menu_bar_only: only the main and settings windows.
void appearance_settings(std::string_view window, webview::Application& app, Answer done,
                         const webview::Clock& clock = webview::steady_clock(),
                         webview::Clock::duration limit = kRequestLimit);
void set_menu_bar_only(std::string_view window, webview::Application& app, bool enabled, Answer done,
                       const webview::Clock& clock = webview::steady_clock(),
                       webview::Clock::duration limit = kRequestLimit);

}  // namespace tarnwick::appearance
