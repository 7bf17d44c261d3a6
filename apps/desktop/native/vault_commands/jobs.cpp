/*
 * Binds each vault runtime operation to its arguments and failure text and hands it to run_job,
 * which runs it on the pool and turns the outcome into a reply. The closures own what they need, a
 * shared reference to the runtime and their arguments by value, because they may run after the
 * caller has returned. Strings and the creation request are moved in and then moved on to the
 * runtime, which works because run_job calls an operation only once.
 */
#include "vault_commands/jobs.h"

namespace tarnwick::vault_commands {

using contracts::VaultStatus;

void lock_job(webview::BlockingPool& pool, RuntimeRef runtime, StatusReply reply) {
  // The explicit template argument fixes the reply type, and the operation's result must fit
  // core::Result of that same type for run_job to store it.
  run_job<VaultStatus>(pool, kLockJobFailed, [runtime] { return runtime->lock(); }, std::move(reply));
}

void unlock_job(webview::BlockingPool& pool, RuntimeRef runtime, vault_runtime::WindowCallback window,
                StatusReply reply) {
  run_job<VaultStatus>(pool, kUnlockJobFailed, [runtime, window] { return runtime->unlock(window); },
                       std::move(reply));
}

void create_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::CreateVaultRequest request,
                vault_runtime::WindowCallback window, StatusReply reply) {
  // The lambda is mutable so that its captured request can be moved into create; in a const call
  // operator std::move would yield a const object.
  run_job<VaultStatus>(
      pool, kCreateJobFailed,
      [runtime, request = std::move(request), window]() mutable { return runtime->create(std::move(request), window); },
      std::move(reply));
}

void set_capture_job(webview::BlockingPool& pool, RuntimeRef runtime, bool enabled, StatusReply reply) {
  run_job<VaultStatus>(pool, kSetCaptureJobFailed, [runtime, enabled] { return runtime->set_capture(enabled); },
                       std::move(reply));
}

void set_sensitivity_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::SensitivitySettings settings,
                         vault_runtime::WindowCallback window, StatusReply reply) {
  // The settings are captured whole and unpacked on the pool thread into the separate arguments
  // the runtime takes.
  run_job<VaultStatus>(
      pool, kSetSensitivityJobFailed,
      [runtime, settings, window] { return runtime->set_sensitivity(settings.enabled, settings.personal_data, window); },
      std::move(reply));
}

void set_auto_lock_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::AutoLockSettings settings,
                       StatusReply reply) {
  run_job<VaultStatus>(
      pool, kSetAutoLockJobFailed,
      [runtime, settings] { return runtime->set_auto_lock(settings.focus_loss_seconds, settings.inactivity_seconds); },
      std::move(reply));
}

void record_activity_job(webview::BlockingPool& pool, RuntimeRef runtime, ReplyTo<void> reply) {
  // With a void result there is no value to move out, so to_reply answers an empty success or the
  // error's message.
  run_job<void>(pool, kRecordActivityJobFailed, [runtime] { return runtime->record_activity(); }, std::move(reply));
}

void history_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string query,
                 ReplyTo<contracts::HistoryPage> reply) {
  run_job<contracts::HistoryPage>(
      pool, kHistoryJobFailed,
      [runtime, query = std::move(query)]() mutable { return runtime->history(std::move(query)); },
      std::move(reply));
}

void detail_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id,
                ReplyTo<contracts::EntryDetail> reply) {
  run_job<contracts::EntryDetail>(
      pool, kDetailJobFailed,
      [runtime, id = std::move(id)]() mutable { return runtime->detail(std::move(id)); }, std::move(reply));
}

void copy_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, ReplyTo<void> reply) {
  run_job<void>(
      pool, kCopyJobFailed, [runtime, id = std::move(id)]() mutable { return runtime->copy(std::move(id)); },
      std::move(reply));
}

void delete_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, bool confirmed,
                StatusReply reply) {
  run_job<VaultStatus>(
      pool, kDeleteJobFailed,
      [runtime, id = std::move(id), confirmed]() mutable {
        // The flag is not examined in this layer; the runtime receives it as given, and its result
        // decides the reply.
        return runtime->delete_(std::move(id), confirmed);
      },
      std::move(reply));
}

void prepare_original_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, bool copy,
                          vault_runtime::WindowCallback window, ReplyTo<contracts::OriginalAccess> reply) {
  run_job<contracts::OriginalAccess>(
      pool, kPrepareOriginalJobFailed,
      [runtime, id = std::move(id), copy, window = std::move(window)]() mutable {
        return runtime->prepare_original(std::move(id), copy, window);
      },
      std::move(reply));
}

void claim_original_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, std::string grant,
                        bool copy, ReplyTo<std::optional<contracts::EntryDetail>> reply) {
  // The value itself is optional, so there are three outcomes: a detail, a success holding no
  // detail, and an error message. A success without a detail must not be treated as a failure.
  run_job<std::optional<contracts::EntryDetail>>(
      pool, kClaimOriginalJobFailed,
      [runtime, id = std::move(id), grant = std::move(grant), copy]() mutable {
        return runtime->claim_original(std::move(id), std::move(grant), copy);
      },
      std::move(reply));
}

void session_lock_job(webview::BlockingPool& pool, RuntimeRef runtime) {
  // Answer calls its reply without testing for one, so a do-nothing function is passed; an empty
  // std::function would throw std::bad_function_call when called.
  run_job<VaultStatus>(pool, kLockJobFailed, [runtime] { return runtime->lock(); },
                       [](Reply<VaultStatus>) {});
}

}  // namespace tarnwick::vault_commands
