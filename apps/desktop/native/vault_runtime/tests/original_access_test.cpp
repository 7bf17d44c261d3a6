// Original-access grants on a manual clock: preparation behind the scripted prompt, and every
// check of the claim.
#include <regex>
#include <thread>

#include "vault_runtime/tests/support/entry_vault.h"

namespace tarnwick::vault_runtime::test {
namespace {

using platform::AuthenticationOutcome;

const std::string kConcealed(clipboard::kConcealedType);

// A vault holding one flagged entry, and the window callback the commands would pass: it
// answers the lock counter at the moment the window came forward.
struct Grants : EntryVault {
  // The entry is stored before a test body runs, so id can be used from the first line, and a
  // table row that makes its own Grants starts from its own vault.
  Grants() { id = h.store(record_of({{{std::string(kText), std::string(kSecret)}}})); }

  // The copy flag is the purpose the grant is bound to: a claim has to pass the same value, or it
  // fails and the grant is used up.
  core::Result<contracts::OriginalAccess> prepare(bool copy) { return prepare(id, copy); }
  core::Result<contracts::OriginalAccess> prepare(const std::string& entry, bool copy) {
    return runtime->prepare_original(entry, copy, window());
  }
  // The callback captures this, so the Grants object has to outlive the call it is passed to.
  WindowCallback window() {
    return [this](std::uint64_t epoch) -> core::Result<std::uint64_t> {
      // The epoch is noted before the counter is answered, so a test can check both how often the
      // callback ran and what it was given.
      window_epochs.push_back(epoch);
      return runtime->lock_counter();
    };
  }
  bool pending() { return runtime->original_grant_pending_for_testing(); }

