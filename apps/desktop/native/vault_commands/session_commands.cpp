/*
 * Checks which window is asking, does what must happen on the calling thread, and then queues one
 * job. Unlocking, creating and changing sensitivity first turn the calling window into a callback
 * for the runtime, and end with that step's error if it fails. Locking instead runs the runtime's
 * lock step before queueing. The reply is answered either here or through the job, not by both.
 */
#include "vault_commands/session_commands.h"

#include "localization/messages.h"
#include "shell/app_windows/app_windows.h"
#include "vault_commands/commands.h"

namespace tarnwick::vault_commands {
namespace {

// An exact, case-sensitive match, so an unknown label is refused by default.
bool main_or_settings(std::string_view window) { return window == "main" || window == "settings"; }

}  // namespace

// Takes the window's label and generation now and wraps them with a currency check, a clock and a
// time limit into the callback the runtime later receives. The clock pointer in `wait` is
// dereferenced without a test, so it must not be null.
Reply<vault_runtime::WindowCallback> origin_window_callback(webview::Application& app, std::string_view window,
                                                            const RuntimeRef& runtime, const AuthenticationWait& wait) {
  auto origin = app_windows::authentication_origin(app, window);
  if (!origin.ok()) return err(std::move(origin).error());
  // Captures nothing: the label and generation arrive with the call, so the question is put to the
  // application at the time of the check, not when the command came in.
  OriginIsCurrent is_current = [](webview::Application& a, std::string_view label, std::uint64_t generation) {
    return app_windows::authentication_origin_is_current(a, {std::string(label), generation});
  };
  return authentication_window_callback(app, std::move(origin->label), origin->generation, runtime,
                                        std::move(is_current), *wait.clock, wait.limit);
}

void lock_vault(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, StatusReply reply) {
  if (!main_or_settings(window)) return reply(err(window_refused()));
  // Must come before lock_job, whose call moves `runtime` away and leaves this pointer empty.
  runtime->lock_step();
  lock_job(pool, std::move(runtime), std::move(reply));
}

void unlock_vault(webview::Application& app, std::string_view window, RuntimeRef runtime, StatusReply reply,
                  const AuthenticationWait& wait) {
  if (!main_or_settings(window)) return reply(err(window_refused()));
  // The callback is built from `runtime` by reference, so this has to happen before the reference
  // is moved into the job.
  auto callback = origin_window_callback(app, window, runtime, wait);
  if (!callback.ok()) return reply(err(std::move(callback).error()));
  unlock_job(app.pool(), std::move(runtime), std::move(callback).value(), std::move(reply));
}

void create_vault(webview::Application& app, std::string_view window, RuntimeRef runtime,
                  contracts::CreateVaultRequest request, StatusReply reply, const AuthenticationWait& wait) {
  if (window != "main") return reply(err(window_refused()));
  auto callback = origin_window_callback(app, window, runtime, wait);
  if (!callback.ok()) return reply(err(std::move(callback).error()));
  create_job(app.pool(), std::move(runtime), std::move(request), std::move(callback).value(), std::move(reply));
}

void set_sensitivity(webview::Application& app, std::string_view window, RuntimeRef runtime,
                     contracts::SensitivitySettings settings, StatusReply reply, const AuthenticationWait& wait) {
  if (!main_or_settings(window)) return reply(err(window_refused()));
  auto callback = origin_window_callback(app, window, runtime, wait);
  if (!callback.ok()) return reply(err(std::move(callback).error()));
  set_sensitivity_job(app.pool(), std::move(runtime), settings, std::move(callback).value(), std::move(reply));
}

void set_capture(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, bool enabled,
                 StatusReply reply) {
  if (window != "main") return reply(err(window_refused()));
  set_capture_job(pool, std::move(runtime), enabled, std::move(reply));
}

void set_auto_lock(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                   contracts::AutoLockSettings settings, StatusReply reply) {
  if (!main_or_settings(window)) return reply(err(window_refused()));
  set_auto_lock_job(pool, std::move(runtime), settings, std::move(reply));
}

void record_activity(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                     ReplyTo<void> reply) {
  // Wider than main_or_settings: the about and updates windows may report activity although the
  // other commands here refuse them.
  if (window != "main" && window != "about" && window != "updates" && window != "settings")
    return reply(err(localization::message("error.unknown", "Unknown app activity source.")));
  record_activity_job(pool, std::move(runtime), std::move(reply));
}

}  // namespace tarnwick::vault_commands
