// The command jobs on a real blocking pool.
#include <future>

#include "vault_commands/jobs.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_commands {
namespace {

using vault_runtime::test::Harness;
using vault_runtime::test::request;

// Runs the command jobs on a blocking pool and checks what reaches their reply callbacks: the
// operation's value, a vault error turned into its message, or the job's own failure text when the
// operation throws. A Waiter turns the callback into a future the test can block on and counts the
// answers. Throwing provides a runtime whose clock breaks operations off midway. The last two
// tests hold the authentication prompt open to show that other jobs still finish meanwhile, while
// a second authentication is refused.
template <typename T>
struct Waiter {
  // Shared with the reply callback, so an answer that comes after the waiter is gone still has a
  // promise to fulfil.
  std::shared_ptr<std::promise<Reply<T>>> promise = std::make_shared<std::promise<Reply<T>>>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Initialised from promise, which therefore has to be declared before it.
  std::future<Reply<T>> future = promise->get_future();

  ReplyTo<T> reply() {
    return [promise = promise, calls = calls](Reply<T> r) {
      // Setting a promise twice throws. A second answer is counted but not set, so a test can
      // report it through calls instead of failing inside the pool.
      if (++*calls == 1) promise->set_value(std::move(r));
    };
  }
  // The future gives up its value, so this works once per waiter.
  Reply<T> get() { return future.get(); }
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// A runtime whose clock throws once told to, which no operation expects: the job ends abnormally.
struct Throwing {
  Harness h;
  // Shared with the clock inside the runtime's services, so the test can switch the throwing on
  // and off while the runtime lives.
  std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<vault_runtime::VaultRuntime> runtime;

