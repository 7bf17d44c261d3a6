/*
 * Assembles one webview application, runs its loop and turns what is left in a shared slot into
 * the check's result. run() installs the window, menu, page-load and command handlers before
 * build(), whose callback fills the application state through setup(). From then on the pages
 * drive the work: a load injects the script, the script's commands go to handle_command, and the
 * steps store an outcome and ask the loop to exit. Only after the loop has returned does run()
 * take the outcome.
 */
#include "shell_checks/ui_probe.h"

#include <unistd.h>

#include <iostream>
#include <system_error>
#include <thread>

#include "diagnostics/native_probe.h"
#include "localization/controller.h"
#include "shell/app_windows/requests.h"
#include "shell/appearance/appearance.h"
#include "shell/shell_events/shell_events.h"
#include "shell/shell_support.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/tray.h"
#include "shell_checks/probe_script.h"
#include "shell_checks/ui_probe_steps.h"

namespace tarnwick::ui_probe {
namespace {

// Ends the whole process when the check has not finished in time; when it finishes first, the
// process ends normally before this thread wakes.
void start_watchdog(std::chrono::milliseconds limit, std::ostream& err_stream) {
  try {
    // Detached because the sleep cannot be interrupted: joining it would hold a finished check for
    // the whole limit. The thread captures the limit by value and nothing else of run(), whose
    // locals may be gone when it wakes.
    std::thread([limit] {
      std::this_thread::sleep_for(limit);
      // Nothing of the process is trusted to still work: one write, then the exit.
      [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kWatchdogLine.data(), kWatchdogLine.size());
      ::_exit(1);
    }).detach();
  } catch (const std::system_error& error) {
    // The check then goes on without a time limit; a missing watchdog is reported but is no
    // failure of its own.
    err_stream << ("Could not start the UI probe watchdog: " + std::string(error.what()) + "\n") << std::flush;
  }
}

// Progress is managed last: report_step ignores reports while the state holds none, so no window
// is checked before the tray calls have succeeded.
webview::Result<void> setup(webview::Application& app, const std::filesystem::path& directory,
                            std::shared_ptr<Progress> progress) {
  app.state().manage(localization::setup(directory / kLanguageFile));
  appearance::setup(app, directory / kAppearanceFile);
  app.state().manage(std::make_shared<app_windows::Requests>());
  TARNWICK_TRY(system_tray::setup(app));
  TARNWICK_TRY(system_tray::update_capture(app, false, false, std::nullopt, true));
  app.state().manage(std::move(progress));
  return {};
}

}  // namespace

shell_checks::CheckResult run(webview::Context context, Options options) {
  TARNWICK_ASSIGN_OR_RETURN(const std::filesystem::path directory, options.probe_directory());
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err_stream = options.err ? *options.err : std::cerr;

  context.product_name = std::string(kProductName);
  for (auto& window : context.windows) window.title = std::string(kProductName);
  // Shared with Progress, so run() can still read the outcome whatever becomes of the application
  // state.
  auto slot = std::make_shared<shell_checks::OutcomeSlot>();
  auto progress = std::make_shared<Progress>(slot, out, options.focus_limit);

  auto made = options.make_application(std::move(context));
  if (!made.ok()) return err(std::move(made).error().message);
  webview::Application& app = *made.value();
  app.set_window_event_handler(system_tray::on_window_event);
  app.set_menu_event_handler(system_tray::on_menu_event);
  app.set_page_load_handler([&err_stream](webview::Application& a, const std::string& label) {
    // Built anew at each page load. The shortcuts text is the same one that
    // about_checks_until_focus later expects as the settings title.
    const std::string script = probe_script(label, a.context().version, shell::text(a, "settings.shortcuts"));
    if (auto started = a.evaluate_script(label, script); !started.ok())
      err_stream << ("Could not inspect native UI probe: " + started.error().message + "\n") << std::flush;
  });
  app.set_command_handler([&app](webview::CommandCall& call) { return handle_command(app, call); });
  auto built = app.build([&](webview::Application& a) { return setup(a, directory, progress); });
  if (!built.ok()) return err(std::move(built).error().message);

  bool watched = false;
  app.run([&](webview::Application& a, webview::RunEvent& event) {
    // The limit counts from Ready, so building the application does not use it up; `watched` keeps
    // a second Ready from starting another thread.
    if (event.kind() == webview::RunEventKind::Ready && !watched && options.watchdog) {
      watched = true;
      start_watchdog(*options.watchdog, err_stream);
    }
    system_tray::on_run_event(a, event, security_probe::NATIVE_PROBE_RUNNING);
  });
  auto outcome = slot->take();
  // Reached when the loop ended before finish() stored anything. The watchdog does not come this
  // way, since it ends the process itself.
  if (!outcome) return err(std::string(kTimedOut));
  return std::move(*outcome);
}

}  // namespace tarnwick::ui_probe
