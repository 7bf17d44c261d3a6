// The application assembled on GTK + WebKitGTK and run until it exits.
//
// In this order: the framework's application for the context (GTK sets up its display); the
// global hot-key service, installed through the shortcut plug-in; the window-event, menu-event
// and command handlers; the build, which creates the configured main window and runs the setup
// hook: the vault side (vault_commands::setup, with the process's one X11 clipboard and one
// Secret Service key store), the window-request state, the Help menu's pages and the status
// item with the menus. Then the event loop runs with the status item's run-event handler, which
// refuses to quit while a native check runs. The in-app diagnostic commands run the offline
// check and the device preflight on the process's key store. Once the loop has returned, the
// clipboard is closed (a read in flight ends), the application is taken down, and the vault's
// worker threads are waited for; a thread still running after five seconds ends the process
// at once, without its exit handlers.
//
// Before all of that, the start claims the application's name on the session bus; when another
// process holds it, the start is handed to that running instance as a reopen and ends with
// status 0 (session_instance.h).
//
// Any failure before the loop (no display, no X11 clipboard, a failing setup hook, a status item
// that cannot be made) prints "Failed to start Tarnwick. " and its reason on standard error and
// answers status 1; the loop never runs.
#pragma once

#include <functional>
#include <memory>

#include "app/commands/dispatcher.h"
#include "platform/keychain/authenticator.h"
#include "vault_commands/setup.h"
#include "webview/application.h"

namespace tarnwick::desktop {

inline constexpr int kStartFailureStatus = 1;

struct AssemblyOptions {
  // The device authentication asked before the device key is read.
  std::shared_ptr<platform::Authenticator> authenticator;
  // For test builds: receives the dispatcher and answers the command handler to install, runs
  // once the application is built, before its loop, and runs as soon as the loop has returned.
  std::function<webview::CommandHandler(webview::Application&, webview::CommandHandler)> wrap_commands;
  std::function<void(webview::Application&)> after_build;
  std::function<void()> after_run;
};

// Assembles and runs the application; answers the process's exit status.
int run_application(webview::Context context, AssemblyOptions options);

// The setup hook's parts: the process's system objects and the shell's steps.
vault_commands::SetupParts setup_parts(vault_runtime::Services services);

// The setup hook: the vault side, the window-request state, the Help menu's pages, then the
// status item and menus. A failure of the vault side stops it before anything else.
webview::Result<void> setup_application(webview::Application& app, vault_commands::SetupParts parts);

}  // namespace tarnwick::desktop