  explicit Throwing(bool with_vault = true) {
    runtime = vault_runtime::VaultRuntime::make(h.vault_dir(), h.throwing_services(armed));
    if (with_vault) {
      // Creation reads the clock to open the new session, so it has to finish before the clock is
      // armed.
      EXPECT_TRUE(runtime->create(request(), nullptr).ok());
    }
    *armed = true;
  }
};

TEST(Jobs, AJobThatCannotCompleteAnswersItsFailureText) {
  using StatusWaiter = Waiter<contracts::VaultStatus>;
  struct Row {
    std::string_view text;
    // False for the creation row: with a vault on disk, create would answer VaultAlreadyExists
    // before it reached the clock.
    bool with_vault;
    std::function<void(webview::BlockingPool&, RuntimeRef, StatusReply)> start;
  };
  const Row rows[] = {
      {"The lock worker failed.", true, [](auto& pool, RuntimeRef r, StatusReply reply) { lock_job(pool, r, reply); }},
      {"The authentication worker failed.", true,
       [](auto& pool, RuntimeRef r, StatusReply reply) { unlock_job(pool, r, nullptr, reply); }},
      {"The setup worker failed.", false,
       [](auto& pool, RuntimeRef r, StatusReply reply) { create_job(pool, r, request(), nullptr, reply); }},
      {"The capture policy worker failed.", true,
       [](auto& pool, RuntimeRef r, StatusReply reply) { set_capture_job(pool, r, true, reply); }},
      {"The protection settings worker failed.", true,
       [](auto& pool, RuntimeRef r, StatusReply reply) {
         // The operation reads the clock for the session's key before it prompts, but after it
         // took the authentication flag, so this row breaks off with the flag held.
         set_sensitivity_job(pool, r, {false, false}, nullptr, reply);
       }},
      {"The auto-lock settings worker failed.", true,
       [](auto& pool, RuntimeRef r, StatusReply reply) { set_auto_lock_job(pool, r, {15, 30}, reply); }},
  };
  webview::BlockingPool pool;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A new runtime for each row, so that one broken operation cannot colour the next.
    Throwing t(row.with_vault);
    StatusWaiter waiter;
    row.start(pool, t.runtime, waiter.reply());
    EXPECT_EQ(waiter.get().error(), contracts::UserMessage("error.unknown", std::string(row.text)));
    // An operation that throws never reaches its own release of the flag, so unwinding has to
    // lower it. A flag left up would make every later unlock answer SessionUnavailable.
    EXPECT_FALSE(t.runtime->authenticating()) << "the flag is not left behind";
  }
  Throwing t;
  Waiter<void> activity;
  // Outside the table because it answers no status, and the rows share one reply type.
  record_activity_job(pool, t.runtime, activity.reply());
  EXPECT_EQ(activity.get().error(), contracts::UserMessage("error.unknown", "The activity worker failed."));
}

// Starts a job on a runtime that throws once armed, and checks its failure text.
template <typename T, typename Start>
void expect_failure_text(webview::BlockingPool& pool, Throwing& t, std::string_view text, Start start) {
  SCOPED_TRACE(text);
  Waiter<T> waiter;
  start(pool, t.runtime, waiter.reply());
  EXPECT_EQ(waiter.get().error(), contracts::UserMessage("error.unknown", std::string(text)));
  EXPECT_FALSE(t.runtime->authenticating()) << "the flag is not left behind";
}

TEST(Jobs, AnEntryJobThatCannotCompleteAnswersItsFailureText) {
  webview::BlockingPool pool;
  // One runtime serves all the entry jobs, so each failure must also leave it usable for the next
  // job.
  Throwing t;
  // A stored entry, so that no job can end early for want of one.
  const std::string id = t.h.store(vault_runtime::test::record_of({{{"public.utf8-plain-text", "hello"}}}));
  expect_failure_text<contracts::HistoryPage>(
      pool, t, "The history worker failed.",
      [&](auto& p, RuntimeRef r, auto reply) { history_job(p, r, "", reply); });
  expect_failure_text<contracts::EntryDetail>(
      pool, t, "The detail worker failed.",
      [&](auto& p, RuntimeRef r, auto reply) { detail_job(p, r, id, reply); });
  expect_failure_text<void>(pool, t, "The clipboard worker failed.",
                            [&](auto& p, RuntimeRef r, auto reply) { copy_job(p, r, id, reply); });
  expect_failure_text<contracts::VaultStatus>(
      pool, t, "The delete worker failed.",
      [&](auto& p, RuntimeRef r, auto reply) { delete_job(p, r, id, true, reply); });
  expect_failure_text<contracts::OriginalAccess>(
      pool, t, "The original authentication worker failed.",
      [&](auto& p, RuntimeRef r, auto reply) { prepare_original_job(p, r, id, false, nullptr, reply); });
  // A claim reads the clock only once it holds a grant.
  *t.armed = false;
  // Prepared directly on the runtime while the clock works, which yields the real grant that the
  // claim below needs to get as far as the clock.
  auto access = t.runtime->prepare_original(id, false, nullptr);
  ASSERT_TRUE(access.ok()) << access.error();
  *t.armed = true;
  expect_failure_text<std::optional<contracts::EntryDetail>>(
      pool, t, "The original entry worker failed.",
      [&](auto& p, RuntimeRef r, auto reply) { claim_original_job(p, r, id, access->grant, false, reply); });
}

TEST(Jobs, ValuesAndVaultErrorsBecomeTheReply) {
  Harness h;
  auto runtime = h.make_vault();
  webview::BlockingPool pool;
  Waiter<contracts::VaultStatus> invalid;
  // The pair with 14 is refused as InvalidAutoLockSettings. That is an ordinary vault error, so
  // its own message is the reply and not the worker's failure text.
  set_auto_lock_job(pool, runtime, {14, 30}, invalid.reply());
  EXPECT_EQ(invalid.get().error(), localization::vault_error(core::VaultError::Kind::InvalidAutoLockSettings));
  Waiter<void> activity;
  record_activity_job(pool, runtime, activity.reply());
  EXPECT_TRUE(activity.get().ok());
  Waiter<contracts::VaultStatus> locked;
  lock_job(pool, runtime, locked.reply());
  auto status = locked.get();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, core::VaultState::Locked);
  // Every get() above has returned, so each count is at least 1; a sum of 3 leaves no room for a
  // second answer.
  EXPECT_EQ(*activity.calls + *locked.calls + *invalid.calls, 3) << "each answered once";
}

TEST(Jobs, EntryJobsPassTheirArgumentsAndAnswerTheOperationsValues) {
  Harness h;
  auto runtime = h.make_vault();
  const std::string id = h.store(vault_runtime::test::record_of({{{"public.utf8-plain-text", "hello"}}}));
  webview::BlockingPool pool;
  Waiter<contracts::EntryDetail> detail;
  detail_job(pool, runtime, id, detail.reply());
  EXPECT_EQ(detail.get()->entry.id, id);
  Waiter<void> copied;
  copy_job(pool, runtime, id, copied.reply());
  EXPECT_TRUE(copied.get().ok());
  // One write in all, which shows that the copy job reached the clipboard once.
  EXPECT_EQ(h.pasteboard->written().size(), 1u);

  // Both purposes go through the same two steps: the preparation yields a grant, and the claim
  // presents it with the same copy value.
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "show");
    Waiter<contracts::OriginalAccess> access;
    prepare_original_job(pool, runtime, id, copy, nullptr, access.reply());
    auto grant = access.get();
    ASSERT_TRUE(grant.ok()) << grant.error().detail.value_or("");
    Waiter<std::optional<contracts::EntryDetail>> claimed;
    claim_original_job(pool, runtime, id, grant->grant, copy, claimed.reply());
    auto original = claimed.get();
    ASSERT_TRUE(original.ok()) << original.error().detail.value_or("");
    // Only showing hands the detail back. A claim for copying succeeds with an empty optional,
    // which must not be taken for a failure.
    EXPECT_EQ(original->has_value(), !copy);
  }

  Waiter<contracts::VaultStatus> unconfirmed;
  // The confirmation travels as an argument: false is refused with ConfirmationRequired, and the
  // same call with true takes the count from 1 to 0.
  delete_job(pool, runtime, id, false, unconfirmed.reply());
  EXPECT_EQ(unconfirmed.get().error(),
            localization::vault_error(core::VaultError::Kind::ConfirmationRequired));
  Waiter<contracts::VaultStatus> deleted;
  delete_job(pool, runtime, id, true, deleted.reply());
  EXPECT_EQ(deleted.get()->entry_count, 0u);
}

