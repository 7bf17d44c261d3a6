// Window configuration and the run and window events that the application's handlers receive.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarnwick::webview {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // a key of the embedded assets, without the leading slash
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool centered = false;
  bool visible = true;
  bool focused = true;
  // Recorded only: this platform offers no way to keep a window out of screen captures.
  bool content_protected = false;
  // The web view keeps cookies, storage and caches in memory only.
  bool private_browsing = false;
};

enum class ActivationPolicy {
  Regular,    // the application shows in the task list
  Accessory,  // menu-bar only: windows skip the task list
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen, MainEventsCleared };

class RunEvent {
 public:
  explicit RunEvent(RunEventKind kind, std::optional<int> exit_code = std::nullopt,
                    bool has_visible_windows = false)
      : kind_(kind), exit_code_(exit_code), has_visible_windows_(has_visible_windows) {}

  RunEventKind kind() const noexcept { return kind_; }
  // ExitRequested: the code asked for, none when the last window went away or the system asked.
  std::optional<int> exit_code() const noexcept { return exit_code_; }
  // Reopen: whether the application has a visible window.
  bool has_visible_windows() const noexcept { return has_visible_windows_; }
  // ExitRequested only: keeps the application running.
  void prevent_exit() noexcept { prevented_ = true; }
  bool exit_prevented() const noexcept { return prevented_; }
  // Reopen only: the application could not be brought forward, and why; the later start that
  // asked is told so.
  void fail_reopen(std::string reason) { failure_ = std::move(reason); }
  const std::optional<std::string>& reopen_failure() const noexcept { return failure_; }

 private:
  RunEventKind kind_;
  std::optional<int> exit_code_;
  bool has_visible_windows_;
  bool prevented_ = false;
  std::optional<std::string> failure_;
};

enum class WindowEventKind { CloseRequested, Focused };

class WindowEvent {
 public:
  WindowEvent(WindowEventKind kind, bool focused = false) : kind_(kind), focused_(focused) {}

  WindowEventKind kind() const noexcept { return kind_; }
  // Focused: whether the window now has keyboard focus.
  bool focused() const noexcept { return focused_; }
  // CloseRequested only: keeps the window open.
  void prevent_close() noexcept { prevented_ = true; }
  bool close_prevented() const noexcept { return prevented_; }

 private:
  WindowEventKind kind_;
  bool focused_;
  bool prevented_ = false;
};

struct MenuEvent {
  std::string id;
};

}  // namespace tarnwick::webview
