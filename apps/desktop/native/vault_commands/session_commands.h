// The asynchronous vault session commands: lock_vault, unlock_vault, create_vault, set_capture,
// set_auto_lock, set_sensitivity and record_activity.
//
// Each checks the calling window and makes its own preparation on the calling thread (the main
// thread, where commands are delivered: the authentication origin queries the window there),
// then starts its one job on the blocking pool, whose outcome `reply` receives (jobs.h). A
// refused call, or an origin that cannot be taken, is answered at once: no job is queued, no
// prompt is shown and no counter moves.
#pragma once

#include <string_view>

#include "contracts/vault_records.h"
#include "vault_commands/authentication_window.h"
#include "vault_commands/jobs.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::vault_commands {

// How long a job waits for its window to be brought forward after the system prompt. `clock`
// must outlive the jobs.
struct AuthenticationWait {
  const webview::Clock* clock = &webview::steady_clock();
  webview::Clock::duration limit = kAuthenticationWindowWait;
};

// The runtime's window callback for an authentication asked from `window`, or the message that
// ends the command when that window may not present a prompt now. Main thread.
Reply<vault_runtime::WindowCallback> origin_window_callback(webview::Application& app, std::string_view window,
                                                            const RuntimeRef& runtime, const AuthenticationWait& wait);

// The main and settings windows. The lock step runs here, before the job is queued, so work
// tied to the old epoch stops at once; the job's own lock makes a second one.
void lock_vault(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, StatusReply reply);

// The main and settings windows (create_vault: main only), with the calling window as the
// authentication origin.
void unlock_vault(webview::Application& app, std::string_view window, RuntimeRef runtime, StatusReply reply,
                  const AuthenticationWait& wait = {});
void create_vault(webview::Application& app, std::string_view window, RuntimeRef runtime,
                  contracts::CreateVaultRequest request, StatusReply reply, const AuthenticationWait& wait = {});
void set_sensitivity(webview::Application& app, std::string_view window, RuntimeRef runtime,
                     contracts::SensitivitySettings settings, StatusReply reply, const AuthenticationWait& wait = {});

// set_capture: the main window only; set_auto_lock: main and settings.
void set_capture(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, bool enabled,
                 StatusReply reply);
void set_auto_lock(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                   contracts::AutoLockSettings settings, StatusReply reply);

// The four surfaces; any other label is refused with "Unknown app activity source.".
void record_activity(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                     ReplyTo<void> reply);

}  // namespace tarnwick::vault_commands