TEST(Jobs, OtherJobsRunWhileAnUnlockWaitsForItsPrompt) {
  Harness h;
  auto runtime = h.make_vault();
  ASSERT_TRUE(runtime->lock().ok());
  webview::BlockingPool pool;
  // Counted from here, because making the vault may already have prompted.
  const std::size_t prompts = h.authenticator.prompts();
  // Held before the job starts, so the prompt cannot be answered before the other jobs have run.
  h.authenticator.hold();
  Waiter<contracts::VaultStatus> unlocking;
  unlock_job(pool, runtime, nullptr, unlocking.reply());
  // Until the prompt is known to be open, the capture job could simply run before the unlock and
  // prove nothing.
  ASSERT_TRUE(h.authenticator.wait_for_prompts(prompts + 1, std::chrono::seconds(10)));

  Waiter<contracts::VaultStatus> capture;
  // Changes a setting while the unlock waits. This can finish because the prompt runs without the
  // main lock; if the unlock kept that lock, get() below would hang.
  set_capture_job(pool, runtime, false, capture.reply());
  auto paused = capture.get();
  ASSERT_TRUE(paused.ok()) << "answered while the prompt is still open";
  EXPECT_FALSE(paused->capturing);
  Waiter<contracts::VaultStatus> second;
  // Refused at the authentication flag, before unlock takes its lock step. Otherwise the second
  // request would move the epoch and cancel the first.
  unlock_job(pool, runtime, nullptr, second.reply());
  EXPECT_EQ(second.get().error(), localization::vault_error(core::VaultError::Kind::SessionUnavailable));
  EXPECT_FALSE(unlocking.ready());

  // Has to come before get(), which would otherwise wait for a prompt that this thread alone can
  // let go.
  h.authenticator.release();
  auto unlocked = unlocking.get();
  ASSERT_TRUE(unlocked.ok());
  EXPECT_EQ(unlocked->state, core::VaultState::Unlocked);
  // Still one more than at the start: the refused unlock never reached a prompt.
  EXPECT_EQ(h.authenticator.prompts(), prompts + 1);
}

// Same arrangement as above, but with the vault unlocked, since preparing an original is a prompt
// on an open vault whose history stays readable.
TEST(Jobs, AHistoryJobRunsWhileAPreparationWaitsForItsPrompt) {
  Harness h;
  auto runtime = h.make_vault();
  const std::string id = h.store(vault_runtime::test::record_of({{{"public.utf8-plain-text", "hello"}}}));
  webview::BlockingPool pool;
  const std::size_t prompts = h.authenticator.prompts();
  h.authenticator.hold();
  Waiter<contracts::OriginalAccess> preparing;
  prepare_original_job(pool, runtime, id, false, nullptr, preparing.reply());
  ASSERT_TRUE(h.authenticator.wait_for_prompts(prompts + 1, std::chrono::seconds(10)));

  Waiter<contracts::HistoryPage> history;
  // The search text matches the stored entry, so the page shows a real read of the vault and not
  // just a quick empty answer.
  history_job(pool, runtime, "hello", history.reply());
  auto page = history.get();
  ASSERT_TRUE(page.ok()) << "answered while the prompt is still open";
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].id, id);
  Waiter<contracts::VaultStatus> unlocking;
  // A preparation holds the same authentication flag as an unlock, so the two exclude each other.
  unlock_job(pool, runtime, nullptr, unlocking.reply());
  EXPECT_EQ(unlocking.get().error(), localization::vault_error(core::VaultError::Kind::SessionUnavailable));
  EXPECT_FALSE(preparing.ready());

  h.authenticator.release();
  // The preparation still succeeds, so neither the history read nor the refused unlock has
  // cancelled it.
  EXPECT_TRUE(preparing.get().ok());
}

}  // namespace
}  // namespace tarnwick::vault_commands