  std::string id;
  std::vector<std::uint64_t> window_epochs;
};

core::MonotonicTime at(std::uint64_t seconds, std::uint32_t nanos = 0) { return {seconds, nanos}; }

TEST(PrepareOriginal, AnswersTheEpochAndAFreshGrantAfterOnePrompt) {
  Grants g;
  // Prompts are counted from this baseline, so the test does not depend on how many the setup
  // needed.
  const std::size_t prompts = g.h.authenticator.prompts();
  const std::uint64_t unlock_counter = g.runtime->unlock_counter();
  auto access = g.prepare(false);
  ASSERT_TRUE(access.ok()) << access.error();
  EXPECT_EQ(access->epoch, g.runtime->status()->epoch);
  // regex_match has to match the whole string, so the grant is exactly 32 lowercase hex digits.
  // Later tests rely on this form when they build a wrong but well-formed grant from 32 letters.
  EXPECT_TRUE(std::regex_match(access->grant, std::regex("[0-9a-f]{32}"))) << access->grant;
  EXPECT_EQ(g.h.authenticator.prompts(), prompts + 1);
  // Comparing the whole vector shows that the callback ran once and that it got the same epoch the
  // caller is answered.
  EXPECT_EQ(g.window_epochs, std::vector<std::uint64_t>{access->epoch});
  EXPECT_EQ(g.runtime->unlock_counter(), unlock_counter + 1)
      << "focus jobs from before the prompt no longer apply";
  EXPECT_EQ(g.runtime->status()->state, core::VaultState::Unlocked);

  auto again = g.prepare(false);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->grant, access->grant);
  EXPECT_THAT(g.runtime->claim_original(g.id, access->grant, false), IsVaultError(Kind::OperationCancelled))
      << "a new preparation replaces the earlier grant";
}

TEST(PrepareOriginal, FailuresLeaveNoGrant) {
  // Each row makes one preparation fail while an earlier grant is pending. The rows also fix the
  // order of the checks: a malformed id on a locked vault answers InvalidRecord, not Locked, so
  // the id is tested first, and both tests come before the prompt and before the earlier grant is
  // dropped.
  const struct {
    const char* name;
    std::function<void(Grants&)> before;
    std::function<core::Result<contracts::OriginalAccess>(Grants&)> prepare;
    core::VaultError error;
    bool prompted;
    bool earlier_grant_kept;  // it fails before it drops the earlier grant
  } rows[] = {
      {"malformed id", [](Grants&) {}, [](Grants& g) { return g.prepare("xyz", false); },
       VaultError(Kind::InvalidRecord), false, true},
      {"malformed id, locked", [](Grants& g) { ASSERT_TRUE(g.runtime->lock().ok()); },
       [](Grants& g) { return g.prepare(std::string(31, 'a'), false); }, VaultError(Kind::InvalidRecord),
       false, true},
      {"locked", [](Grants& g) { ASSERT_TRUE(g.runtime->lock().ok()); },
       [](Grants& g) { return g.prepare(false); }, VaultError(Kind::Locked), false, true},
      {"prompt cancelled", [](Grants& g) { g.h.authenticator.push(AuthenticationOutcome::cancelled); },
       [](Grants& g) { return g.prepare(false); }, VaultError::device_operation_failed(-128), true, false},
      {"prompt denied", [](Grants& g) { g.h.authenticator.push(AuthenticationOutcome::denied); },
       [](Grants& g) { return g.prepare(false); }, VaultError(Kind::AuthenticationDenied), true, false},
      {"window gone", [](Grants&) {},
       [](Grants& g) {
         // This row passes its own callback instead of window(). The prompt has succeeded by then,
         // so the failure comes from the callback, and its error is what the caller sees.
         return g.runtime->prepare_original(g.id, false, [](std::uint64_t) -> core::Result<std::uint64_t> {
           return core::fail(Kind::OperationCancelled);
         });
       },
       VaultError(Kind::OperationCancelled), true, false},
      {"lock during the prompt", [](Grants&) {},
       [](Grants& g) {
         // The lock step runs while the prompt is still open. The prompt itself is not scripted to
         // fail, so the cancellation comes from the state having changed underneath it.
         return during_prompt(
             g.h, [&] { return g.prepare(false); }, [&] { g.runtime->lock_step(); });
       },
       VaultError(Kind::OperationCancelled), true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Grants g;
    // A first grant is needed here, since otherwise the row could not tell a dropped grant from
    // one that never existed.
    ASSERT_TRUE(g.prepare(false).ok());
    // This has to follow the first preparation: a scripted outcome pushed earlier would be taken
    // by that prompt instead of the one under test.
    row.before(g);
    const std::size_t prompts = g.h.authenticator.prompts();
    EXPECT_THAT(row.prepare(g), IsVaultError(row.error));
    EXPECT_EQ(g.h.authenticator.prompts(), prompts + (row.prompted ? 1 : 0));
    EXPECT_EQ(g.pending(), row.earlier_grant_kept);
    // The authentication flag has to be released on failure too. If it stayed set, later claims,
    // preparations and unlocks would answer SessionUnavailable.
    EXPECT_FALSE(g.runtime->authenticating());
    // Rows that end in OperationCancelled are left out because one of them starts a lock itself.
    // The cancelled and the denied prompt remain.
    if (row.prompted && row.error != VaultError(Kind::OperationCancelled)) {
      EXPECT_TRUE(g.runtime->unlocked_at_current_epoch()) << "a failed prompt does not lock the vault";
    }
  }
}

TEST(ClaimOriginal, ShowsTheOriginalStrictlyBeforeFifteenSeconds) {
  // Times count from the preparation. One nanosecond before the limit, at 14 s and 999,999,999 ns,
  // the claim still works; at exactly 15 s it does not.
  const struct {
    core::MonotonicTime after;
    bool valid;
  } rows[] = {{at(0), true}, {at(14, 999'999'999), true}, {at(15), false}, {at(20), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.after.seconds) + " s " + std::to_string(row.after.nanos) + " ns");
    // A new vault per row keeps the advances from adding up: 14.9 s and then 15 s on one clock
    // would test neither boundary.
    Grants g;
    auto access = g.prepare(false);
    ASSERT_TRUE(access.ok()) << access.error();
    g.h.clock.advance(row.after);
    auto claimed = g.runtime->claim_original(g.id, access->grant, false);
    if (!row.valid) {
      EXPECT_THAT(claimed, IsVaultError(Kind::OperationCancelled));
      continue;
    }
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    // The result has two layers: the outer one says whether the claim succeeded, the inner one
    // whether an original is answered. Showing fills the inner one, copying leaves it empty, so
    // both are checked before the double dereference.
    ASSERT_TRUE(claimed->has_value());
    const contracts::EntryDetail& detail = **claimed;
    EXPECT_EQ(detail.epoch, access->epoch);
    EXPECT_EQ(detail.entry.id, g.id);
    ASSERT_EQ(detail.representations.size(), 1u);
    EXPECT_EQ(detail.representations[0].format, kText);
    EXPECT_EQ(detail.representations[0].text, kSecret);
    // The clock has not moved since the first claim, so this failure comes from the grant being
    // used up, not from its age.
    EXPECT_THAT(g.runtime->claim_original(g.id, access->grant, false), IsVaultError(Kind::OperationCancelled))
        << "single use";
  }
}

TEST(ClaimOriginal, EveryMismatchFailsAndUsesUpTheGrant) {
  const struct {
    const char* name;
    // Makes the claim that must fail, given the grant prepared for showing g.id.
    std::function<core::Result<std::optional<contracts::EntryDetail>>(Grants&, const std::string& grant)>
        claim;
    Kind error;
  } rows[] = {
      {"other purpose",
       [](Grants& g, const std::string& grant) { return g.runtime->claim_original(g.id, grant, true); },
       Kind::OperationCancelled},
      {"other entry",
       [](Grants& g, const std::string& grant) {
         // The second entry really exists, so the failure comes from the grant being bound to g.id
         // and not from a missing record.
         return g.runtime->claim_original(g.h.store(record_of({{{std::string(kText), "x"}}})), grant, false);
       },
       Kind::OperationCancelled},
      {"other grant",
       [](Grants& g, const std::string&) {
         // Thirty-two letters 'a' have the form of a grant, so the value passes the form check and
         // fails the comparison. That is why the error is OperationCancelled and not
         // InvalidRecord.
         return g.runtime->claim_original(g.id, std::string(32, 'a'), false);
       },
       Kind::OperationCancelled},
      {"malformed grant",
       [](Grants& g, const std::string& grant) {
         // One digit more makes 33 characters, which is refused for its form. The pending grant is
         // used up all the same.
         return g.runtime->claim_original(g.id, grant + "0", false);
       },
       Kind::InvalidRecord},
      {"malformed id",
       [](Grants& g, const std::string& grant) {
         return g.runtime->claim_original("not an id", grant, false);
       },
       Kind::InvalidRecord},
      {"locked and unlocked since (epoch and lock counter)",
       [](Grants& g, const std::string& grant) {
         // EXPECT is used because the ASSERT macros return without a value, which a lambda that
         // answers a Result cannot do.
         EXPECT_TRUE(g.runtime->lock().ok());
         // Being unlocked again is not enough: the grant belongs to the session and lock counter
         // it was prepared under.
         EXPECT_TRUE(g.runtime->unlock(nullptr).ok());
         return g.runtime->claim_original(g.id, grant, false);
       },
       Kind::OperationCancelled},
      {"focus lost and regained since (lock counter)",
       [](Grants& g, const std::string& grant) {
         // Moving the counter alone, with no lock, shows that the counter is checked in its own
         // right.
         g.runtime->advance_lock_counter();
         return g.runtime->claim_original(g.id, grant, false);
       },
       Kind::OperationCancelled},
      {"no application window active",
       [](Grants& g, const std::string& grant) {
         g.runtime->set_window_active(false);
         return g.runtime->claim_original(g.id, grant, false);
       },
       Kind::OperationCancelled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Grants g;
    auto access = g.prepare(false);
    ASSERT_TRUE(access.ok()) << access.error();
    EXPECT_THAT(row.claim(g, access->grant), IsVaultError(row.error));
    // Even a claim with malformed arguments costs the grant, so a caller gets one attempt per
    // prompt. Busy and locked claims are the exception, tested below.
    EXPECT_FALSE(g.pending());
    EXPECT_FALSE(g.runtime->authenticating());
  }
}

TEST(ClaimOriginal, ABusyOrLockedClaimLeavesTheGrant) {
  Grants g;
  auto access = g.prepare(false);
  ASSERT_TRUE(access.ok()) << access.error();
  // An unlock holds the authentication flag while its prompt is open.
  auto unlocked = during_prompt(
      g.h, [&] { return g.runtime->unlock(nullptr); },
      [&] {
        // The flag is tested before the grant is looked at, so a correct grant is refused without
        // being used up.
        EXPECT_THAT(g.runtime->claim_original(g.id, access->grant, false),
                    IsVaultError(Kind::SessionUnavailable));
        EXPECT_THAT(g.prepare(false), IsVaultError(Kind::SessionUnavailable));
        // Checked after both refused calls: neither the claim nor the new preparation has dropped
        // the earlier grant.
        EXPECT_TRUE(g.pending());
      });
  ASSERT_TRUE(unlocked.ok()) << unlocked.error();

  // The second half starts from a new grant, so it does not depend on what the unlock did to the
  // first one.
  access = g.prepare(false);
  ASSERT_TRUE(access.ok());
  ASSERT_TRUE(g.runtime->lock().ok());
  EXPECT_THAT(g.runtime->claim_original(g.id, access->grant, false), IsVaultError(Kind::Locked));
  // Pending means only that the grant is still stored. After the next unlock it would fail, as the
  // row that locks and unlocks above shows.
  EXPECT_TRUE(g.pending());
}

TEST(ClaimOriginal, WhileAPreparationPromptsOnlyReadsRun) {
  Grants g;
  const std::size_t prompts = g.h.authenticator.prompts();
  auto access = during_prompt(
      g.h, [&] { return g.prepare(false); },
      [&] {
        EXPECT_THAT(g.prepare(false), IsVaultError(Kind::SessionUnavailable));
        // No grant has been answered yet, and the error is still SessionUnavailable: the busy
        // check comes before the comparison of grants.
        EXPECT_THAT(g.runtime->claim_original(g.id, std::string(32, 'a'), false),
                    IsVaultError(Kind::SessionUnavailable));
        EXPECT_THAT(g.runtime->unlock(nullptr), IsVaultError(Kind::SessionUnavailable));
        EXPECT_TRUE(g.runtime->detail(g.id).ok()) << "reads do not need the authentication flag";
      });
  ASSERT_TRUE(access.ok()) << access.error();
  // The calls refused during the prompt raised no prompts of their own, so the total is one.
  EXPECT_EQ(g.h.authenticator.prompts(), prompts + 1);
  // The claim refused earlier did no harm to the grant that was being prepared at the time.
  EXPECT_TRUE(g.runtime->claim_original(g.id, access->grant, false).ok());
}

TEST(ClaimOriginal, AGrantForAnEntryThatDoesNotExistFindsNothing) {
  Grants g;
  // The id is well formed, so it passes the form check. Preparation does not look the entry up,
  // and the missing record shows only at the claim.
  const std::string missing(32, '0');
  auto access = g.prepare(missing, true);
  ASSERT_TRUE(access.ok()) << access.error();
  EXPECT_THAT(g.runtime->claim_original(missing, access->grant, true), IsVaultError(Kind::RecordNotFound));
  // The lookup fails before the pasteboard is touched, so what the user had copied stays there.
  EXPECT_EQ(g.h.pasteboard->change_count(), 0);
}

TEST(ClaimOriginal, ACopyWritesTheOriginalWithBothMarkersAndAnswersNone) {
  Grants g;
  // Two items, the first with two formats, make it visible where the markers go.
  const std::string id = g.h.store(record_of(
      {{{std::string(kText), std::string(kSecret)}, {"public.html", "<b>x</b>"}}, {{"public.png", "PNG"}}}));
  auto access = g.prepare(id, true);
  ASSERT_TRUE(access.ok()) << access.error();
  auto claimed = g.runtime->claim_original(id, access->grant, true);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  // A successful copy hands no original back to the caller; the pasteboard is its only
  // destination.
  EXPECT_FALSE(claimed->has_value());
  // The original formats keep their order, the two markers follow with empty data at the end of
  // the first item, and the second item gets none.
  const Contents expected = {{{std::string(kText), std::string(kSecret)},
                              {"public.html", "<b>x</b>"},
                              {kMarker, ""},
                              {kConcealed, ""}},
                             {{"public.png", "PNG"}}};
  EXPECT_EQ(contents(g.h.pasteboard->written()), expected);
}

TEST(ClaimOriginal, ACopyWhoseLastCheckFailsLeavesTheClipboardCleared) {
  // The session row moves the clock by 300 s, which also passes the 15 s of the grant, yet it
  // expects Locked: the expired session decides the error.
  const struct {
    const char* name;
    std::function<void(Grants&)> after_write;
    Kind error = Kind::OperationCancelled;
    bool clear_refused = false;
  } rows[] = {
      {"window inactive", [](Grants& g) { g.runtime->set_window_active(false); }},
      {"focus lost", [](Grants& g) { g.runtime->advance_lock_counter(); }},
      {"lock began", [](Grants& g) { g.runtime->lock_step(); }},
      {"grant expired", [](Grants& g) { g.h.clock.advance_seconds(15); }},
      {"session expired", [](Grants& g) { g.h.clock.advance_seconds(300); }, Kind::Locked},
      {"the clipboard keeps its contents", [](Grants& g) { g.runtime->lock_step(); },
       Kind::ClipboardUnavailable, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Grants g;
    auto access = g.prepare(true);
    ASSERT_TRUE(access.ok()) << access.error();
    // When the clear is refused, ClipboardUnavailable takes the place of OperationCancelled, so
    // the caller learns that the original may still be on the pasteboard.
    g.h.pasteboard->ignore_clears(row.clear_refused);
    // The hook runs once the contents are written, so the event falls between the write and the
    // last check. Set any earlier, it would stop the claim before anything was written.
    g.h.pasteboard->set_after_write([&](platform::MemoryPasteboard&) { row.after_write(g); });
    EXPECT_THAT(g.runtime->claim_original(g.id, access->grant, true), IsVaultError(row.error));
    // The count reaches 2 in the refused row as well, which shows that the clear was attempted
    // there too.
    EXPECT_EQ(g.h.pasteboard->change_count(), 2) << "written, then cleared";
    if (!row.clear_refused) {
      EXPECT_TRUE(g.h.pasteboard->types().empty());
    }
    EXPECT_FALSE(g.pending());
    EXPECT_FALSE(g.runtime->authenticating());
  }
}

// What happens while the original is projected, here inside an image preview: on the last
// representation it is caught by the check after the projection, on the first by the check
// before the next representation, which is then not tried. Either way no original is answered
// and the grant is gone.
TEST(ClaimOriginal, ALockFocusLossOrExpiryDuringTheProjectionCancelsTheReveal) {
  // The signature is enough for the bytes to be taken as an image and handed to the preview
  // callback; what follows is never decoded.
  const std::string kPngSignature = std::string("\x89PNG\r\n\x1A\n") + "and so on";
  const struct {
    const char* event;
    std::function<void(Grants&)> happen;
    Kind error = Kind::OperationCancelled;
  } events[] = {
      {"lock began", [](Grants& g) { g.runtime->lock_step(); }},
      {"focus lost", [](Grants& g) { g.runtime->advance_lock_counter(); }},
      {"window inactive", [](Grants& g) { g.runtime->set_window_active(false); }},
      {"grant expired", [](Grants& g) { g.h.clock.advance_seconds(15); }},
      {"session expired", [](Grants& g) { g.h.clock.advance_seconds(300); }, Kind::Locked},
  };
  for (const auto& event : events) {
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(event.event) + (last ? ", in the last representation" : ", in the first"));
      Grants g;
      Contents items = {{{std::string(kText), std::string(kSecret)}}, {{"public.png", kPngSignature}}};
      // The extra picture gives the projection something left to do after the event, so stopping
      // early can be seen.
      if (!last) items.push_back({{"public.png", kPngSignature}});
      const std::string id = g.h.store(record_of(items));
      int previews = 0;
      // In the last representation the preview succeeds, so nothing but the check after the
      // projection can reject it. In the first it fails, so without the check in between the next
      // picture would be tried and the count would become 2.
      g.preview = [&](std::span<const std::uint8_t>) -> std::optional<SecretString> {
        if (++previews == 1) event.happen(g);
        return last ? std::optional(SecretString("data:image/png;base64,AAAA")) : std::nullopt;
      };
      auto access = g.prepare(id, false);
      ASSERT_TRUE(access.ok()) << access.error();
      EXPECT_THAT(g.runtime->claim_original(id, access->grant, false), IsVaultError(event.error));
      EXPECT_EQ(previews, 1);
      EXPECT_FALSE(g.pending());
      EXPECT_FALSE(g.runtime->authenticating());
    }
  }
}

// A lock wipes the keys while the reveal's projection is still held in an image preview; the
// reveal then answers OperationCancelled.
TEST(ClaimOriginal, ALockDuringASlowRevealWipesTheKeysWhileItIsHeld) {
  Grants g;
  const std::string id = g.h.store(record_of(broken_jpegs(12)));
  HeldPreview decoder;
  g.preview = decoder.maker();
  auto access = g.prepare(id, false);
  ASSERT_TRUE(access.ok()) << access.error();
  // The starting error differs from the expected one, so a claim that never stored its result
  // could not pass. The thread writes this variable and the test reads it after the join.
  core::Result<std::optional<contracts::EntryDetail>> claimed = core::fail(Kind::SessionUnavailable);
  std::thread claimer([&] { claimed = g.runtime->claim_original(id, access->grant, false); });
  // The lock must not start before the projection is inside the decoder, or the claim would simply
  // find a locked vault.
  ASSERT_TRUE(decoder.wait_held());
  // The keys are still there at this point, so finding them gone later is the work of the lock.
  ASSERT_TRUE(g.runtime->session_keys_for_testing().private_key);
  core::Result<contracts::VaultStatus> locked = core::fail(Kind::SessionUnavailable);
  // The lock gets its own thread because the decoder is released only after the wipe has been
  // seen. A lock that waits for the reveal would otherwise block the test here.
  std::thread locker([&] { locked = g.runtime->lock(); });
  EXPECT_TRUE(soon([&] { return g.runtime->session_keys_for_testing() == kNoKeys; }));
  // The reveal is still held, so the wipe did not wait for it to end.
  EXPECT_TRUE(decoder.held());
  // The release has to come before the joins, since the claiming thread is blocked inside the
  // decoder.
  decoder.release();
  claimer.join();
  locker.join();
  EXPECT_THAT(claimed, IsVaultError(Kind::OperationCancelled));
  // The held image was the last one tried: the others in the record were skipped once the lock was
  // noticed.
  EXPECT_EQ(decoder.calls(), 1);
  EXPECT_TRUE(locked.ok());
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
