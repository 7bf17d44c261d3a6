// The vault command jobs: each runs one VaultRuntime operation on the framework's blocking
// pool and hands its outcome to the command handler, which answers the page with it.
//
// A job's reply is the operation's value, or the localized message of its VaultError, or,
// when the job cannot complete (it threw, or the pool would not take it), the message
// "error.unknown" with the job's own failure text. The reply is given exactly once, on
// whichever thread ends the job. The runtime reference a job holds is released before the
// reply is given; when it was the last one, the runtime is destroyed on the pool thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "contracts/user_message.h"
#include "contracts/vault_records.h"
#include "core/domain/vault_error.h"
#include "localization/messages.h"
#include "vault_runtime/vault_runtime.h"
#include "webview/blocking_pool.h"

namespace tarnwick::vault_commands {

// What a vault command answers: its value, or the message it is rejected with.
template <typename T>
using Reply = tarnwick::Result<T, contracts::UserMessage>;
template <typename T>
using ReplyTo = std::function<void(Reply<T>)>;

// The texts of jobs that cannot complete.
inline constexpr std::string_view kLockJobFailed = "The lock worker failed.";
inline constexpr std::string_view kUnlockJobFailed = "The authentication worker failed.";
inline constexpr std::string_view kCreateJobFailed = "The setup worker failed.";
inline constexpr std::string_view kSetCaptureJobFailed = "The capture policy worker failed.";
inline constexpr std::string_view kSetSensitivityJobFailed = "The protection settings worker failed.";
inline constexpr std::string_view kSetAutoLockJobFailed = "The auto-lock settings worker failed.";
inline constexpr std::string_view kRecordActivityJobFailed = "The activity worker failed.";
inline constexpr std::string_view kHistoryJobFailed = "The history worker failed.";
inline constexpr std::string_view kDetailJobFailed = "The detail worker failed.";
inline constexpr std::string_view kCopyJobFailed = "The clipboard worker failed.";
inline constexpr std::string_view kDeleteJobFailed = "The delete worker failed.";
inline constexpr std::string_view kPrepareOriginalJobFailed = "The original authentication worker failed.";
inline constexpr std::string_view kClaimOriginalJobFailed = "The original entry worker failed.";

namespace detail {

// Gives the reply once; a job destroyed without giving it answers its failure text.
template <typename T>
class Answer {
 public:
  Answer(std::string_view failure_text, ReplyTo<T> reply) : failure_text_(failure_text), reply_(std::move(reply)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { fail(); }

  void give(Reply<T> reply) {
    if (!answered_.exchange(true)) reply_(std::move(reply));
  }
  void fail() { give(err(localization::message("error.unknown", failure_text_))); }

 private:
  std::string failure_text_;
  ReplyTo<T> reply_;
  std::atomic<bool> answered_{false};
};

template <typename T>
Reply<T> to_reply(core::Result<T> result) {
  if (!result.ok()) return err(localization::vault_error(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace detail

// Runs `operation` (a callable answering core::Result<T>) once on `pool`; see the file
// comment for what `reply` receives.
template <typename T, typename Operation>
void run_job(webview::BlockingPool& pool, std::string_view failure_text, Operation operation, ReplyTo<T> reply) {
  auto answer = std::make_shared<detail::Answer<T>>(failure_text, std::move(reply));
  pool.spawn([answer, operation = std::move(operation)]() mutable {
    std::optional<core::Result<T>> result;
    try {
      // Taken out of the job, so what it owns (the runtime reference) is released here.
      Operation work = std::move(operation);
      result.emplace(work());
    } catch (...) {
      answer->fail();
      return;
    }
    answer->give(detail::to_reply(std::move(*result)));
  });
}

using RuntimeRef = std::shared_ptr<vault_runtime::VaultRuntime>;
using StatusReply = ReplyTo<contracts::VaultStatus>;

void lock_job(webview::BlockingPool& pool, RuntimeRef runtime, StatusReply reply);
void unlock_job(webview::BlockingPool& pool, RuntimeRef runtime, vault_runtime::WindowCallback window,
                StatusReply reply);
void create_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::CreateVaultRequest request,
                vault_runtime::WindowCallback window, StatusReply reply);
void set_capture_job(webview::BlockingPool& pool, RuntimeRef runtime, bool enabled, StatusReply reply);
void set_sensitivity_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::SensitivitySettings settings,
                         vault_runtime::WindowCallback window, StatusReply reply);
void set_auto_lock_job(webview::BlockingPool& pool, RuntimeRef runtime, contracts::AutoLockSettings settings,
                       StatusReply reply);
void record_activity_job(webview::BlockingPool& pool, RuntimeRef runtime, ReplyTo<void> reply);
void history_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string query,
                 ReplyTo<contracts::HistoryPage> reply);
void detail_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id,
                ReplyTo<contracts::EntryDetail> reply);
// Copies onto the shared clipboard (VaultRuntime::copy).
void copy_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, ReplyTo<void> reply);
void delete_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, bool confirmed,
                StatusReply reply);
void prepare_original_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, bool copy,
                          vault_runtime::WindowCallback window, ReplyTo<contracts::OriginalAccess> reply);
// The detail of the original, or none for a copy.
void claim_original_job(webview::BlockingPool& pool, RuntimeRef runtime, std::string id, std::string grant,
                        bool copy, ReplyTo<std::optional<contracts::EntryDetail>> reply);

// The lock job of the system's session notifications and of the shell's lock paths. Its
// callers have already made the lock step; the job locks the session and drops the outcome.
void session_lock_job(webview::BlockingPool& pool, RuntimeRef runtime);

}  // namespace tarnwick::vault_commands
