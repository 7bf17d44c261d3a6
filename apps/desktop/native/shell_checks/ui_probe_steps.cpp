/*
 * Drives the check as a chain of steps on the main thread. A page's report enters report_step, is
 * recorded in Progress, sets off the checks of its window and opens the next window, whose own
 * report continues the chain. The about step leaves this path: it gives up the lock, polls for the
 * focus of the settings window with the help of the pool, and resumes in continue_about. Success
 * and failure both end in finish(), and once the outcome is filled later reports and a late focus
 * answer are dropped.
 */
#include "shell_checks/ui_probe_steps.h"

#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <thread>

#include "shell/app_windows/app_windows.h"
#include "shell/shell_support.h"
#include "shell/system_tray/tray.h"

namespace tarnwick::ui_probe {
namespace {

using contracts::DesktopSurface;
using Check = Result<void, std::string>;

// Indexed by the number of reports accepted so far. advance() spells out the same sequence and
// validate() the same labels, so the three must change together.
constexpr std::array<std::string_view, 4> kOrder = {"main", "settings", "about", "updates"};
// With a focus limit of 3 seconds this allows about 150 questions at most.
constexpr auto kFocusPoll = std::chrono::milliseconds(20);

Check failed(std::string_view text) { return err(std::string(text)); }
Check failed(const webview::Error& error) { return err(error.message); }
// A refusal of the window service: its detail, or its key without one.
Check failed(const contracts::UserMessage& message) { return err(message.detail ? *message.detail : message.key); }

// The caller holds progress.mutex, as the reports are read here. The outcome is stored before the
// exit is requested because run() takes it as soon as the loop has returned.
void finish(webview::Application& app, Progress& progress, Check outcome) {
  if (outcome.ok()) {
    std::vector<std::string> lines;
    for (const auto& [label, report] : progress.reports) {
      lines.push_back("Native " + label + " WebView rendered " + std::to_string(report.controls) + " controls in " +
                      std::to_string(report.width) + "x" + std::to_string(report.height) + " logical pixels.");
    }
    lines.emplace_back("Settings focus restoration and closed-window cancellation passed without vault access.");
    lines.emplace_back(
        "Native shell rendering passed with synthetic controllers and no vault, clipboard or Keychain access.");
    progress.outcome->store(std::move(lines));
  } else {
    progress.outcome->store(err(std::move(outcome).error()));
  }
  // Status 0 for a failure too: the verdict travels in the slot, not in the loop's exit code.
  app.exit(0);
}

Check settings_checks(webview::Application& app, Progress& progress) {
  if (auto menu = system_tray::verify_session_menu(app); !menu.ok()) return failed(menu.error());
  const std::string title = "INFO: Native settings title: " + debug_text(app.title("settings")) + ".\n";
  progress.out << title << std::flush;
  // Asked in the name of the main window, so success is the failure here: only a refusal shows
  // that another window cannot change the pane.
  if (app_windows::set_settings_pane(app, "main", contracts::SettingsPane::General).ok())
    return failed(kPaneChangedElsewhere);
  if (app_windows::focused(app) != app_windows::kFocused) return failed(kSettingsNotActive);
  return {};
}

// The settings window is still open on its shortcuts pane, behind about.
Check about_checks_until_focus(webview::Application& app) {
  // Settings must still count as an authentication window while about is in front of it.
  if (auto window = app_windows::authentication_window(app, "settings"); !window.ok())
    return failed(window.error());
  auto title = app.title("settings");
  if (!title.ok()) return failed(title.error());
  if (title.value() != shell::text(app, "settings.shortcuts")) return failed(kTitleNotFollowed);
  // This only asks for the focus; whether it arrived is found out by await_focus.
  if (auto focus = app.focus("settings"); !focus.ok()) return failed(focus.error());
  return {};
}

// The order carries the proof. The origin is taken while settings is open, the window is closed
// and must be refused, and only after it is open again is the old origin tested. Tested before the
// reopening, an origin that comes back to life with the window would go unnoticed.
Check about_checks_after_focus(webview::Application& app, const webview::Result<bool>& focused) {
  if (!focused.ok()) return failed(focused.error());
  if (!focused.value()) return failed(kFocusNotReturned);
  auto origin = app_windows::authentication_origin(app, "settings");
  if (!origin.ok()) return failed(origin.error());
  if (auto closed = app_windows::close_surface(app, "settings"); !closed.ok()) return failed(closed.error());
  if (app_windows::authentication_window(app, "settings").ok()) return failed(kHiddenStillTarget);
  if (auto opened = app_windows::open(app, DesktopSurface::Settings); !opened.ok()) return failed(opened.error());
  if (app_windows::authentication_origin_is_current(app, origin.value())) return failed(kOldOriginReused);
  return {};
}

// Opens the window after `label`'s, or finishes the check after the last one.
void advance(webview::Application& app, Progress& progress, std::string_view label) {
  DesktopSurface next;
  if (label == "main") {
    next = DesktopSurface::Settings;
  } else if (label == "settings") {
    next = DesktopSurface::About;
  } else if (label == "about") {
    next = DesktopSurface::Updates;
  } else {
    // Any label but the first three lands here; report_step has already validated it, so it is
    // updates.
    finish(app, progress, {});
    return;
  }
  // After a successful open nothing is left to do here: the new page's report brings the next
  // step.
  if (auto opened = app_windows::open(app, next); !opened.ok()) finish(app, progress, failed(opened.error()));
}

// A focus request goes through the window manager: asks again every few milliseconds until the
// window has the focus or `deadline` has passed, then hands over the last answer.
void await_focus(webview::Application& app, std::string label, std::chrono::steady_clock::time_point deadline,
                 std::function<void(webview::Result<bool>)> then) {
  auto focused = app.is_focused(label);
  // The window is asked before the clock is read, so there is at least one answer even with a
  // limit of zero. A failed query ends the polling at once.
  if (!focused.ok() || focused.value() || std::chrono::steady_clock::now() >= deadline) {
    then(std::move(focused));
    return;
  }
  // The wait is spent on a pool thread so that the main thread stays free to run its loop; the
  // next question is posted back to it.
  app.pool().spawn([&app, label = std::move(label), deadline, then = std::move(then)] {
    std::this_thread::sleep_for(kFocusPoll);
    // Once the loop has ended nothing waits for the answer any more.
    app.post([&app, label, deadline, then] { await_focus(app, label, deadline, then); }).ignore();
  });
}

void continue_about(webview::Application& app, const webview::Result<bool>& focused) {
  auto progress = app.state().get<Progress>();
  std::lock_guard lock(progress->mutex);
  // The lock was free during the wait, so another report may have finished the check meanwhile.
  if (progress->outcome->filled()) return;
  if (auto checked = about_checks_after_focus(app, focused); !checked.ok()) {
    finish(app, *progress, std::move(checked));
    return;
  }
  advance(app, *progress, "about");
}

}  // namespace

void report_step(webview::Application& app, const std::string& label, const Report& report) {
  auto progress = app.state().get<Progress>();
  if (!progress) return;
  // A unique_lock rather than a lock_guard, because the about step has to release it before the
  // function ends.
  std::unique_lock lock(progress->mutex);
  if (progress->outcome->filled()) return;
  auto& reports = progress->reports;
  // A page that loads again cannot report twice.
  for (const auto& recorded : reports) {
    if (recorded.first == label) return;
  }
  // Written before validation, so a report that fails still shows its measurements.
  progress->out << ("INFO: Native " + label + " renderer: " + to_json(report) + ".\n") << std::flush;
  if (auto valid = validate(label, report); !valid.ok()) return finish(app, *progress, std::move(valid));
  // The size test comes first and keeps the index in range. With only main accepted the size is 1
  // and kOrder[1] is settings, so a report from about fails here.
  if (reports.size() >= kOrder.size() || kOrder[reports.size()] != label)
    return finish(app, *progress, failed(kOutOfOrder));
  // Recorded before the window's checks, since the last report goes straight on to finish(), which
  // writes a line for each recorded one.
  reports.emplace_back(label, report);

  if (label == "settings") {
    if (auto checked = settings_checks(app, *progress); !checked.ok()) return finish(app, *progress, std::move(checked));
  } else if (label == "about") {
    if (auto checked = about_checks_until_focus(app); !checked.ok())
      return finish(app, *progress, std::move(checked));
    const auto deadline = std::chrono::steady_clock::now() + progress->focus_limit;
    // Must come before await_focus: if settings already has the focus, continue_about runs at once
    // on this same stack and locks the mutex again, which is not recursive and would deadlock.
    lock.unlock();
    await_focus(app, "settings", deadline, [&app](webview::Result<bool> focused) { continue_about(app, focused); });
    return;
  }
  advance(app, *progress, label);
}

std::string debug_text(const webview::Result<std::string>& title) {
  if (!title.ok()) return "Err(" + title.error().message + ")";
  std::string out = "Ok(\"";
  for (const char c : title.value()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

}  // namespace tarnwick::ui_probe
