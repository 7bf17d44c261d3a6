/*
 * Drives a vault session through unlocking, use and locking with explicit times, so no test waits
 * for a real deadline. An unlock takes two steps: begin_unlock gives a ticket, and complete_unlock
 * installs the key if that ticket is still current. Deadlines show their effect when the session
 * is queried with a time at or past them. The last tests share the session's SessionSecrets with a
 * second thread, which wipes the keys or reads the deadline without going through the session.
 */
#include "core/application/vault_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "testing/matchers.h"

namespace tarnwick::core {
namespace {

using testing::IsVaultError;
using Kind = VaultError::Kind;

// Seconds and nanoseconds, so at(39, 999'999'999) is the last instant before at(40). The tests
// probe both sides of a limit with such pairs.
MonotonicTime at(std::uint64_t s, std::uint32_t ns = 0) { return {s, ns}; }
SecretBytes key() { return SecretBytes(std::vector<std::uint8_t>(32, 0x5A)); }

// Unlocked at 10 s with a 30 s inactivity timeout.
VaultSession unlocked_session(MonotonicTime inactivity = at(30)) {
  VaultSession s(inactivity);
  auto ticket = s.begin_unlock(at(10));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one. With both steps at 10 s, the default inactivity
  // deadline is 40 s.
  EXPECT_TRUE(s.complete_unlock(*ticket, key(), at(10)).ok());
  return s;
}

TEST(VaultSession, InactivityDeadlineReachedExactlyHasPassed) {
  auto s = unlocked_session();
  EXPECT_EQ(s.state(at(39, 999'999'999)).value(), VaultState::Unlocked);
  ASSERT_TRUE(s.private_key(at(39, 999'999'999)).ok());
  // Read before the deadline passes. The two queries at 40 s lock the session once between them,
  // so the generation rises by one, not two.
  const auto generation = s.generation();
  EXPECT_EQ(s.state(at(40)).value(), VaultState::Locked);
  EXPECT_THAT(s.private_key(at(40)), IsVaultError(Kind::Locked));
  EXPECT_EQ(s.generation(), generation + 1);
}

TEST(VaultSession, ActivityMovesTheDeadlineOnlyWhileFocused) {
  auto s = unlocked_session();
  ASSERT_TRUE(s.record_activity(at(20)).ok());
  EXPECT_EQ(s.inactivity_deadline(), at(50));
  ASSERT_TRUE(s.focus_changed(false, at(21)).ok());
  // Unfocused activity is accepted but moves nothing; counted as activity, it would push the
  // deadline to 55 s.
  ASSERT_TRUE(s.record_activity(at(25)).ok());
  EXPECT_EQ(s.inactivity_deadline(), at(50));
  EXPECT_EQ(s.state(at(49)).value(), VaultState::Unlocked);
  EXPECT_EQ(s.state(at(50)).value(), VaultState::Locked);
}

TEST(VaultSession, FocusLossDeadline) {
  auto s = unlocked_session(at(300));
  ASSERT_TRUE(s.configure_auto_lock(at(300), at(15), at(10)).ok());
  ASSERT_TRUE(s.focus_changed(false, at(20)).ok());
  EXPECT_EQ(s.focus_loss_deadline(), at(35));
  // Regaining focus clears the deadline and counts as activity.
  ASSERT_TRUE(s.focus_changed(true, at(30)).ok());
  EXPECT_EQ(s.focus_loss_deadline(), std::nullopt);
  EXPECT_EQ(s.inactivity_deadline(), at(330));
  ASSERT_TRUE(s.focus_changed(false, at(40)).ok());
  // Focus was lost at 40 s, so the limit is 40 + 15 = 55 s, well before the inactivity deadline.
  EXPECT_EQ(s.state(at(54, 999'999'999)).value(), VaultState::Unlocked);
  EXPECT_EQ(s.state(at(55)).value(), VaultState::Locked);

  // Without a focus-loss timeout, losing focus sets no deadline.
  auto t = unlocked_session();
  ASSERT_TRUE(t.focus_changed(false, at(11)).ok());
  EXPECT_EQ(t.focus_loss_deadline(), std::nullopt);
}

TEST(VaultSession, ClockGoingBackwardsLocks) {
  auto s = unlocked_session();
  ASSERT_TRUE(s.record_activity(at(20)).ok());
  // The session has already seen 20 s, so a time one nanosecond earlier locks it although its
  // deadline is only at 50 s.
  EXPECT_EQ(s.state(at(19, 999'999'999)).value(), VaultState::Locked);
}

TEST(VaultSession, UnlockWindowAndStaleTickets) {
  // Each ticket starts at 100 s and is good for less than 60 s: 159.999999999 passes, 160 does
  // not.
  const struct {
    const char* name;
    MonotonicTime complete_at;
    bool ok;
    VaultState after;
  } cases[] = {
      {"at once", at(100), true, VaultState::Unlocked},
      {"59.999999999 s later", at(159, 999'999'999), true, VaultState::Unlocked},
      {"exactly 60 s later", at(160), false, VaultState::Locked},
      {"clock before the ticket", at(99, 999'999'999), false, VaultState::Locked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultSession s(at(300));
    auto ticket = s.begin_unlock(at(100));
    ASSERT_TRUE(ticket.ok());
    auto done = s.complete_unlock(*ticket, key(), c.complete_at);
    if (c.ok) {
      EXPECT_TRUE(done.ok());
    } else {
      EXPECT_THAT(done, IsVaultError(Kind::StaleAuthentication));
    }
    EXPECT_EQ(s.state(c.complete_at).value(), c.after);
  }
}

TEST(VaultSession, OverlappingUnlocksOnlyTheNewestTicketCounts) {
  VaultSession s(at(300));
  auto first = s.begin_unlock(at(1));
  auto second = s.begin_unlock(at(2));
  // Starting a second unlock makes the first ticket stale. Refusing that ticket must leave the
  // session authenticating, so that the second can still finish.
  EXPECT_THAT(s.complete_unlock(*first, key(), at(3)), IsVaultError(Kind::StaleAuthentication));
  EXPECT_EQ(s.state(at(3)).value(), VaultState::Authenticating);
  ASSERT_TRUE(s.complete_unlock(*second, key(), at(3)).ok());
  // A lock makes even the newest ticket stale.
  auto third = s.begin_unlock(at(4));
  ASSERT_TRUE(s.lock().ok());
  EXPECT_THAT(s.complete_unlock(*third, key(), at(5)), IsVaultError(Kind::StaleAuthentication));
  EXPECT_EQ(s.state(at(5)).value(), VaultState::Locked);
}

TEST(VaultSession, AutoLockBounds) {
  // A timeout must be above zero and at most 3600 s. For inactivity, one nanosecond and 3600 s are
  // accepted, while 0 and 3600.000000001 s are not. An empty focus value means no focus-loss
  // timeout, whereas a focus value of zero is an error.
  const struct {
    MonotonicTime inactivity;
    std::optional<MonotonicTime> focus;
    bool ok;
  } cases[] = {
      {at(3600), std::nullopt, true}, {at(3600, 1), std::nullopt, false}, {at(0), std::nullopt, false},
      {at(0, 1), std::nullopt, true}, {at(60), at(3600), true},           {at(60), at(3600, 1), false},
      {at(60), at(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inactivity.seconds) + "." + std::to_string(c.inactivity.nanos));
    auto s = unlocked_session();
    auto r = s.configure_auto_lock(c.inactivity, c.focus, at(11));
    if (c.ok) {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(s.inactivity_timeout(), c.inactivity);
    } else {
      EXPECT_THAT(r, IsVaultError(Kind::InvalidAutoLockSettings));
      EXPECT_EQ(s.inactivity_timeout(), at(30));  // unchanged
    }
  }
}

TEST(VaultSession, ConfiguringWhileUnfocusedArmsTheFocusDeadlineAtOnce) {
  auto s = unlocked_session();
  ASSERT_TRUE(s.focus_changed(false, at(12)).ok());
  // Both deadlines count from the time of this call, not from the focus loss at 12 s: 15 + 20 = 35
  // and 15 + 600 = 615.
  ASSERT_TRUE(s.configure_auto_lock(at(600), at(20), at(15)).ok());
  EXPECT_EQ(s.focus_loss_deadline(), at(35));
  EXPECT_EQ(s.inactivity_deadline(), at(615));
  // While locked only the timeouts change.
  VaultSession locked(at(30));
  ASSERT_TRUE(locked.configure_auto_lock(at(90), at(20), at(1)).ok());
  EXPECT_EQ(locked.inactivity_deadline(), std::nullopt);
  EXPECT_EQ(locked.focus_loss_timeout(), at(20));
}

TEST(VaultSession, LockAndUnlockOnSpecialStates) {
  VaultSession fresh(at(30));
  // Locking a session that was never unlocked succeeds and still advances the generation.
  ASSERT_TRUE(fresh.lock().ok());
  EXPECT_EQ(fresh.generation(), 1u);

  auto none = VaultSession::uninitialized();
  EXPECT_THAT(none.begin_unlock(at(1)), IsVaultError(Kind::NotInitialized));
  EXPECT_THAT(none.lock(), IsVaultError(Kind::NotInitialized));
  EXPECT_EQ(none.state(at(1)).value(), VaultState::Uninitialized);
}

TEST(VaultSession, GenerationAtItsMaximumMakesTheSessionUnavailable) {
  auto s = unlocked_session();
  // One more step would wrap the counter to zero and let generation numbers repeat, so the session
  // drops its key and becomes unavailable. The call that hits the limit reports
  // SessionUnavailable; later ones get KeyUnavailable.
  s.set_generation_for_testing(std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT(s.lock(), IsVaultError(Kind::SessionUnavailable));
  EXPECT_EQ(s.state(at(11)).value(), VaultState::Unavailable);
  EXPECT_THAT(s.private_key(at(11)), IsVaultError(Kind::Locked));  // the key is gone
  EXPECT_THAT(s.begin_unlock(at(12)), IsVaultError(Kind::KeyUnavailable));
  EXPECT_THAT(s.lock(), IsVaultError(Kind::KeyUnavailable));

  VaultSession t(at(30));
  t.set_generation_for_testing(std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT(t.begin_unlock(at(1)), IsVaultError(Kind::SessionUnavailable));
  EXPECT_EQ(t.state(at(1)).value(), VaultState::Unavailable);
}

TEST(VaultSession, OverflowingDeadlinesAreRefusedWithoutInstallingTheKey) {
  VaultSession s(at(30));
  // Five seconds below the maximum, adding the 30 s timeout does not fit in 64 bits.
  const MonotonicTime near_end{std::numeric_limits<std::uint64_t>::max() - 5, 0};
  auto ticket = s.begin_unlock(near_end);
  EXPECT_THAT(s.complete_unlock(*ticket, key(), near_end), IsVaultError(Kind::SessionUnavailable));
  EXPECT_EQ(s.state(near_end).value(), VaultState::Authenticating);
  EXPECT_THAT(s.private_key(near_end), IsVaultError(Kind::Locked));
}

// A record of the shape the content-key cache keeps.
SealedRecord sealed_record() {
  SealedRecord r;
  // The cache keeps no record with revision 0, so without this line the counts below would stay at
  // zero.
  r.revision = 1;
  r.ciphertext.assign(40, 0xc1);
  r.envelopes[0] = {RecipientRole::Device, {0xd1}, {0xe1}, std::vector<std::uint8_t>(48, 0xf1)};
  r.envelopes[1] = {RecipientRole::Recovery, {0xd2}, {0xe2}, std::vector<std::uint8_t>(48, 0xf2)};
  return r;
}

// A lock wipes the secrets from its own thread: work still running under the owner finds the key
// gone (OperationCancelled while the owner has not locked yet) and can keep no content key, until
// the next unlock.
TEST(VaultSession, WipingTheSecretsLeavesNothingUntilTheNextUnlock) {
  auto s = unlocked_session();
  // A shared handle to the secrets the session itself uses. It still refers to them after the lock
  // and the new unlock, which is why the last count below sees the new key.
  const std::shared_ptr<SessionSecrets> secrets = s.secrets();
  s.content_keys().insert(sealed_record(), std::vector<std::uint8_t>(32, 1));
  ASSERT_TRUE(secrets->holds_private_key());
  ASSERT_EQ(secrets->content_key_count(), 1u);

  std::thread([&] { secrets->wipe(); }).join();
  EXPECT_FALSE(secrets->holds_private_key());
  EXPECT_EQ(secrets->content_key_count(), 0u);
  // At 11 s no deadline has passed and lock() has not been called, so the error tells a wiped key
  // apart from a locked session.
  EXPECT_THAT(s.private_key(at(11)), IsVaultError(Kind::OperationCancelled));
  s.content_keys().insert(sealed_record(), std::vector<std::uint8_t>(32, 1));
  EXPECT_EQ(secrets->content_key_count(), 0u) << "a read still running keeps nothing";

  // The owner completes the lock; then only a new unlock brings keys back.
  ASSERT_TRUE(s.lock().ok());
  EXPECT_THAT(s.private_key(at(12)), IsVaultError(Kind::Locked));
  auto ticket = s.begin_unlock(at(13));
  ASSERT_TRUE(ticket.ok());
  ASSERT_TRUE(s.complete_unlock(*ticket, key(), at(13)).ok());
  EXPECT_TRUE(s.private_key(at(14)).ok());
  s.content_keys().insert(sealed_record(), std::vector<std::uint8_t>(32, 1));
  EXPECT_EQ(secrets->content_key_count(), 1u);
}

// The key is lent under the secrets' lock: a wipe waits for the one operation using it, and then
// takes it at once.
TEST(VaultSession, AWipeWaitsOnlyForTheKeyInUse) {
  auto s = unlocked_session();
  const std::shared_ptr<SessionSecrets> secrets = s.secrets();
  std::atomic<bool> wiped{false};
  // Declared outside the block because the join must come after lent is gone. Joining inside would
  // wait forever for a wipe that is itself waiting for lent.
  std::thread wiper;
  {
    auto lent = s.private_key(at(11));
    // The last ASSERT before the join: once the thread runs, an early return would destroy a
    // joinable std::thread, which calls std::terminate.
    ASSERT_TRUE(lent.ok());
    wiper = std::thread([&] {
      secrets->wipe();
      wiped = true;
    });
    // Gives the wiper time to reach the lock. If it starts late, the check below still holds, so
    // the delay cannot cause a chance failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(wiped) << "the key in use stays valid";
    EXPECT_EQ((**lent)[0], 0x5A);
  }
  wiper.join();
  EXPECT_TRUE(wiped);
  EXPECT_FALSE(secrets->holds_private_key());
}

// The earlier deadline, as another thread reads it without the owner: it follows activity,
// focus loss and locks.
TEST(VaultSession, PublishesItsEarlierDeadline) {
  auto s = unlocked_session();  // inactivity deadline 40 s
  const std::shared_ptr<SessionSecrets> secrets = s.secrets();
  // Asks from a fresh thread each time; the join comes first, so seen is written before it is
  // read.
  const auto passed = [&](MonotonicTime now) {
    bool seen = false;
    std::thread([&] { seen = secrets->deadline_passed(now); }).join();
    return seen;
  };
  EXPECT_FALSE(passed(at(39, 999'999'999)));
  EXPECT_TRUE(passed(at(40)));
  ASSERT_TRUE(s.record_activity(at(20)).ok());
  EXPECT_FALSE(passed(at(40))) << "pushed to 50 s";
  EXPECT_TRUE(passed(at(50)));
  ASSERT_TRUE(s.configure_auto_lock(at(30), at(15), at(21)).ok());
  // Sets the focus-loss deadline to 22 + 15 = 37 s.
  ASSERT_TRUE(s.focus_changed(false, at(22)).ok());
  EXPECT_TRUE(passed(at(37))) << "the focus-loss deadline comes first";
  ASSERT_TRUE(s.lock().ok());
  EXPECT_FALSE(passed(at(1000))) << "a locked session has none";
}

}  // namespace
}  // namespace tarnwick::core
