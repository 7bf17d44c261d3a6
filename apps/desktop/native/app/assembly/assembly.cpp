#include "app/assembly/assembly.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/assembly/session_instance.h"
#include "diagnostics/device_preflight.h"
#include "diagnostics/native_probe.h"
#include "diagnostics/offline_check.h"
#include "platform/hotkey/linux/x11_hotkey_service.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "platform/pasteboard/linux/x11_pasteboard.h"
#include "shell/app_windows/requests.h"
#include "shell/appearance/appearance.h"
#include "shell/desktop_shortcut/plugin.h"
#include "shell/shell_events/shell_events.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/show_window.h"
#include "shell/system_tray/tray.h"
#include "shell/updates/about.h"
#include "shell/updates/http_source.h"
#include "vault_commands/commands.h"
#include "webview/gtk/gtk_application.h"

namespace tarnwick::desktop {
namespace {

int start_failed(std::string_view reason) {
  std::cerr << ("Failed to start Tarnwick. " + std::string(reason) + "\n") << std::flush;
  return kStartFailureStatus;
}

// How long the program waits, once its windows are gone, for the vault's worker threads to end
// their last tick. With the clipboard closed nothing in a tick waits for another program; a
// key-store call or a busy database is all that is left.
constexpr std::chrono::seconds kWorkerEndLimit{5};

}  // namespace

vault_commands::SetupParts setup_parts(vault_runtime::Services services) {
  vault_commands::SetupParts parts;
  parts.services = std::move(services);
  parts.shortcut_setup = [](webview::Application& app, const std::filesystem::path& settings) {
    desktop_shortcut::setup(app, settings);
  };
  parts.appearance_setup = [](webview::Application& app, const std::filesystem::path& settings) {
    appearance::setup(app, settings);
  };
  parts.update_capture = [](webview::Application& app, bool capturing, bool available,
                            const std::optional<contracts::UserMessage>& issue, bool pending) {
    return system_tray::update_capture(app, capturing, available, issue, pending);
  };
  parts.update_lock_items = system_tray::update_lock_items;
  return parts;
}

webview::Result<void> setup_application(webview::Application& app, vault_commands::SetupParts parts) {
  if (auto ready = vault_commands::setup(app, std::move(parts)); !ready.ok())
    return err(webview::Error(std::move(ready).error()));
  app.state().manage(std::make_shared<app_windows::Requests>());
  app.state().manage(std::make_shared<updates::Transfers>());
  app.state().manage(std::make_shared<system_tray::HelpPages>(system_tray::HelpPages{
      [] { return updates::open_app_website(); },
      [&app] { return vault_commands::open_privacy_policy(app); },
      [] { return vault_commands::open_source_licenses(); },
  }));
  return system_tray::setup(app);
}

int run_application(webview::Context context, AssemblyOptions options) {
  // A later start hands over to the running instance before it opens the display, the vault or
  // the key store. The name is given up only after the application, and with it the vault, is gone.
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  auto claimed = SessionInstance::claim(context.identifier, startup_id != nullptr ? startup_id : "");
  if (!claimed.ok()) return start_failed(claimed.error());
  const std::unique_ptr<SessionInstance> instance = std::move(claimed).value();
  if (instance->role() == SessionInstance::Role::HandedOver) return 0;

  // Outlives the key store, which the application's state keeps.
  const std::shared_ptr<platform::Authenticator> authenticator = options.authenticator;
  auto created = webview::GtkWebviewApplication::create(std::move(context));
  if (!created.ok()) return start_failed(created.error().message);
  webview::GtkWebviewApplication& gtk_app = *created.value();
  webview::Application& app = gtk_app;

  // The X11 services open only now that GTK has set up its display.
  auto hot_keys = platform::X11HotKeyService::open();
  if (!hot_keys.ok()) return start_failed(hot_keys.error());
  // Dropped before the application, which the key presses reach.
  auto subscription = desktop_shortcut::plugin(
      app, std::shared_ptr<platform::HotKeyService>(std::move(hot_keys).value()), system_tray::show_window);
  auto clipboard = platform::X11Pasteboard::open();
  if (!clipboard.ok()) return start_failed(clipboard.error());
  const std::shared_ptr<platform::X11Pasteboard> board(std::move(clipboard).value());
  vault_runtime::Services services;
  services.pasteboard = board;
  services.keychain = std::make_shared<platform::SecretServiceKeychain>(*authenticator);

  app.set_window_event_handler(system_tray::on_window_event);
  app.set_menu_event_handler(system_tray::on_menu_event);
  DiagnosticChecks checks{
      [] { return security_probe::run_offline(); },
      [keychain = services.keychain] { return security_probe::device_preflight(*keychain); }};
  webview::CommandHandler dispatcher = CommandDispatcher(app, std::move(checks));
  app.set_command_handler(options.wrap_commands ? options.wrap_commands(app, std::move(dispatcher))
                                                : std::move(dispatcher));

  auto built =
      app.build([&services](webview::Application& a) { return setup_application(a, setup_parts(services)); });
  if (!built.ok()) return start_failed(built.error().message);
  if (options.after_build) options.after_build(app);

  // Once an exit went through, a later start is left to run by itself: this instance shows
  // nothing more.
  instance->serve([&gtk_app](const std::string& id) -> SessionInstance::Outcome {
    using Kind = SessionInstance::Outcome::Kind;
    if (gtk_app.quitting()) return {Kind::Declined, {}};
    auto shown = gtk_app.reopen(id);
    if (!shown.ok()) return {Kind::Failed, shown.error().message};
    return {Kind::Taken, {}};
  });
  const int status = app.run([](webview::Application& a, webview::RunEvent& event) {
    system_tray::on_run_event(a, event, security_probe::NATIVE_PROBE_RUNNING);
  });
  instance->serve({});
  if (options.after_run) options.after_run();

  // Quitting waits for no clipboard read. The loop's end told the worker threads to stop
  // without waiting for them; the clipboard is closed, which ends a read the capture thread may
  // be inside; the windows go; and only then does the program wait for the threads, which have
  // no other program left to wait for: none may still run while the process exits.
  std::shared_ptr<vault_runtime::WorkerThreads> workers;
  if (auto runtime = app.state().get<vault_runtime::VaultRuntime>()) workers = runtime->worker_threads();
  board->close();
  subscription = {};
  created.value().reset();
  if (workers && !workers->join(kWorkerEndLimit)) {
    // Exit handlers would run beside a thread still inside a tick: end without them.
    std::cerr << "Could not end the vault's worker threads in time; Tarnwick quits without them.\n"
              << std::flush;
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace tarnwick::desktop
